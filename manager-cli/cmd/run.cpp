#include "cmd/run.hpp"

namespace ostrel::cmd {

RunOutcome runUpdate(RunOptions&, Streams) { return RunOutcome{-4, common::Error("not built")}; }

}  // namespace ostrel::cmd

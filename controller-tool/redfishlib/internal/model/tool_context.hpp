// The context of this process's run: on the system clock, ended when the tool is told to stop, so
// every command's waits end early and its polls give up. Tests hand a command a context of their
// own, on a manual clock, so waits of minutes run at once.
#pragma once

#include "common/context.hpp"

namespace morvarest::model {

const common::Context& ToolContext();

}  // namespace morvarest::model

#include "app/server/taskqueue/watch.hpp"

namespace fm::taskqueue {

std::optional<common::Status> watchRounds(const common::Context& ctx, const WatchRules& rules,
                                          const std::function<Next(int round)>& round) {
  for (int n = 1; n <= rules.rounds; ++n) {
    Next next = round(n);
    if (next.end) return std::move(next.end);
    if (!next.wait) continue;
    if (common::Status waited = ctx.sleep(rules.interval); !waited)
      return rules.waitCut(waited.error(), next.waitName);
  }
  return std::nullopt;
}

}  // namespace fm::taskqueue

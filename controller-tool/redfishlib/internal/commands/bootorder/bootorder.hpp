// bootorder: shows the persistent boot order, the boot override and its targets; reorders the
// persistent order, sets or clears a one-time or continuous override, or runs a secure-boot key
// action; any change may end with a server reboot.
#pragma once

#include <string>
#include <vector>

#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::bootorder {

const ArgTable& ValidArgs();

class BootOrderCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Show or change the persistent boot order and the one-time or continuous boot override";
  }
  std::string Name() const override { return "bootorder"; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

// --- Pieces with rules of their own, open to tests --------------------------------------------

// One edit of a list: 0 removal, 1 addition, 2 move (to `key` from `fromKey`).
struct ListPatchOp {
  int typ = 0;
  long key = 0;
  long fromKey = 0;
  bool operator==(const ListPatchOp&) const = default;
};
// The additions and moves that turn `before` into `after`, equal removals and additions folded
// into moves.
std::vector<ListPatchOp> compareArrays(const std::vector<std::string>& before,
                                       const std::vector<std::string>& after);
// The "Added the following patch:" pieces of the moves from the current to the new order.
std::string formatMoveBootOrderPatchTranscript(const std::vector<std::string>& current,
                                               const std::vector<std::string>& next);
// The entries a file-name pattern matches, in list order: case-insensitive, "*" and "?" never
// cross a backslash, bracket sets with ranges and "^", no escape character.
std::vector<std::string> fnmatch(const std::vector<std::string>& entries,
                                 const std::string& pattern);

}  // namespace morvarest::commands::bootorder

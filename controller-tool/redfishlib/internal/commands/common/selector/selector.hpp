// The selected type of the data commands: which type a command names, which one it works on, how
// a selection is stored, and the family rules that order an instance list for display.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::selector {

// "selector", then "select", then the first non-blank text of "cmdOptions"; trimmed, or "".
std::string SelectorArg(const model::Args& args);
// "selector" or "select" only.
std::string ExplicitSelectorArg(const model::Args& args);
// The explicit type (flag true), else the stored selection (flag false), else "".
std::pair<std::string, bool> EffectiveExplicitSelector(const model::CommandContext& context);
// Stores the selection in memory and in the state file; failures are dropped.
void ApplySelectorState(const std::string& type, const model::CommandContext& context);
// The trimmed type with "." appended when it holds none.
std::string CanonicalDataSelector(const std::string& type);

// The instances' distinct types, those of the selector's family first.
std::vector<std::string> OrderedMatchedTypes(const std::vector<helpers::InstanceRef>& instances,
                                             const std::string& selector);
// The instances of the selector's family first, then the others, each group in directory order.
std::vector<helpers::InstanceRef>
OrderRefsByFamily(const std::vector<helpers::InstanceRef>& instances, const std::string& selector);
// The distinct display names of the instances' types, the selector's family first.
std::vector<std::string> OrderedDisplayTypes(const std::vector<helpers::InstanceRef>& instances,
                                             const std::string& selector);
// The "Selected option(s): ..." line, or "" when there are no types.
std::string SelectedOptionsLine(const std::vector<helpers::InstanceRef>& instances,
                                const std::string& selector);

// The texts joined by ", ".
std::string JoinComma(const std::vector<std::string>& parts);

// The host's credentials fit a known flow; plain errors.
common::Status ValidateFlowRequirements(const model::CommandContext& context);

}  // namespace morvarest::selector

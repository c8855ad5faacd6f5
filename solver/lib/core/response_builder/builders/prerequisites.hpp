// The controller-firmware prerequisite install set that runs before the main one, the flags that
// say such a step is needed, and the runtime-update prerequisites of offline type-D updates.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/response_builder/builders/assembly_context.hpp"

namespace solver::builders {

// Lower-cased file names of the controller firmware the prerequisite registry brings.
std::set<std::string> morvaPrereqFilenames(const responseContext& context);
common::Result<response_builder::SkiplarkRequired>
buildSkiplarkRequired(const responseContext& context);

struct PrerequisiteSplit {
  std::vector<response_builder::Prerequisite> prerequisites;
  std::vector<response_builder::SequenceItem> rest;
};
// Moves the controller prerequisites out of the main sequence into their own install set.
common::Result<PrerequisiteSplit>
buildPrerequisites(const responseContext& context,
                   std::vector<response_builder::SequenceItem> sequence);

std::string updateFilenameToVariant(std::string_view fileName, std::string_view extension);

// Also sets the context's runtime size and time totals.
common::Result<std::vector<response_builder::RuntimePrerequisite>>
buildRuntimePrerequisites(responseContext& context);

}  // namespace solver::builders

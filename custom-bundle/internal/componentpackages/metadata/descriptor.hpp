// Translation of a package's XML descriptor into the Package object of a version record, and the
// tables the metadata builders share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pendrall::componentpackages::metadata {

// The model names the family registry lists for a ROM family code, or null when it has none.
const std::vector<std::string>* familyModels(std::string_view family);

}  // namespace pendrall::componentpackages::metadata

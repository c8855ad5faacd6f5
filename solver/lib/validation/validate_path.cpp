#include "lib/validation/validate_path.hpp"

#include "common/files.hpp"

namespace solver::validation {

common::Result<std::string> ValidatePath(std::string_view path) {
  if (path.empty()) return common::Error("path must not be empty");
  std::string cleaned = common::cleanPath(path);
  if (cleaned.empty() || cleaned.front() != '/') {
    return common::Error("path must be absolute, got: " + std::string(path));
  }
  if (cleaned.find("..") != std::string::npos) {
    return common::Error("path must not contain traversal components, got: " + std::string(path));
  }
  return cleaned;
}

}  // namespace solver::validation

#include "lib/common/validate_path.hpp"

#include <filesystem>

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

namespace {

bool insideFolder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto part = path.begin();
  for (auto element = folder.begin(); element != folder.end(); ++element, ++part) {
    // A trailing separator leaves one empty element that matches anything.
    if (element->empty() && std::next(element) == folder.end()) return true;
    if (part == path.end() || *part != *element) return false;
  }
  return true;
}

std::filesystem::path resolvedAsFarAsItExists(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path.lexically_normal() : resolved;
}

}  // namespace

bool InsideFolders(std::string_view path, const std::vector<std::string>& folders) {
  if (path.empty() || path.front() != '/') return false;
  const auto resolved = resolvedAsFarAsItExists(std::filesystem::path(path));
  for (const auto& folder : folders) {
    if (folder.empty() || folder.front() != '/') continue;
    if (insideFolder(resolved, resolvedAsFarAsItExists(folder))) return true;
  }
  return false;
}

}  // namespace solver::validation

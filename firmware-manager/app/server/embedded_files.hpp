// Files built into the program (the message catalogues), found by their path relative to
// app/server.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace fm::embedded {

struct File {
  std::string_view path;  // "localization/locales/en/errors.json"
  std::string_view bytes;
};

const std::vector<File>& files();

inline std::optional<std::string_view> find(std::string_view path) {
  for (const File& file : files()) {
    if (file.path == path) return file.bytes;
  }
  return std::nullopt;
}

}  // namespace fm::embedded

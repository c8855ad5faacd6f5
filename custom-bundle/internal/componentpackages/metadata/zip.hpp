// ZIP archives read through their central directory (so a self-extracting executable's stub ahead
// of the archive is skipped), from a file or from bytes in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"

struct archive;

namespace pendrall::componentpackages {

// Bounds for what one ZIP reader takes in.
inline constexpr size_t kMaxZipEntries = 100000;
inline constexpr size_t kMaxZipEntryBytes = size_t{256} << 20;

class ZipReader {
 public:
  static common::Result<std::unique_ptr<ZipReader>> open(const std::filesystem::path& path);
  // Reads from `bytes`, which must outlive the reader.
  static common::Result<std::unique_ptr<ZipReader>> openBytes(std::string_view bytes);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  struct Entry {
    std::string name;  // as stored
    bool folder = false;
    std::string modified;  // the stored date and time as 2024-03-07T14:05:00, no zone
  };
  // The next entry in archive order, or false at the end.
  common::Result<bool> next(Entry& entry);
  // The current entry's data, whole; errTooLarge beyond `limit`.
  common::Result<std::string> readAll(size_t limit = kMaxZipEntryBytes);

 private:
  ZipReader() = default;
  struct archive* archive_ = nullptr;
  int fd_ = -1;
  size_t seen_ = 0;
};

// The part after the last "/" with trailing "/" removed ("." for "", "/" for slashes only).
std::string zipBaseName(std::string_view name);

}  // namespace pendrall::componentpackages

// File access for commands, with error texts that name the path in plain words, and the operator
// prompt.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/output/writers.hpp"

namespace morvarest::helpers {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual common::Status CanRead(const std::string& path) const = 0;
  virtual common::Status CopyFile(const std::string& source, const std::string& target) const = 0;
  virtual common::Result<std::int64_t> FileSize(const std::string& path) const = 0;
  virtual common::Result<std::string> Getwd() const = 0;
  virtual common::Result<std::unique_ptr<std::istream>> OpenRead(const std::string& path) const = 0;
  virtual bool PathExists(const std::string& path) const = 0;
  virtual common::Result<std::vector<std::string>> ReadDir(const std::string& folder) const = 0;
  virtual common::Result<std::string> ReadFile(const std::string& path) const = 0;
  virtual common::Status Rename(const std::string& from, const std::string& to) const = 0;
  virtual common::Status WriteFile(const std::string& path, std::string_view data,
                                   mode_t mode) const = 0;
};

struct TempFile {
  std::string path;
  std::unique_ptr<std::fstream> stream;
};

class OsFileSystem : public FileSystem {
 public:
  common::Status CanRead(const std::string& path) const override;
  common::Status CopyFile(const std::string& source, const std::string& target) const override;
  common::Result<std::int64_t> FileSize(const std::string& path) const override;
  common::Result<std::string> Getwd() const override;
  common::Result<std::unique_ptr<std::istream>> OpenRead(const std::string& path) const override;
  bool PathExists(const std::string& path) const override;
  common::Result<std::vector<std::string>> ReadDir(const std::string& folder) const override;
  common::Result<std::string> ReadFile(const std::string& path) const override;
  common::Status Rename(const std::string& from, const std::string& to) const override;
  common::Status WriteFile(const std::string& path, std::string_view data,
                           mode_t mode) const override;

  common::Result<std::unique_ptr<std::fstream>> Create(const std::string& path) const;
  common::Status Mkdir(const std::string& path, mode_t mode) const;
  common::Status MkdirAll(const std::string& path, mode_t mode) const;
  common::Status Remove(const std::string& path) const;
  // Creates a new empty file in `folder`; the last "*" of the pattern becomes a random text.
  common::Result<TempFile> CreateTemp(const std::string& folder, const std::string& pattern) const;
};

// Asks the operator through the writer: the prompt, then one line of standard input.
common::Result<std::string> ReadPrompt(output::ResponseWriter* writer, std::string_view prompt);

// Prints a progress line when the writer offers them.
void WriteProgressMessage(output::ResponseWriter* writer, std::string_view text);

}  // namespace morvarest::helpers

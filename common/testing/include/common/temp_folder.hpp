// A fresh folder under the system's temporary folder for one test, removed with everything in it
// when the object goes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace common::testing {

class TempFolder {
 public:
  // The folder's name starts with `prefix`; creating it failing throws.
  explicit TempFolder(std::string_view prefix = "ostrel-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // The full path of `name` inside the folder.
  std::string file(const std::filesystem::path& name) const { return (path_ / name).string(); }
  // Writes `content` to `name` inside the folder (making the folders on the way) and returns its
  // full path.
  std::string write(const std::filesystem::path& name, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace common::testing

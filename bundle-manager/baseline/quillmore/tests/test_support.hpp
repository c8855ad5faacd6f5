// Temporary folders, small file helpers and checked readers of JSON and XML for the generator's
// tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "json_value.hpp"
#include "xml_reader.hpp"

namespace quillmore::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quillmore-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Writes `content` to `name` inside the folder and returns the full path.
  std::string write(const std::string& name, const std::string& content) const {
    std::filesystem::path target = path_ / name;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << content;
    return target.string();
  }

 private:
  std::filesystem::path path_;
};

inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Checked-in fixtures, relative to this folder (tests run with the deliverable folder as cwd).
inline std::string dataPath(const std::string& relative) { return "tests/data/" + relative; }

// The parsed document; a text that does not parse fails the test and gives null.
inline JsonValue parse(const std::string& text) {
  auto parsed = parseJson(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : JsonValue();
}

// The read XML file; one that does not read fails the test and gives an empty record.
inline XMLInfo read(const std::string& path) {
  auto info = parseXML(path);
  EXPECT_TRUE(info.ok()) << (info.ok() ? "" : info.error().text());
  return info.ok() ? std::move(info).value() : XMLInfo{};
}

}  // namespace quillmore::testing

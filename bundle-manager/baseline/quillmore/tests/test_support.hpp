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

#include "common/temp_folder.hpp"
#include "json_value.hpp"
#include "xml_reader.hpp"

namespace quillmore::testing {

using TempDir = ::common::testing::TempFolder;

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

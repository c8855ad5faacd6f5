// Helpers for the native part's tests: a temporary folder per test, byte files and running the
// openssl command-line tool to make keys, certificates and known answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_folder.hpp"

namespace native_testing {

using Bytes = std::vector<uint8_t>;

using common::testing::TempFolder;

Bytes readBytes(const std::string& path);
void writeBytes(const std::string& path, const Bytes& bytes);
std::string hex(const Bytes& bytes);
Bytes fromHex(const std::string& text);

// Runs `openssl` with the arguments in `folder`; true on exit status 0. Output goes to
// openssl.log in the folder.
bool openssl(const TempFolder& folder, const std::vector<std::string>& arguments);

// The native debug log, written to a file of the test's own at the most detailed level.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const;

 private:
  TempFolder folder_;
  std::string path_ = folder_.file("debug.log");
};

}  // namespace native_testing

// The credentials a program that starts the controller tool hands it on an inherited descriptor
// (every local account can read a process's command line): the user name's byte count in decimal,
// ':', the user name, then the password up to the end of the input. Both are taken byte for byte,
// so line breaks, control bytes and UTF-8 in either reach the controller as stored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace common::credentials {

// The tool's option naming that descriptor.
inline constexpr std::string_view kDescriptorOption = "--credentials-fd";
// The most the tool reads from it.
inline constexpr std::size_t kMaxDescriptorBytes = 8192;

struct UserAndPassword {
  std::string user;
  std::string password;
};

std::string encodeDescriptorText(std::string_view user, std::string_view password);
// Refuses a text that is not in the form above or whose user name or password is empty; the error
// never holds the text.
common::Result<UserAndPassword> decodeDescriptorText(std::string_view text);

}  // namespace common::credentials

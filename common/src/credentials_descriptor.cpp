#include "common/credentials_descriptor.hpp"

#include <charconv>

namespace common::credentials {

std::string encodeDescriptorText(std::string_view user, std::string_view password) {
  std::string text = std::to_string(user.size());
  text.reserve(text.size() + 1 + user.size() + password.size());
  text.append(":").append(user).append(password);
  return text;
}

common::Result<UserAndPassword> decodeDescriptorText(std::string_view text) {
  const std::size_t colon = text.find(':');
  // A count longer than the largest input allows is no count.
  if (colon == std::string_view::npos || colon == 0 || colon > 5)
    return common::Error("expected the user name's length, ':', the user name and a password");
  std::size_t length = 0;
  auto [stop, failure] = std::from_chars(text.data(), text.data() + colon, length);
  if (failure != std::errc() || stop != text.data() + colon)
    return common::Error("expected the user name's length, ':', the user name and a password");
  const std::string_view rest = text.substr(colon + 1);
  if (length == 0 || length >= rest.size())
    return common::Error("expected a user name and a password");
  return UserAndPassword{std::string(rest.substr(0, length)), std::string(rest.substr(length))};
}

}  // namespace common::credentials

#include "cmd/cli/credentials_fd.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "common/text.hpp"

namespace morvarest::cli {
namespace {

common::Result<std::string> readDescriptor(int fd) {
  std::string text;
  char buffer[1024];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return common::Error(std::string("read: ") + std::strerror(errno));
    if (got == 0) return text;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > kMaxCredentialsBytes) {
      return common::Error("more than " + std::to_string(kMaxCredentialsBytes) + " bytes");
    }
  }
}

}  // namespace

common::Result<std::optional<common::credentials::UserAndPassword>>
TakeCredentialsFromDescriptor(std::vector<std::string>& args) {
  const std::string option(kCredentialsFdOption);
  std::optional<std::string> number;
  for (size_t i = 1; i < args.size() && !number; ++i) {
    if (args[i] == "--") break;
    if (args[i] == option) {
      if (i + 1 == args.size()) return common::Error("flag needs an argument: " + option);
      number = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                 args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    } else if (args[i].starts_with(option + "=")) {
      number = args[i].substr(option.size() + 1);
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (!number) return std::optional<common::credentials::UserAndPassword>();
  int fd = -1;
  const char* end = number->data() + number->size();
  auto [stop, failure] = std::from_chars(number->data(), end, fd);
  if (failure != std::errc() || stop != end || fd < 0) {
    return common::Error(option + ": " + common::text::quote(*number) +
                         " is not a descriptor number");
  }
  const std::string shown = option + " " + *number;
  auto text = readDescriptor(fd);
  ::close(fd);
  if (!text.ok()) return common::Error::wrap(shown, text.error());
  auto credentials = common::credentials::decodeDescriptorText(*text);
  if (!credentials.ok()) return common::Error::wrap(shown, credentials.error());
  return std::optional<common::credentials::UserAndPassword>(std::move(credentials).value());
}

}  // namespace morvarest::cli

// ostrel-label <name>: copies standard input to standard output with "<name>: " before every
// line. The launcher runs one per service stream; it reads whatever the pipe holds and writes it
// labelled with one call, so a busy service's console costs a write per read, not per line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/line_labeller.hpp"

namespace {

// Everything of `text` written; false when the output is gone.
bool writeAll(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ostrel-label <name>\n", stderr);
    return 2;
  }
  common::LineLabeller labeller(std::string(argv[1]) + ": ");
  // A line longer than this is passed on in parts, each labelled, rather than held whole.
  constexpr size_t kLongestHeld = size_t{1} << 20;
  static char buffer[size_t{64} << 10];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "ostrel-label: read: %s\n", std::strerror(errno));
      return 1;
    }
    if (got == 0) break;
    if (!writeAll(labeller.add(std::string_view(buffer, static_cast<size_t>(got))))) return 1;
    if (labeller.held() > kLongestHeld && !writeAll(labeller.finish())) return 1;
  }
  return writeAll(labeller.finish()) ? 0 : 1;
}

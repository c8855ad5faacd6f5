// ostrel-label <name>: copies standard input to standard output with "<name>: " before every
// line. The launcher runs one per service stream; it reads whatever the pipe holds and writes it
// labelled with one call, so a busy service's console costs a write per read, not per line.
// After a read of a light flow it lets the pipe fill for a moment before the next one: a service
// writing line by line then hands its lines to a pipe that nobody waits on, which costs it no
// wake-up of this program, and this program reads and writes many lines at a time. The pipe is
// made larger where the system allows, and a heavy flow is read without a pause, so the pause
// does not hold a writer back on a full pipe.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/clock.hpp"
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

// The capacity of the pipe on standard input, raised where the system allows; 0 when it is no pipe.
size_t inputPipeCapacity() {
  constexpr int kWanted = 1 << 20;
  static_cast<void>(::fcntl(STDIN_FILENO, F_SETPIPE_SZ, kWanted));
  const int capacity = ::fcntl(STDIN_FILENO, F_GETPIPE_SZ);
  return capacity > 0 ? static_cast<size_t>(capacity) : 0;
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
  // A read below this share of the pipe is a light flow: the next read waits for the linger, in
  // which the writers fill at most a small part of the pipe.
  const size_t lightRead = inputPipeCapacity() / 8;
  constexpr auto kLinger = std::chrono::milliseconds(2);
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
    if (static_cast<size_t>(got) < lightRead) common::systemClock().sleepFor(kLinger);
  }
  return writeAll(labeller.finish()) ? 0 : 1;
}

#include "cmd/cli/output/console.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace morvarest::cli {

int ConsoleWidth() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace morvarest::cli

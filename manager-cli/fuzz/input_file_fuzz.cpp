// ostrel's input file on arbitrary bytes, read from a file as the command reads it. Every target
// it accepts must carry a valid address, and no line beyond the limit may be taken.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "client/client.hpp"
#include "cmd/execute.hpp"

namespace {

// One in-memory file for the whole run: no scratch folder to clean up.
int inputFile() {
  static const int fd = [] {
    int created = ::memfd_create("ostrel-input", MFD_CLOEXEC);
    if (created < 0) std::abort();
    return created;
  }();
  return fd;
}

bool hasLongLine(const uint8_t* data, size_t size) {
  size_t run = 0;
  for (size_t i = 0; i < size; ++i) {
    run = data[i] == '\n' ? 0 : run + 1;
    if (run >= 64 * 1024) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = inputFile();
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  ostrel::cmd::RunOptions options;
  std::ostringstream err;
  const common::Status status = ostrel::cmd::parseInputFile(path, {}, options, err);
  if (status && hasLongLine(data, size)) __builtin_trap();
  for (const auto& target : options.Targets) {
    if (!ostrel::client::ValidateTargetIP(target.IP)) __builtin_trap();
  }
  return 0;
}

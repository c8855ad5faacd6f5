#include "support/private_tmp.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fm::testing {

bool usePrivateTmp() {
  const char* step = nullptr;
  if (::unshare(CLONE_NEWNS) != 0) {
    step = "unshare a mount namespace";
  } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    step = "make the mounts private";  // else the tmpfs would show in the parent namespace
  } else if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    step = "mount a tmpfs on /tmp";
  }
  if (step == nullptr) return true;
  std::fprintf(stderr, "note: the tests run in the shared /tmp: cannot %s: %s\n", step,
               std::strerror(errno));
  return false;
}

}  // namespace fm::testing

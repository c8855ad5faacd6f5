#include "support/private_tmp.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fm::testing {
namespace {

namespace fs = std::filesystem;

// The folder right under /tmp that holds `path`, or nothing when it lies elsewhere.
std::string topFolderUnderTmp(const fs::path& path) {
  std::error_code ignored;
  const fs::path real = fs::weakly_canonical(path, ignored);
  auto part = real.begin();
  if (real.empty() || part == real.end() || *part != "/" || ++part == real.end() ||
      *part != "tmp" || ++part == real.end()) {
    return {};
  }
  return "/tmp/" + part->string();
}

}  // namespace

bool usePrivateTmp() {
  // A checkout or build folder under /tmp (the test binary, its libraries, its data, the
  // current folder) stays at its path on top of the new /tmp.
  std::set<std::string> kept;
  std::error_code ignored;
  for (const fs::path& path :
       {fs::read_symlink("/proc/self/exe", ignored), fs::current_path(ignored)}) {
    if (std::string top = topFolderUnderTmp(path); !top.empty()) kept.insert(top);
  }
  std::vector<std::pair<std::string, int>> handles;
  for (const std::string& folder : kept) {
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) handles.emplace_back(folder, fd);
  }

  const char* step = nullptr;
  if (::unshare(CLONE_NEWNS) != 0) {
    step = "unshare a mount namespace";
  } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    step = "make the mounts private";  // else the tmpfs would show in the parent namespace
  } else if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    step = "mount a tmpfs on /tmp";
  }
  const bool mounted = step == nullptr;
  for (const auto& [folder, fd] : handles) {
    if (step == nullptr) {
      const std::string source = "/proc/self/fd/" + std::to_string(fd);
      if (::mkdir(folder.c_str(), 0700) != 0 ||
          ::mount(source.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        step = "keep the folder under /tmp this test runs from";
      }
    }
    ::close(fd);
  }
  if (step == nullptr) return true;
  const int reason = errno;
  // Without its own folder the test could not go on: back to the shared /tmp.
  if (mounted) ::umount2("/tmp", MNT_DETACH);
  std::fprintf(stderr, "note: the tests run in the shared /tmp: cannot %s: %s\n", step,
               std::strerror(reason));
  return false;
}

}  // namespace fm::testing

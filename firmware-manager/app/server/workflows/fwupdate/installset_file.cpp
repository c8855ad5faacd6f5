#include "app/server/workflows/fwupdate/installset_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/server/clients/zoltra_files.hpp"
#include "app/server/logger/logger.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace fm::fwupdate {

namespace fs = std::filesystem;

std::string encodeInstallSet(const InstallSet& set) { return clients::encodeInstallSetFile(set); }

common::Status checkBareFileName(const std::string& name) {
  if (name.empty()) return common::Error("empty file name");
  if (name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || name.find('\0') != std::string::npos ||
      name.find("..") != std::string::npos) {
    return common::Error("unsafe file name " + common::text::quote(name));
  }
  return common::okStatus();
}

common::Result<std::string> joinInside(const std::string& folder, const std::string& name) {
  if (auto ok = checkBareFileName(name); !ok) return ok.error();
  const fs::path base = fs::path(folder).lexically_normal();
  const fs::path joined = (base / name).lexically_normal();
  if (joined.parent_path() != base) {
    return common::Error("file name " + common::text::quote(name) + " leaves its folder");
  }
  return joined.string();
}

namespace {

common::Status writeFile0600(const std::string& path, const std::string& text) {
  // Replace, never append, and never widen an existing file's mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return common::Error(std::strerror(errno));
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return common::Error(std::strerror(saved));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return common::Error(std::strerror(errno));
  return common::okStatus();
}

}  // namespace

common::Result<std::string> createInstallSetFile(const std::optional<InstallSet>& set,
                                                 const std::string& folder,
                                                 const std::string& fileName) {
  if (!set) return common::Error("ZOLTRA response contains no InstallSet");
  if (folder.empty()) return common::Error("directory path cannot be empty");
  const std::string path = (fs::path(folder) / fileName).string();
  const std::string text = encodeInstallSet(*set);
  if (auto written = writeFile0600(path, text); !written) {
    return common::Error::wrap("failed to write " + fileName, written.error());
  }
  logger::Info("Successfully saved {} to: {} (name={}, sequence={} items)", fileName, path,
               set->Name, set->Sequence.size());
  return path;
}

}  // namespace fm::fwupdate

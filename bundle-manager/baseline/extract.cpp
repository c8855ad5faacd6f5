// Unpacking bundle archives (ZIP files and ISO 9660 images) into private folders. Archives are
// untrusted: entry count and total size are bounded, every entry stays inside the target, and
// links, devices and other special entries are refused.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "baseline/bundle.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace baseline {
namespace fs = std::filesystem;

namespace {

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

enum class Kind { kZip, kIso };

ArchivePtr openArchive(const std::string& path, Kind kind, std::string& why) {
  ArchivePtr a(archive_read_new());
  if (kind == Kind::kZip) {
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_format_iso9660(a.get());
  }
  if (archive_read_open_filename(a.get(), path.c_str(), 1 << 16) != ARCHIVE_OK) {
    const char* msg = archive_error_string(a.get());
    why = msg != nullptr ? msg : "cannot open archive";
    return nullptr;
  }
  return a;
}

struct Guards {
  Kind kind;
  int64_t maxEntries;
  int64_t maxBytes;
};

std::string invalidPath(Kind kind) {
  return kind == Kind::kZip ? "zip archive contains invalid path entries"
                            : "disk image contains invalid path entries";
}
std::string failed(Kind kind) {
  return kind == Kind::kZip ? "failed to extract zip archive" : "failed to extract disk image";
}

// Target of an entry below `base` (which ends in "/"), or an error when it would land elsewhere.
common::Result<std::string> resolveEntryPath(std::string name, const std::string& base, Kind kind) {
  // Archives made on either family of systems may use either separator.
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty() || name.find('\0') != std::string::npos) return common::Error(invalidPath(kind));
  // Drive-letter and UNC names are absolute on the systems that write them.
  if ((name.size() >= 2 && name[1] == ':') || name.rfind("//", 0) == 0)
    return common::Error(invalidPath(kind));
  for (size_t start = 0; start <= name.size();) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    if (name.compare(start, slash - start, "..") == 0 && slash - start == 2)
      return common::Error(invalidPath(kind));
    start = slash + 1;
  }
  std::string joined = common::cleanPath(base + name);
  std::string baseClean = common::cleanPath(base);
  if (joined != baseClean && joined.rfind(baseClean + "/", 0) != 0)
    return common::Error(invalidPath(kind));
  return joined;
}

common::Status extractArchive(const std::string& path, const std::string& target,
                              const Guards& guards) {
  const std::string notValid = guards.kind == Kind::kZip
                                   ? "uploaded file is not a valid zip archive"
                                   : "uploaded file is not a valid disk image";
  std::string why;
  // First pass: count the entries, so an archive over the limit writes nothing.
  {
    ArchivePtr a = openArchive(path, guards.kind, why);
    if (!a) return common::Error::wrap(notValid, common::Error(why));
    archive_entry* entry = nullptr;
    int64_t count = 0;
    for (;;) {
      int r = archive_read_next_header(a.get(), &entry);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) {
        const char* msg = archive_error_string(a.get());
        return common::Error::wrap(notValid,
                                   common::Error(msg != nullptr ? msg : "bad entry header"));
      }
      if (++count > guards.maxEntries) {
        return common::Error(guards.kind == Kind::kZip
                                 ? "zip archive entry count exceeds the maximum allowed limit"
                                 : "disk image entry count exceeds the maximum allowed limit");
      }
    }
  }
  ArchivePtr a = openArchive(path, guards.kind, why);
  if (!a) return common::Error::wrap(notValid, common::Error(why));
  std::error_code ec;
  fs::path absolute = fs::absolute(target, ec);
  if (ec) return common::Error(failed(guards.kind));
  const std::string base = common::cleanPath(absolute.string()) + "/";
  int64_t total = 0;
  std::vector<char> buffer(1 << 20);
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return common::Error(failed(guards.kind));
    const char* rawName = archive_entry_pathname(entry);
    if (rawName == nullptr) rawName = archive_entry_pathname_utf8(entry);
    std::string name = rawName != nullptr ? rawName : "";
    auto resolved = resolveEntryPath(name, base, guards.kind);
    if (!resolved.ok()) return resolved.error();
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || archive_entry_symlink(entry) != nullptr) {
      return common::Error(guards.kind == Kind::kZip
                               ? "zip archive contains unsupported symbolic links"
                               : "disk image contains unsupported symbolic links");
    }
    if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFDIR && type != AE_IFREG)) {
      return common::Error(guards.kind == Kind::kZip
                               ? "zip archive contains unsupported special entries"
                               : "disk image contains unsupported special entries");
    }
    if (type == AE_IFDIR) {
      if (!common::createFolders(*resolved, 0755).ok()) return common::Error(failed(guards.kind));
      continue;
    }
    if (!common::createFolders(fs::path(*resolved).parent_path(), 0755).ok()) {
      return common::Error(failed(guards.kind));
    }
    // Owner read and write are forced on, so the release can always remove what was written.
    const mode_t mode = (archive_entry_perm(entry) & 0777) | 0600;
    ::unlink(resolved->c_str());
    int fd = ::open(resolved->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return common::Error(failed(guards.kind));
    const int64_t remaining = std::max<int64_t>(0, guards.maxBytes - total);
    int64_t copied = 0;
    bool ok = true;
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      int64_t take = n;
      // Stop one byte past the limit.
      if (copied + take > remaining + 1) take = remaining + 1 - copied;
      const char* p = buffer.data();
      for (int64_t left = take; left > 0;) {
        ssize_t w = ::write(fd, p, static_cast<size_t>(left));
        if (w < 0) {
          if (errno == EINTR) continue;
          ok = false;
          break;
        }
        p += w;
        left -= w;
      }
      copied += take;
      if (!ok || copied > remaining) break;
    }
    ::fchmod(fd, mode);
    if (::close(fd) != 0) ok = false;
    total += copied;
    if (!ok) return common::Error(failed(guards.kind));
    if (copied > remaining) {
      return common::Error(guards.kind == Kind::kZip
                               ? "zip archive uncompressed size exceeds the maximum allowed limit"
                               : "disk image contents exceed the free space of the depot volume");
    }
  }
  return {};
}

common::Result<OpenedBundle> extractInto(const std::string& path, const std::string& folderPrefix,
                                         const Guards& guards, const std::string& prepareMessage) {
  std::string tmpl = folderPrefix + "XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    return common::Error::wrap(prepareMessage, common::Error(std::strerror(errno)));
  }
  std::string folder(name.data());
  ::chmod(folder.c_str(), 0700);
  auto release = [folder] {
    std::error_code ec;
    fs::remove_all(folder, ec);
  };
  if (auto done = extractArchive(path, folder, guards); !done.ok()) {
    release();
    return done.error();
  }
  return OpenedBundle{folder, release};
}

}  // namespace

common::Status BaselineManager::extractZipToDir(const std::string& zipPath,
                                                const std::string& target) {
  return extractArchive(zipPath, target,
                        Guards{Kind::kZip, cfg_.MaxZipEntries, cfg_.MaxUploadBytes});
}

common::Result<OpenedBundle> BaselineManager::extractZipBundle(const std::string& path) {
  std::string dir = fs::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  return extractInto(path, dir + "/.halvo-bundle-zip-",
                     Guards{Kind::kZip, cfg_.MaxZipEntries, cfg_.MaxUploadBytes},
                     "failed to prepare zip extraction");
}

// Disk images are read rather than mounted (mounting needs privileges): the image's files are
// unpacked into a private folder in the depot's upload folder, under the guards of ZIP files but
// for the size. A mounted image would take no room, so its contents are bounded only by what the
// depot volume can hold beside its reserve, not by the upload cap.
common::Result<OpenedBundle> BaselineManager::extractISOImage(const std::string& path) {
  const std::string dir = depot_->TRESKDir();
  if (auto made = common::createFolders(dir, 0755); !made.ok()) {
    return made.error().wrap("failed to prepare disk image extraction");
  }
  // Half the range: the copy adds one byte to what is left, which must not overflow.
  int64_t room = std::numeric_limits<int64_t>::max() / 2;
  if (auto free = depot_->AvailableBytes(); free.ok()) {
    const uint64_t reserve = static_cast<uint64_t>(cfg_.BundleUploadMinReserveMB) * 1048576;
    const uint64_t usable = *free > reserve ? *free - reserve : 0;
    room = static_cast<int64_t>(std::min<uint64_t>(usable, static_cast<uint64_t>(room)));
  } else {
    log_->warn(fmt::format("failed to determine free disk space (disk image not capped): {}",
                           free.error().text()));
  }
  return extractInto(path, dir + "/.halvo-bundle-iso-",
                     Guards{Kind::kIso, cfg_.MaxZipEntries, room},
                     "failed to prepare disk image extraction");
}

common::Result<OpenedBundle> BaselineManager::mountBundle(const std::string& path) {
  const std::string lower = common::text::asciiLower(path);
  if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0)
    return extractZipBundle(path);
  return extractISOImage(path);
}

}  // namespace baseline

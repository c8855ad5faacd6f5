/*
 * Walks a ZIP archive one entry at a time through libarchive, reading from a file descriptor or
 * from bytes in memory. Both ways of opening hand out a reader only once libarchive has accepted
 * the input. After that, next moves to an entry's header and readAll drains the data of the entry
 * next last reached, so next has to come first. Entry count and entry size are both bounded, and
 * going past either bound is reported as errTooLarge.
 */
#include "internal/componentpackages/metadata/zip.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "internal/componentpackages/metadata/readers.hpp"

namespace pendrall::componentpackages {
namespace {

common::Error archiveError(struct archive* a) {
  const char* text = archive_error_string(a);
  return common::Error(text != nullptr ? text : "zip: read failed");
}

struct archive* newZipArchive() {
  struct archive* a = archive_read_new();
  if (a != nullptr) archive_read_support_format_zip_seekable(a);
  return a;
}

}  // namespace

common::Result<std::unique_ptr<ZipReader>> ZipReader::open(const std::filesystem::path& path) {
  std::unique_ptr<ZipReader> reader(new ZipReader());
  // O_NOFOLLOW makes the open fail when the last element of the path is a symbolic link; links in
  // the folders above it are still followed.
  reader->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (reader->fd_ < 0) {
    return common::Error("open " + path.string() + ": " + std::strerror(errno));
  }
  reader->archive_ = newZipArchive();
  if (reader->archive_ == nullptr) return common::Error("zip: out of memory");
  if (archive_read_open_fd(reader->archive_, reader->fd_, 1 << 16) != ARCHIVE_OK) {
    return archiveError(reader->archive_);
  }
  return reader;
}

common::Result<std::unique_ptr<ZipReader>> ZipReader::openBytes(std::string_view bytes) {
  std::unique_ptr<ZipReader> reader(new ZipReader());
  reader->archive_ = newZipArchive();
  if (reader->archive_ == nullptr) return common::Error("zip: out of memory");
  if (archive_read_open_memory(reader->archive_, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return archiveError(reader->archive_);
  }
  return reader;
}

ZipReader::~ZipReader() {
  // The archive goes first because it reads through fd_. archive_read_open_fd leaves the
  // descriptor to its caller, so it is closed here; readers over memory keep fd_ at -1 and skip
  // that.
  if (archive_ != nullptr) archive_read_free(archive_);
  if (fd_ >= 0) ::close(fd_);
}

common::Result<bool> ZipReader::next(Entry& entry) {
  struct archive_entry* header = nullptr;
  int status = archive_read_next_header(archive_, &header);
  if (status == ARCHIVE_EOF) return false;
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return archiveError(archive_);
  // seen_ counts headers over the reader's whole life, so entry 100000 still passes and entry
  // 100001 fails.
  if (++seen_ > kMaxZipEntries)
    return errTooLarge().withCause(common::Error("zip: too many entries"));
  const char* name = archive_entry_pathname(header);
  entry.name = name != nullptr ? name : "";
  entry.folder = archive_entry_filetype(header) == AE_IFDIR;
  // The stored DOS date and time were read as local time; reading them back the same way gives
  // the fields as stored.
  std::time_t stamp = archive_entry_mtime(header);
  std::tm fields{};
  localtime_r(&stamp, &fields);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  entry.modified = text;
  return true;
}

common::Result<std::string> ZipReader::readAll(size_t limit) {
  std::string out;
  char buffer[1 << 15];
  for (;;) {
    la_ssize_t n = archive_read_data(archive_, buffer, sizeof buffer);
    if (n < 0) return archiveError(archive_);
    if (n == 0) return out;
    // Tested before the append, so out never grows past limit; an entry of exactly limit bytes is
    // accepted.
    if (out.size() + static_cast<size_t>(n) > limit) {
      return errTooLarge().withCause(
          common::Error("zip: entry larger than " + std::to_string(limit) + " bytes"));
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

std::string zipBaseName(std::string_view name) {
  // Tested before the slashes are stripped, which keeps "" apart from "//": the first gives ".",
  // the second "/". "a/b/" becomes "a/b" and then "b".
  if (name.empty()) return ".";
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return "/";
  size_t slash = name.rfind('/');
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

}  // namespace pendrall::componentpackages

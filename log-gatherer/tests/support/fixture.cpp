#include "support/fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "common/files.hpp"

namespace sweepkit::testing {

std::vector<ZipEntry> readZip(const std::filesystem::path& zip) {
  std::vector<ZipEntry> entries;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_filename(a, zip.c_str(), 65536) != ARCHIVE_OK) {
    archive_read_free(a);
    return entries;
  }
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
    ZipEntry item;
    item.name = archive_entry_pathname(entry);
    item.mtime = archive_entry_mtime(entry);
    char buffer[65536];
    la_ssize_t got = 0;
    while ((got = archive_read_data(a, buffer, sizeof buffer)) > 0) {
      item.content.append(buffer, static_cast<size_t>(got));
    }
    entries.push_back(std::move(item));
  }
  archive_read_free(a);
  return entries;
}

void setModified(const std::filesystem::path& path, std::chrono::system_clock::time_point time) {
  auto since = time.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = seconds.count();
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::chrono::system_clock::time_point fixedNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1735787045));
}

FakeHost::FakeHost()
    : host{.out = out,
           .err = err,
           .in = in,
           .paths = Paths::under(root.str()),
           .hostname = "SRV01",
           .currentDir = (root.path() / "out").string(),
           .clock = &clock,
           .diagnostics = {},
           .searchPath = "/usr/bin:/bin"} {
  std::filesystem::create_directories(output());
}

std::string FakeHost::write(const std::string& path, std::string_view content) const {
  std::filesystem::path full(path);
  std::filesystem::create_directories(full.parent_path());
  (void)common::replaceFileAtomically(full, content);
  return full.string();
}

int FakeHost::run(const std::vector<std::string>& args) { return sweepkit::run(args, host); }

std::filesystem::path FakeHost::zip() const {
  return output() / (workDirName(host.hostname, fixedNow()) + ".zip");
}

}  // namespace sweepkit::testing

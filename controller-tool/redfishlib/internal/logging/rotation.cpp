/*
 * Keeps two logs from growing without limit. ByteRotator counts the bytes it writes, rotates
 * before an entry would pass the limit, then gzips and prunes the backups while its mutex is still
 * held. RotateRestDebugLog instead looks once per call at a file it does not write, shifts the
 * numbered backups up by one and gzips the file into slot 1. Both delete a plain log only after
 * compressFile has succeeded.
 */
#include "redfishlib/internal/logging/rotation.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <vector>

#include <re2/re2.h>

namespace morvarest::logging {
namespace fs = std::filesystem;

ByteRotator::ByteRotator(fs::path path, std::int64_t maxBytes, int backupCount)
    : path_(std::move(path)), maxBytes_(maxBytes), backupCount_(backupCount) {
  std::error_code error;
  // Bytes already in the file count towards the limit, so a restart does not begin a new
  // allowance. A missing file sets error and counts as 0.
  auto existing = fs::file_size(path_, error);
  size_ = error ? 0 : static_cast<std::int64_t>(existing);
  // Only the writer's built-in limit applies; rotation here follows maxBytes.
  common::RotatingWriterOptions options;
  options.fileMode = 0640;
  options.folderMode = 0755;
  auto opened = common::RotatingWriter::open(path_, options);
  if (opened.ok()) {
    writer_ = std::move(opened).value();
  } else {
    // A constructor has no status to return, so the reason is kept for Write to report.
    openError_ = opened.error();
  }
}

std::shared_ptr<ByteRotator> newByteRotator(const fs::path& path, std::int64_t maxBytes,
                                            int backupCount) {
  return std::make_shared<ByteRotator>(path, maxBytes, backupCount);
}

std::int64_t ByteRotator::counted() const {
  std::lock_guard lock(mu_);
  return size_;
}

common::Status ByteRotator::Write(std::string_view entry) {
  std::lock_guard lock(mu_);
  if (!writer_) return openError_.value_or(common::Error("log file is not open"));
  auto length = static_cast<std::int64_t>(entry.size());
  // The test comes before the write, so an entry is not split between two files. With a limit of
  // 1000 and 900 counted, 100 more bytes still fit, while 101 rotate first. A limit of 0 or less
  // turns rotation off.
  if (maxBytes_ > 0 && size_ + length > maxBytes_) {
    // On failure the entry is not written and size_ keeps its value, so the next entry that does
    // not fit tries again.
    if (auto rotated = writer_->rotate(); !rotated.ok()) return rotated;
    size_ = 0;
    compressAndClean();
  }
  if (auto written = writer_->write(entry); !written.ok()) return written;
  size_ += length;
  return common::okStatus();
}

common::Status ByteRotator::Close() {
  std::lock_guard lock(mu_);
  if (!writer_) return common::okStatus();
  return writer_->close();
}

// Needs mu_ held by the caller and must not lock it again, since std::mutex is not recursive. File
// errors are dropped here and do not fail the Write that caused the rotation.
void ByteRotator::compressAndClean() {
  std::string name = path_.filename().string();
  size_t dot = name.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  // For app.log the prefix is "app-" and the extension ".log"; the live file does not start with
  // "app-", so the scan passes over it.
  std::string prefix = (dot == std::string::npos ? name : name.substr(0, dot)) + "-";
  fs::path directory = path_.parent_path().empty() ? fs::path(".") : path_.parent_path();

  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) return;
  std::vector<std::string> backups;
  for (const auto& entry : it) {
    std::error_code type_error;
    if (entry.is_directory(type_error)) continue;
    std::string entry_name = entry.path().filename().string();
    if (entry_name.rfind(prefix, 0) != 0) continue;
    auto ends_with = [&](const std::string& suffix) {
      return entry_name.size() >= suffix.size() &&
             entry_name.compare(entry_name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    // Tested before the plain extension: a log name without a dot gives an empty extension, which
    // every entry ends with, so a finished .gz would be compressed again.
    if (ends_with(extension + ".gz")) {
      backups.push_back(entry.path().string());
    } else if (ends_with(extension)) {
      fs::path target = entry.path().string() + ".gz";
      // If compression fails, the plain file stays, is left out of the count and gets another try
      // at the next rotation.
      if (compressFile(entry.path(), target).ok()) {
        std::error_code remove_error;
        fs::remove(entry.path(), remove_error);
        backups.push_back(target.string());
      }
    }
  }
  if (backupCount_ > 0 && static_cast<int>(backups.size()) > backupCount_) {
    std::sort(backups.begin(), backups.end());  // time stamps put the oldest first
    // Five backups with backupCount_ 3 give an excess of 2, so indexes 0 and 1 go.
    size_t excess = backups.size() - static_cast<size_t>(backupCount_);
    for (size_t i = 0; i < excess; ++i) {
      std::error_code remove_error;
      fs::remove(backups[i], remove_error);
    }
  }
}

common::Status compressFile(const fs::path& source, const fs::path& target) {
  return common::gzipFile(source, target, 0640);
}

void RotateRestDebugLog(const fs::path& directory, double thresholdMB, int keep,
                        const StructuredLogger& logger) {
  if (directory.empty()) return;
  fs::path file = directory / "rest.debug.log";
  std::error_code error;
  auto status = fs::status(file, error);
  if (error || !fs::exists(status)) return;
  auto bytes = fs::file_size(file, error);
  if (error) return;
  double sizeMB = static_cast<double>(bytes) / 1048576.0;
  // A size equal to the threshold rotates: 5242880 bytes are exactly 5.0 MB and meet a threshold
  // of 5.
  if (thresholdMB > sizeMB) {
    logger.Debug("rest.debug.log below rotation threshold, no rotation needed",
                 {Field::Float("sizeMB", sizeMB), Field::Float("thresholdMB", thresholdMB)});
    return;
  }
  logger.Debug("rest.debug.log exceeds threshold, rotating",
               {Field::Float("sizeMB", sizeMB), Field::Float("thresholdMB", thresholdMB)});

  fs::directory_iterator it(directory, error);
  if (error) {
    logger.Warn("rest.debug.log rotation: failed to read log directory",
                {Field::String("error", error.message())});
    return;
  }
  static const RE2 kPattern(R"(^rest\.debug\.log\.(\d+)\.gz$)");
  struct Backup {
    fs::path path;
    long long num;
  };
  std::vector<Backup> backups;
  for (const auto& entry : it) {
    std::error_code type_error;
    if (entry.is_directory(type_error)) continue;
    std::string name = entry.path().filename().string();
    std::string digits;
    if (!RE2::FullMatch(name, kPattern, &digits)) continue;
    long long number = 0;
    auto [end, parse_error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // The pattern sets no bound on the digits, so a number too large for long long fails to parse
    // and its file is left alone.
    if (parse_error != std::errc() || end != digits.data() + digits.size()) continue;
    backups.push_back({entry.path(), number});
  }
  // Highest number first, so that a rename does not land on a backup still waiting to move. With
  // keep 3, .3 is deleted, .2 becomes .3, .1 becomes .2, and slot 1 is free.
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.num > b.num; });
  for (const Backup& backup : backups) {
    std::string base = backup.path.filename().string();
    if (backup.num >= keep) {
      std::error_code remove_error;
      if (!fs::remove(backup.path, remove_error) || remove_error) {
        logger.Warn("rest.debug.log rotation: failed to delete old backup",
                    {Field::String("file", base), Field::String("error", remove_error.message())});
      } else {
        logger.Debug("rest.debug.log rotation: deleted " + base);
      }
      continue;
    }
    std::string next = "rest.debug.log." + std::to_string(backup.num + 1) + ".gz";
    std::error_code rename_error;
    fs::rename(backup.path, directory / next, rename_error);
    if (rename_error) {
      logger.Warn("rest.debug.log rotation: failed to rename backup",
                  {Field::String("from", base), Field::String("to", next),
                   Field::String("error", rename_error.message())});
    } else {
      logger.Debug("rest.debug.log rotation: " + base + " -> " + next);
    }
  }
  // Failure returns before the remove below, so the log keeps its text and a later call can try
  // again.
  if (auto compressed = compressFile(file, directory / "rest.debug.log.1.gz"); !compressed.ok()) {
    logger.Warn("rest.debug.log rotation: failed to compress log file",
                {Field::Err(compressed.error())});
    return;
  }
  logger.Debug("rest.debug.log rotation: compressed rest.debug.log -> rest.debug.log.1.gz");
  std::error_code remove_error;
  fs::remove(file, remove_error);
  if (remove_error) {
    logger.Warn("rest.debug.log rotation: failed to remove original log file after compression",
                {Field::String("error", remove_error.message())});
  } else {
    logger.Debug("rest.debug.log rotation: removed original, new file will be created by DLL");
  }
}

}  // namespace morvarest::logging

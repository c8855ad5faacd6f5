// Size rotation of the tool's log file and of the native part's debug log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.hpp"
#include "common/rotating_writer.hpp"
#include "redfishlib/internal/logging/logger.hpp"

namespace morvarest::logging {

// Closes a log file at shutdown or after a redirect.
class Closer {
 public:
  virtual ~Closer() = default;
  virtual common::Status Close() = 0;
};

class NoopCloser : public Closer {
 public:
  common::Status Close() override { return common::okStatus(); }
};

// The size-limited writer of MorvaRest.log: rotates into time-stamped backups, gzips them and
// keeps `backupCount` of them.
class ByteRotator : public Sink, public Closer {
 public:
  ByteRotator(std::filesystem::path path, std::int64_t maxBytes, int backupCount);

  common::Status Write(std::string_view entry) override;
  common::Status Sync() override { return common::okStatus(); }
  common::Status Close() override;

  std::int64_t counted() const;

 private:
  void compressAndClean();

  std::filesystem::path path_;
  std::int64_t maxBytes_;
  int backupCount_;
  mutable std::mutex mu_;
  std::int64_t size_ = 0;
  std::shared_ptr<common::RotatingWriter> writer_;
  std::optional<common::Error> openError_;
};

std::shared_ptr<ByteRotator> newByteRotator(const std::filesystem::path& path,
                                            std::int64_t maxBytes, int backupCount);

// Gzips source into target (created 0640).
common::Status compressFile(const std::filesystem::path& source,
                            const std::filesystem::path& target);

inline constexpr int kRestDebugMaxBackups = 3;

// Moves rest.debug.log into numbered gzip backups once it reaches `thresholdMB`.
void RotateRestDebugLog(const std::filesystem::path& directory, double thresholdMB, int keep,
                        const StructuredLogger& logger);

}  // namespace morvarest::logging

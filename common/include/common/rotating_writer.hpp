// A size-rotated log file shared by every user of the same file in this process.
//
// Lines arrive ready formatted; each is written with a single append so that other processes
// appending to the same file never split it. When the current size plus the next line would exceed
// `maxBytes`, the file is renamed to "<stem>-YYYY-MM-DDThh-mm-ss.mmm<ext>" (UTC rotation time) and
// a new file is started (local time instead when the options ask for it). Pruning and gzip of
// backups run on a background worker. Lines may instead be posted to the file's own writer thread,
// which writes them in the order posted.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace common {

struct RotatingWriterOptions {
  // Size limit of the current file; 0 means the built-in 100 MiB.
  std::uint64_t maxBytes = 0;
  // Backups kept, newest first; 0 or less keeps all.
  int maxBackups = 0;
  // Backups whose rotation time is older than this are removed; 0 keeps them regardless of age.
  std::chrono::seconds maxAge{0};
  // Gzip each backup to "<backup>.gz" and remove the uncompressed one.
  bool compress = false;
  // Compression level of those backups (1 fastest .. 9 smallest); gzip's default 6 when negative.
  int compressLevel = -1;
  mode_t fileMode = 0640;
  // Mode of folders created for the file.
  mode_t folderMode = 0750;
  // Fail instead of following a symbolic link at the file path itself.
  bool refuseSymlink = false;
  // Stamp backup names in the host's local time instead of UTC.
  bool localTimeNames = false;
  // Source of the rotation time (its wall time); the system clock when empty. Shared, because the
  // writer serves every opener of its file and may outlive the one that chose the clock.
  std::shared_ptr<const Clock> clock = nullptr;
  // Posted lines waiting for the writer thread beyond which a poster waits; one larger post still
  // goes in alone.
  std::size_t queueBytes = 4 * 1024 * 1024;
  // Once woken, the writer thread lets later posts join for up to `postLinger` (on `clock`), or
  // until `postBatchBytes` wait, so that one wake and one write carry many posts. A drain, a
  // waiting poster or the writer's end cuts the wait short.
  std::chrono::microseconds postLinger{2000};
  std::size_t postBatchBytes = 256 * 1024;
  // Told, on the writer thread, when posted lines could not be written; they are dropped then.
  std::function<void(const Error&)> onPostedWriteError = nullptr;
};

class RotatingWriter {
  struct Passkey {};

 public:
  static constexpr std::uint64_t kDefaultMaxBytes = 100ull * 1024 * 1024;

  // Returns the process-wide writer of the file, creating it on first use. Paths are compared after
  // resolving them, so "a/../log/x.log" and "log/x.log" share one writer. When a writer for the
  // file already exists its options stay as they are: the first opener's options win, and later
  // `options` are ignored. The file itself is opened, or created, at the first write.
  static Result<std::shared_ptr<RotatingWriter>> open(const std::filesystem::path& path,
                                                      RotatingWriterOptions options = {});

  RotatingWriter(Passkey, std::filesystem::path path, RotatingWriterOptions options);
  ~RotatingWriter();
  RotatingWriter(const RotatingWriter&) = delete;
  RotatingWriter& operator=(const RotatingWriter&) = delete;

  // Appends one line, adding '\n' when it does not end with one. Rotates first when needed.
  // Lines posted before are written first.
  Status write(std::string_view line);

  // Appends whole lines (each ending in '\n') as one write each between rotations, rotating at the
  // very lines where writing them one by one would: the files end up the same. Lines posted before
  // are written first.
  Status writeLines(std::string_view lines);

  // The buffers of whole lines in order, as writeLines of their concatenation would write them,
  // with one gathered write for the buffers that fit before the next rotation.
  Status writeLines(const std::vector<std::string>& buffers);

  // Hands whole lines to the writer thread, which writes everything posted meanwhile as writeLines
  // does, so rotation falls at the same lines. Waits while the queue is full; drops nothing. A
  // moved-in buffer is handed over as it is, without a copy.
  void post(std::string lines);

  // Waits until every line posted before the call has been written (or reported as failed).
  void drain();

  // Rotates now, whatever the size, after the posted lines. Does nothing when the file was never
  // opened and does not exist.
  Status rotate();

  // Writes the posted lines, closes the file and waits for pending compression and pruning. A
  // later write reopens the file.
  Status close();

  // Waits until the background worker has nothing left to do.
  void waitIdle();

  // Bytes in the current file as counted by this writer (its size at opening plus lines written).
  std::uint64_t size() const;
  const std::filesystem::path& path() const { return path_; }
  const RotatingWriterOptions& options() const { return options_; }

 private:
  Status openLocked();
  Status rotateLocked();
  Status closeFileLocked();
  std::chrono::system_clock::time_point now() const;
  void scheduleMill();
  void workerLoop();
  void mill();
  Status writeLinesLocked(std::string_view lines);
  Status writeBuffersLocked(const std::vector<std::string>& buffers);
  void writerLoop();
  // Waits, queueMutex_ held by `lock`, while the writer lets more posts join.
  void lingerLocked(std::unique_lock<std::mutex>& lock);
  void stopWriter();

  const std::filesystem::path path_;
  const RotatingWriterOptions options_;
  const std::uint64_t maxBytes_;

  mutable std::mutex mutex_;  // guards the file and its size
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool milledAtOpen_ = false;

  std::mutex workerMutex_;  // guards the worker's state below
  std::condition_variable workerWake_;
  std::condition_variable workerIdle_;
  std::thread worker_;
  bool millPending_ = false;
  bool millRunning_ = false;
  bool stopWorker_ = false;

  // Posted lines: posters append to queue_, the writer thread swaps it out and writes it.
  std::mutex queueMutex_;               // guards the queue's state below
  std::condition_variable queueWake_;   // lines arrived, or stopping
  std::condition_variable queueSpace_;  // the queue was taken
  std::condition_variable queueDone_;   // a batch was written
  std::thread writer_;
  std::atomic<bool> writerStarted_{false};
  std::vector<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  std::uint64_t posted_ = 0;   // posts so far
  std::uint64_t written_ = 0;  // posts written (or failed) so far
  bool stopWriter_ = false;
  int hurried_ = 0;  // drains and posters waiting, which end a linger
  // The writer's linger while `lingering_`; a stop ends it. Ended outside queueMutex_ through a
  // copy, which shares its state, so the woken writer does not wait for the lock.
  std::stop_source linger_{std::nostopstate};
  bool lingering_ = false;
  // The linger to end once queueMutex_ is released (empty when none); lingering_ is cleared.
  std::stop_source takeLingerLocked();
};

// The backup name for a rotation at `when` of the file named `fileName` (no folder):
// "app.log" -> "app-2026-12-17T18-49-38.123.log".
std::string rotatedName(std::string_view fileName, std::chrono::system_clock::time_point when,
                        bool localTime = false);

// Gzips `source` into `target` (created or truncated with `mode`, never through a symbolic link) at
// `level` (1..9), gzip's default 6 when negative: the fastest level streams the file, the others
// read it whole. A partly written target may remain on failure.
Status gzipFile(const std::filesystem::path& source, const std::filesystem::path& target,
                mode_t mode = 0640, int level = -1);

}  // namespace common

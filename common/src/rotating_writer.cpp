/*
 * Appends log lines to a file, renames it to a stamped backup before it would pass its byte limit,
 * and prunes and compresses backups on a worker thread. Direct writes run in the caller's thread,
 * while posted text is queued for a writer thread that gathers it into batches. Direct calls first
 * drain the queue, so they land after text posted earlier. mutex_ guards the descriptor and size,
 * queueMutex_ the queue, and workerMutex_ the housekeeping flags. workerMutex_ may be taken while
 * mutex_ is held, so the worker releases it before doing its work.
 */
#include "common/rotating_writer.hpp"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"

namespace common {
namespace {

namespace fs = std::filesystem;
using WallClock = std::chrono::system_clock;

// "YYYY-MM-DDThh-mm-ss.mmm"
constexpr std::size_t kStampLength = 23;

// gzip's own default effort.
constexpr int kDefaultCompressLevel = 6;

std::string errnoText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

Error errnoError(std::string_view what, const fs::path& path, int error) {
  return Error(fmt::format("{} {}: {}", what, path.string(), errnoText(error)));
}

// Splits "app.log" into "app" and ".log"; a name without a full stop has no extension.
std::pair<std::string, std::string> splitExtension(std::string_view fileName) {
  // The last full stop decides: "app.tar.log" splits into "app.tar" and ".log".
  std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {std::string(fileName), {}};
  return {std::string(fileName.substr(0, dot)), std::string(fileName.substr(dot))};
}

std::string formatStamp(WallClock::time_point when, bool localTime) {
  // Flooring, unlike a truncating cast, keeps the millisecond remainder within 0 to 999 even for
  // times before the epoch.
  auto millis = std::chrono::floor<std::chrono::milliseconds>(when);
  auto seconds = std::chrono::floor<std::chrono::seconds>(millis);
  std::time_t time = WallClock::to_time_t(seconds);
  std::tm utc{};
  if (localTime) {
    localtime_r(&time, &utc);
  } else {
    gmtime_r(&time, &utc);
  }
  // A tm counts years from 1900 and months from 0, so both are shifted. The fixed widths make
  // stamps sort as text in time order.
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.{:03}", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     (millis - seconds).count());
}

// Reads a fixed run of digits; the caller must have checked that offset plus length lies within
// the text. Digits are checked first because from_chars would accept a minus sign, so "-1" would
// otherwise pass as a two-character field.
bool readNumber(std::string_view text, std::size_t offset, std::size_t length, int& out) {
  const char* first = text.data() + offset;
  const char* last = first + length;
  for (const char* c = first; c != last; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return std::from_chars(first, last, out).ptr == last;
}

// Parses a stamp made by formatStamp; anything else is not one of our backups.
std::optional<WallClock::time_point> parseStamp(std::string_view stamp) {
  if (stamp.size() != kStampLength) return std::nullopt;
  static constexpr std::string_view kShape = "0000-00-00T00-00-00.000";
  for (std::size_t i = 0; i < kStampLength; ++i) {
    // A 0 in the shape stands for a digit, which readNumber checks later; the other characters
    // must match exactly.
    if (kShape[i] != '0' && stamp[i] != kShape[i]) return std::nullopt;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millis = 0;
  if (!readNumber(stamp, 0, 4, year) || !readNumber(stamp, 5, 2, month) ||
      !readNumber(stamp, 8, 2, day) || !readNumber(stamp, 11, 2, hour) ||
      !readNumber(stamp, 14, 2, minute) || !readNumber(stamp, 17, 2, second) ||
      !readNumber(stamp, 20, 3, millis)) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(year),
                                   std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() turns away days such as the 30th of February. Second 60 is let through for a leap
  // second.
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second) + std::chrono::milliseconds(millis);
}

bool pathExists(const fs::path& path) {
  struct stat info {};
  // lstat does not follow links, so even a dangling link counts as a name already taken.
  return ::lstat(path.c_str(), &info) == 0;
}

// Creates the missing folders of `folder` with `mode`.
Status makeFolders(const fs::path& folder, mode_t mode) {
  fs::path prefix;
  for (const fs::path& part : folder) {
    prefix /= part;
    // For "/var/log" this tries "/", "/var" and "/var/log" in turn. EEXIST is the normal case for
    // the upper folders and also covers another process creating one at the same moment.
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
      return errnoError("create folder", prefix, errno);
    }
  }
  return okStatus();
}

Status writeAll(int fd, const char* data, std::size_t length, std::uint64_t& written) {
  while (length > 0) {
    ssize_t count = ::write(fd, data, length);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Error(errnoText(errno));
    }
    // Each partial write is counted at once. Callers pass size_ here, so it still matches the
    // bytes written when a later call fails, as on a full disk.
    written += static_cast<std::uint64_t>(count);
    data += count;
    length -= static_cast<std::size_t>(count);
  }
  return okStatus();
}

// Writes the buffers [first, last) whole, in as few calls as the system's vector limit allows.
Status writeVectorAll(int fd, const std::vector<std::string>& buffers, std::size_t first,
                      std::size_t last, std::uint64_t& written) {
  constexpr std::size_t kMaxVector = 1024;  // IOV_MAX on Linux
  iovec vector[kMaxVector];
  std::size_t offset = 0;  // into buffers[first], after a short write
  while (first < last) {
    std::size_t count = 0;
    for (std::size_t at = first; at < last && count < kMaxVector; ++at) {
      // Only the first buffer can be partly written; the later ones start at their first byte.
      const std::size_t skip = at == first ? offset : 0;
      vector[count++] = {const_cast<char*>(buffers[at].data()) + skip, buffers[at].size() - skip};
    }
    const ssize_t done = ::writev(fd, vector, static_cast<int>(count));
    if (done < 0) {
      if (errno == EINTR) continue;
      return Error(errnoText(errno));
    }
    written += static_cast<std::uint64_t>(done);
    // Steps past what the call wrote. With buffers of 5 and 3 bytes and 6 written, the first is
    // finished and offset becomes 1 in the second. Empty buffers have nothing left and are passed
    // over, so a call that writes 0 bytes for them still moves on.
    for (auto left = static_cast<std::size_t>(done); first < last;) {
      const std::size_t rest = buffers[first].size() - offset;
      if (left < rest) {
        offset += left;
        break;
      }
      left -= rest;
      offset = 0;
      ++first;
    }
  }
  return okStatus();
}

// Holds the writers open in this process by resolved path, so that two opens of one file share a
// descriptor count and size. The pointers are weak: the registry does not keep a writer alive.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<RotatingWriter>> writers;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

std::string rotatedName(std::string_view fileName, WallClock::time_point when, bool localTime) {
  auto [stem, extension] = splitExtension(fileName);
  return stem + "-" + formatStamp(when, localTime) + extension;
}

namespace {

// Reads up to `length` bytes, fewer only at the end of the file.
Result<std::size_t> readFull(int fd, char* into, std::size_t length, const fs::path& path) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t count = ::read(fd, into + got, length - got);
    if (count < 0) {
      if (errno == EINTR) continue;
      return errnoError("read", path, errno);
    }
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  return got;
}

// The fastest level through the vectorised compressor: the same gzip format and about the same
// size as the general compressor's fastest level, at a fifth of its CPU, which matters for a log
// that rotates every few seconds. The backup streams through two small buffers, so a rotation
// neither holds the whole file in memory nor pays for fresh pages to copy it into.
Status gzipFastest(const fs::path& source, const fs::path& target, mode_t mode) {
  constexpr std::size_t kChunk = std::size_t{256} * 1024;
  const ScopedFd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return errnoError("open", source, errno);
  // O_TRUNC replaces a partial file left by an earlier run, and O_NOFOLLOW refuses a link at the
  // target. The mode applies only when the file is created.
  ScopedFd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode)};
  if (out.fd < 0) return errnoError("create", target, errno);

  auto plain = std::make_unique_for_overwrite<char[]>(kChunk);
  auto packed = std::make_unique_for_overwrite<char[]>(kChunk);
  auto levelBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(ISAL_DEF_LVL1_DEFAULT);
  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.level = 1;
  // Level 1 needs a work buffer supplied by the caller, which must live as long as the stream is
  // used.
  stream.level_buf = levelBuffer.get();
  stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
  stream.gzip_flag = IGZIP_GZIP;
  stream.flush = NO_FLUSH;
  std::uint64_t written = 0;
  do {
    const Result<std::size_t> got = readFull(in.fd, plain.get(), kChunk, source);
    if (!got.ok()) return got.error();
    stream.next_in = reinterpret_cast<std::uint8_t*>(plain.get());
    stream.avail_in = static_cast<std::uint32_t>(*got);
    // A short read marks the end of the file. A file of exactly 512 KiB takes two full rounds and
    // a third with 0 bytes, which writes the gzip trailer.
    stream.end_of_stream = *got < kChunk ? 1 : 0;
    // Everything read goes in before the next read; the last round also empties the stream.
    do {
      stream.next_out = reinterpret_cast<std::uint8_t*>(packed.get());
      stream.avail_out = static_cast<std::uint32_t>(kChunk);
      if (isal_deflate(&stream) != COMP_OK)
        return Error(fmt::format("compress {}: failed", target.string()));
      // avail_out holds the space left over, so the difference is what this call produced.
      const std::size_t made = kChunk - stream.avail_out;
      if (Status status = writeAll(out.fd, packed.get(), made, written); !status)
        return status.error().wrap("compress " + target.string());
    } while (stream.avail_in > 0 ||
             (stream.end_of_stream != 0 && stream.internal_state.state != ZSTATE_END));
  } while (stream.end_of_stream == 0);
  // The descriptor is taken out before the close so that it is not closed a second time. The
  // result matters because some file systems report a failed write only here.
  if (::close(std::exchange(out.fd, -1)) != 0) return errnoError("close", target, errno);
  return okStatus();
}

}  // namespace

Status gzipFile(const fs::path& source, const fs::path& target, mode_t mode, int level) {
  // A negative level means the default of 6; others are clamped, so 0 becomes 1 and takes the
  // streaming path, and 12 becomes 9.
  const int effort = level < 0 ? kDefaultCompressLevel : std::clamp(level, 1, 9);
  if (effort == 1) return gzipFastest(source, target, mode);
  // A backup is bounded by the rotation size: read whole and compressed in one call, which takes
  // less CPU than a stream compressor for the same gzip format.
  const Result<std::string> plain = readWholeFile(source);
  if (!plain.ok()) return plain.error();
  const std::size_t used = plain->size();

  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(effort), libdeflate_free_compressor);
  if (compressor == nullptr) {
    return Error(fmt::format("compress {}: cannot start the compressor", target.string()));
  }
  // The bound covers input that does not compress at all, so the output buffer is large enough for
  // any content of this size.
  const std::size_t bound = libdeflate_gzip_compress_bound(compressor.get(), used);
  auto packed = std::make_unique_for_overwrite<char[]>(bound);
  const std::size_t packedSize =
      libdeflate_gzip_compress(compressor.get(), plain->data(), used, packed.get(), bound);
  if (packedSize == 0) return Error(fmt::format("compress {}: failed", target.string()));

  // The target is created only once the packed data is ready, so a failed compression on this path
  // leaves no file behind.
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (out < 0) return errnoError("create", target, errno);
  std::uint64_t written = 0;
  Status status = writeAll(out, packed.get(), packedSize, written);
  if (!status) status = status.error().wrap("compress " + target.string());
  // The descriptor is closed even after a failed write, but a close error does not replace the
  // earlier one.
  if (::close(out) != 0 && status.ok()) status = errnoError("close", target, errno);
  return status;
}

// Returns the writer already open for the same resolved path, if there is one. That writer keeps
// the options it was first opened with, and those passed now are not used.
Result<std::shared_ptr<RotatingWriter>> RotatingWriter::open(const fs::path& path,
                                                             RotatingWriterOptions options) {
  if (path.empty()) return Error("log file path is empty");
  fs::path fileName = path.filename();
  if (fileName.empty() || fileName == "." || fileName == "..") {
    return Error(fmt::format("log file path {} names a folder", path.string()));
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return Error(fmt::format("log file path {}: {}", path.string(), ec.message()));
  // A link at the file itself is resolved only when the caller accepts links there.
  fs::path key = options.refuseSymlink ? fs::weakly_canonical(absolute.parent_path(), ec) / fileName
                                       : fs::weakly_canonical(absolute, ec);
  if (ec) return Error(fmt::format("log file path {}: {}", path.string(), ec.message()));

  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  // Entries of destroyed writers are dropped on each open, so the map does not grow with every
  // path ever used.
  for (auto it = shared.writers.begin(); it != shared.writers.end();) {
    it = it->second.expired() ? shared.writers.erase(it) : std::next(it);
  }
  std::weak_ptr<RotatingWriter>& slot = shared.writers[key.string()];
  // The lookup and the insertion happen under one lock, so two threads opening the same path
  // cannot each make a writer.
  if (auto existing = slot.lock()) return existing;
  auto writer = std::make_shared<RotatingWriter>(Passkey{}, key, std::move(options));
  slot = writer;
  return writer;
}

// The constructor must be public for make_shared; the Passkey parameter limits who can call it. A
// limit of 0 means the default size. maxBytes_ reads options_, which must therefore be declared
// before it in the class.
RotatingWriter::RotatingWriter(Passkey, fs::path path, RotatingWriterOptions options)
    : path_(std::move(path)), options_(std::move(options)),
      maxBytes_(options_.maxBytes == 0 ? kDefaultMaxBytes : options_.maxBytes) {}

// The order matters: the writer thread may still open or rotate the file and so ask for
// housekeeping, so it ends first, then the file is closed, and the worker is stopped last.
RotatingWriter::~RotatingWriter() {
  stopWriter();  // writes what was posted first
  {
    std::lock_guard lock(mutex_);
    (void)closeFileLocked();
  }
  {
    std::lock_guard lock(workerMutex_);
    stopWorker_ = true;
  }
  workerWake_.notify_all();
  if (worker_.joinable()) worker_.join();  // the worker finishes pending work before it stops
}

Status RotatingWriter::write(std::string_view line) {
  std::string withNewline;
  // An empty line is written as a bare newline.
  if (line.empty() || line.back() != '\n') {
    withNewline.reserve(line.size() + 1);
    withNewline.append(line).push_back('\n');
    line = withNewline;
  }
  // The flag spares the queue lock for writers on which nothing has been posted.
  if (writerStarted_.load()) drain();
  std::lock_guard lock(mutex_);
  // The file is opened on first use, and again after close or a rotation.
  if (fd_ < 0) {
    if (Status opened = openLocked(); !opened) return opened;
  }
  // A line longer than the limit still gets written, alone in a fresh file.
  if (size_ > 0 && size_ + line.size() > maxBytes_) {
    if (Status rotated = rotateLocked(); !rotated) return rotated;
    if (Status opened = openLocked(); !opened) return opened;
  }
  if (Status written = writeAll(fd_, line.data(), line.size(), size_); !written) {
    return written.error().wrap("write " + path_.string());
  }
  return okStatus();
}

// Unlike write, this adds no newline: text is written as given, and a last line without one is
// joined by whatever follows.
Status RotatingWriter::writeLines(std::string_view lines) {
  if (lines.empty()) return okStatus();
  if (writerStarted_.load()) drain();
  std::lock_guard lock(mutex_);
  return writeLinesLocked(lines);
}

// Writes runs of whole lines in as few calls as the limit allows. With a limit of 10, a size of 4
// and lines of 4 and 5 bytes, the first makes 8, the second would make 13, so the first is
// written, the file is rotated, and the second starts the new file. The caller must hold mutex_.
Status RotatingWriter::writeLinesLocked(std::string_view lines) {
  if (fd_ < 0) {
    if (Status opened = openLocked(); !opened) return opened;
  }
  std::size_t start = 0;  // of the lines not yet written
  std::size_t at = 0;
  // Lines that all fit need no look at where each ends.
  if (size_ + lines.size() <= maxBytes_) at = lines.size();
  while (at < lines.size()) {
    std::size_t end = lines.find('\n', at);
    end = end == std::string_view::npos ? lines.size() : end + 1;
    const std::uint64_t pending = at - start;
    const std::uint64_t line = end - at;
    // The sum on the left keeps an oversized line from rotating an empty file over and over: such
    // a line is written alone instead.
    if (size_ + pending > 0 && size_ + pending + line > maxBytes_) {
      if (pending > 0) {
        if (Status written = writeAll(fd_, lines.data() + start, pending, size_); !written)
          return written.error().wrap("write " + path_.string());
      }
      if (Status rotated = rotateLocked(); !rotated) return rotated;
      if (Status opened = openLocked(); !opened) return opened;
      // What came before is now in the backup; only the lines from here on go to the new file.
      start = at;
    }
    at = end;
  }
  if (Status written = writeAll(fd_, lines.data() + start, lines.size() - start, size_); !written)
    return written.error().wrap("write " + path_.string());
  return okStatus();
}

Status RotatingWriter::writeLines(const std::vector<std::string>& buffers) {
  if (writerStarted_.load()) drain();
  std::lock_guard lock(mutex_);
  return writeBuffersLocked(buffers);
}

// Gathers neighbouring buffers into vector writes and splits a buffer into lines only where it
// crosses the limit. On an error the remaining buffers are not written. The caller must hold
// mutex_.
Status RotatingWriter::writeBuffersLocked(const std::vector<std::string>& buffers) {
  std::size_t first = 0;  // of the buffers gathered, not yet written
  std::uint64_t gathered = 0;
  for (std::size_t at = 0; at < buffers.size(); ++at) {
    const std::string& buffer = buffers[at];
    if (buffer.empty()) continue;
    // The file must be open before the size check below, since opening is what sets size_ to the
    // file's true length.
    if (fd_ < 0) {
      if (Status opened = openLocked(); !opened) return opened;
    }
    if (size_ + gathered + buffer.size() <= maxBytes_) {
      gathered += buffer.size();
      continue;
    }
    // This buffer crosses the limit: what is gathered goes first, then its lines one by one.
    if (Status written = writeVectorAll(fd_, buffers, first, at, size_); !written)
      return written.error().wrap("write " + path_.string());
    if (Status written = writeLinesLocked(buffer); !written) return written;
    first = at + 1;
    gathered = 0;
  }
  // Nothing is left over when the last non-empty buffer was written line by line, or when all were
  // empty.
  if (gathered == 0) return okStatus();
  if (Status written = writeVectorAll(fd_, buffers, first, buffers.size(), size_); !written)
    return written.error().wrap("write " + path_.string());
  return okStatus();
}

// Queues text for the writer thread, which is started by the first post. The caller waits only
// when the queue is full, and write errors reach it through the onPostedWriteError callback
// instead of a return value.
void RotatingWriter::post(std::string lines) {
  if (lines.empty()) return;
  const std::size_t bytes = lines.size();
  std::unique_lock lock(queueMutex_);
  if (!writer_.joinable()) {
    writer_ = std::thread([this] { writerLoop(); });
    writerStarted_.store(true);
  }
  // An empty queue takes a post of any size; otherwise text larger than queueBytes would wait
  // forever.
  const auto room = [&] { return queue_.empty() || queuedBytes_ + bytes <= options_.queueBytes; };
  if (!room()) {
    // A raised hurried_ keeps the writer from lingering while a caller waits for space.
    ++hurried_;
    if (std::stop_source linger = takeLingerLocked(); linger.stop_possible()) {
      // request_stop runs registered callbacks in the calling thread, so it is called with
      // queueMutex_ released.
      lock.unlock();
      linger.request_stop();
      lock.lock();
    }
    queueSpace_.wait(lock, room);
    --hurried_;
  }
  // The writer sleeps untimed only on an empty queue: the first post wakes it, the others join
  // its linger, which a full batch ends.
  const bool wake = queue_.empty();
  queue_.push_back(std::move(lines));
  queuedBytes_ += bytes;
  // Counts posts, not bytes; drain compares it with written_.
  ++posted_;
  std::stop_source linger(std::nostopstate);
  // A full batch ends the linger early, since waiting longer would only delay it.
  if (queuedBytes_ >= options_.postBatchBytes) linger = takeLingerLocked();
  lock.unlock();
  if (wake) queueWake_.notify_one();
  if (linger.stop_possible()) linger.request_stop();
}

// Hands out the stop source of the wait in progress, once: clearing lingering_ means later callers
// get an empty source and skip the stop. The copy shares its state with linger_, so it stays
// usable after the lock is released.
std::stop_source RotatingWriter::takeLingerLocked() {
  if (!lingering_) return std::stop_source(std::nostopstate);
  lingering_ = false;
  return linger_;
}

void RotatingWriter::drain() {
  std::unique_lock lock(queueMutex_);
  if (writer_.get_id() == std::this_thread::get_id()) return;  // a report callback writing here
  // Fixing the target now means the wait covers only earlier posts; a steady stream of new ones
  // cannot prolong it.
  const std::uint64_t target = posted_;
  if (written_ >= target) return;
  ++hurried_;
  if (std::stop_source linger = takeLingerLocked(); linger.stop_possible()) {
    lock.unlock();
    linger.request_stop();
    lock.lock();
  }
  // Counts as done once the batch has been handled, even if writing it failed.
  queueDone_.wait(lock, [&] { return written_ >= target; });
  --hurried_;
}

void RotatingWriter::lingerLocked(std::unique_lock<std::mutex>& lock) {
  const Clock& clock = options_.clock ? *options_.clock : systemClock();
  // The deadline is set once, so rounds restarted below do not extend the total wait.
  const auto until = clock.now() + options_.postLinger;
  while (!stopWriter_ && hurried_ == 0 && queuedBytes_ < options_.postBatchBytes) {
    // A stopped source cannot be reset, so each round needs a new one.
    linger_ = std::stop_source();
    lingering_ = true;
    const std::stop_token token = linger_.get_token();
    lock.unlock();
    const bool passed = clock.waitUntil(until, token);
    lock.lock();
    lingering_ = false;
    // Otherwise the wait was cut short, and the loop condition decides whether there is still a
    // reason to linger.
    if (passed) return;
  }
}

// Takes the whole queue at a time and writes it without holding queueMutex_, so posting goes on
// during slow disk writes. A stop request is honoured only once the queue is empty.
void RotatingWriter::writerLoop() {
  std::vector<std::string> batch;
  std::unique_lock lock(queueMutex_);
  while (true) {
    queueWake_.wait(lock, [this] { return !queue_.empty() || stopWriter_; });
    if (queue_.empty()) return;  // stopping with nothing left to write
    if (options_.postLinger.count() > 0) lingerLocked(lock);
    // Everything posted meanwhile goes in one gathered write; posters fill the other list.
    batch.swap(queue_);
    queuedBytes_ = 0;
    // Read under the same lock as the swap, so it covers exactly the posts in this batch.
    const std::uint64_t through = posted_;
    lock.unlock();
    // Several posters may be waiting, and the emptied queue may have room for more than one.
    queueSpace_.notify_all();
    Status status;
    {
      std::lock_guard file(mutex_);
      status = writeBuffersLocked(batch);
    }
    // The callback runs with neither mutex held, so it may itself write to this writer; drain
    // recognises the thread and does not wait for itself.
    if (!status && options_.onPostedWriteError) options_.onPostedWriteError(status.error());
    batch.clear();
    lock.lock();
    // This advances after a failed write too, otherwise drain would wait forever for a batch that
    // has already been dropped.
    written_ = through;
    queueDone_.notify_all();
  }
}

void RotatingWriter::stopWriter() {
  std::stop_source linger(std::nostopstate);
  {
    std::lock_guard lock(queueMutex_);
    // Set under the lock so that the writer cannot check its wait condition just before and then
    // sleep through the notification.
    stopWriter_ = true;
    linger = takeLingerLocked();
  }
  if (linger.stop_possible()) linger.request_stop();
  queueWake_.notify_all();
  if (writer_.joinable()) writer_.join();
}

// Rotates whatever the size. The new file appears only with the next write.
Status RotatingWriter::rotate() {
  if (writerStarted_.load()) drain();
  std::lock_guard lock(mutex_);
  return rotateLocked();
}

// Closes the file and waits for pending housekeeping, then returns the close result. The writer
// stays usable: the next write opens the file again.
Status RotatingWriter::close() {
  if (writerStarted_.load()) drain();
  Status status;
  {
    std::lock_guard lock(mutex_);
    status = closeFileLocked();
  }
  waitIdle();
  return status;
}

void RotatingWriter::waitIdle() {
  std::unique_lock lock(workerMutex_);
  // Both flags are needed: one covers a pass asked for but not begun, the other a pass under way.
  // Without a worker both are false and this returns at once.
  workerIdle_.wait(lock, [this] { return !millPending_ && !millRunning_; });
}

std::uint64_t RotatingWriter::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

Status RotatingWriter::openLocked() {
  if (Status made = makeFolders(path_.parent_path(), options_.folderMode); !made) {
    return made.error().wrap("open log file " + path_.string());
  }
  // O_APPEND makes the kernel place each write at the current end of the file, even if another
  // process is appending to it.
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  if (options_.refuseSymlink) flags |= O_NOFOLLOW;
  int fd = ::open(path_.c_str(), flags, options_.fileMode);
  if (fd < 0) {
    // With O_NOFOLLOW, open reports a link in the last part of the path as ELOOP; this gives it a
    // clearer message.
    if (errno == ELOOP && options_.refuseSymlink) {
      return Error(fmt::format("open log file {}: is a symbolic link", path_.string()));
    }
    return errnoError("open log file", path_, errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first because the close may change errno.
    int error = errno;
    ::close(fd);
    return errnoError("open log file", path_, error);
  }
  fd_ = fd;
  // Content left by an earlier run counts towards the limit. Both fields are set only after fstat
  // succeeds, so an open fd_ goes with a valid size_.
  size_ = static_cast<std::uint64_t>(info.st_size);
  // Backups left by earlier runs are held to today's limits without waiting for a rotation.
  if (!milledAtOpen_) {
    milledAtOpen_ = true;
    scheduleMill();
  }
  return okStatus();
}

Status RotatingWriter::closeFileLocked() {
  if (fd_ < 0) return okStatus();
  int fd = fd_;
  // Cleared before the close because Linux releases the descriptor even when close fails; closing
  // it again could hit a file that has since been given the same number.
  fd_ = -1;
  if (::close(fd) != 0) return errnoError("close log file", path_, errno);
  return okStatus();
}

Status RotatingWriter::rotateLocked() {
  Status closed = closeFileLocked();
  struct stat info {};
  if (::lstat(path_.c_str(), &info) != 0) {
    // Someone else has moved or removed the file, so there is nothing to rename and the next open
    // starts a new one.
    if (errno == ENOENT) {
      size_ = 0;
      return closed;
    }
    return errnoError("rotate log file", path_, errno);
  }
  if (S_ISLNK(info.st_mode) && options_.refuseSymlink) {
    return Error(fmt::format("rotate log file {}: is a symbolic link", path_.string()));
  }
  const fs::path folder = path_.parent_path();
  const std::string fileName = path_.filename().string();
  // Two rotations within one millisecond move the later one on by a millisecond rather than
  // overwrite a backup; the names stay valid stamps so pruning still orders them.
  WallClock::time_point when = now();
  for (int attempt = 0; attempt < 1000; ++attempt, when += std::chrono::milliseconds(1)) {
    fs::path backup = folder / rotatedName(fileName, when, options_.localTimeNames);
    fs::path compressed = backup;
    compressed += ".gz";
    // The .gz name is checked as well because the worker may already have compressed that backup
    // and removed the plain file.
    if (pathExists(backup) || pathExists(compressed)) continue;
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) != 0) {
      // RENAME_NOREPLACE covers a name taken between the check above and the rename; the next
      // millisecond is tried then.
      if (errno == EEXIST) continue;
      return errnoError("rotate log file", path_, errno);
    }
    size_ = 0;
    scheduleMill();
    return okStatus();
  }
  return Error(fmt::format("rotate log file {}: no free backup name", path_.string()));
}

WallClock::time_point RotatingWriter::now() const {
  return options_.clock ? options_.clock->wallTime() : WallClock::now();
}

void RotatingWriter::scheduleMill() {
  // With no compression and no limits there is nothing to do, so the worker thread is not started.
  if (!options_.compress && options_.maxBackups <= 0 && options_.maxAge.count() <= 0) return;
  {
    std::lock_guard lock(workerMutex_);
    // A flag, not a count: requests made before the worker wakes merge into one pass, which looks
    // at the whole folder anyway.
    millPending_ = true;
    if (!worker_.joinable()) worker_ = std::thread([this] { workerLoop(); });
  }
  workerWake_.notify_one();
}

// Runs one housekeeping pass per wake-up until told to stop. On Linux, setpriority with a thread
// id changes only that thread, so the rest of the process keeps its priority.
void RotatingWriter::workerLoop() {
  // Pruning and compression are housekeeping: on a busy machine the writers' own threads come
  // first.
  static_cast<void>(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10));
  std::unique_lock lock(workerMutex_);
  while (true) {
    workerWake_.wait(lock, [this] { return millPending_ || stopWorker_; });
    if (!millPending_) return;  // stopping with nothing left to do
    millPending_ = false;
    millRunning_ = true;
    // Released for the slow pass because scheduleMill takes this lock while holding mutex_, and
    // log writes would otherwise stall behind compression.
    lock.unlock();
    mill();
    lock.lock();
    millRunning_ = false;
    // A request that came in during the pass leads to another round, so waiters are woken only
    // when none is pending.
    if (!millPending_) workerIdle_.notify_all();
  }
}

// Prunes backups past the count or age limits, then compresses the rest. Failures leave files as
// they are; the next rotation tries again.
void RotatingWriter::mill() {
  const fs::path folder = path_.parent_path();
  // Splits the name as rotatedName does, so for "app.log" the prefix is "app-" and the suffixes
  // are ".log" and ".log.gz".
  auto [stem, extension] = splitExtension(path_.filename().string());
  const std::string prefix = stem + "-";
  const std::string compressedSuffix = extension + ".gz";

  struct Backup {
    WallClock::time_point when;
    bool plain = false;
    bool compressed = false;
  };
  std::map<std::string, Backup> backups;  // by stamp; stamps sort as time
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    bool compressed = false;
    // The compressed suffix is tested first because an empty extension matches every name, which
    // would leave ".gz" in the stamp.
    if (rest.ends_with(compressedSuffix)) {
      compressed = true;
      rest.remove_suffix(compressedSuffix.size());
    } else if (rest.ends_with(extension)) {
      rest.remove_suffix(extension.size());
    } else {
      continue;
    }
    auto when = parseStamp(rest);
    // This keeps other logs that share the prefix, such as "app-server.log", from being pruned.
    if (!when) continue;
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
    // A plain file and its .gz share a stamp and so merge into one entry, which counts once
    // towards the limit.
    Backup& backup = backups[std::string(rest)];
    backup.when = *when;
    (compressed ? backup.compressed : backup.plain) = true;
  }

  const bool ageLimit = options_.maxAge.count() > 0;
  const WallClock::time_point cutoff =
      ageLimit ? now() - options_.maxAge : WallClock::time_point::min();
  int kept = 0;
  // Goes from newest to oldest, so the count limit falls on the oldest. With maxBackups 3 and five
  // backups, the first three are kept and the last two are removed.
  for (auto it = backups.rbegin(); it != backups.rend(); ++it) {
    const Backup& backup = it->second;
    fs::path plain = folder / (prefix + it->first + extension);
    fs::path compressed = folder / (prefix + it->first + compressedSuffix);
    bool overCount = options_.maxBackups > 0 && kept >= options_.maxBackups;
    if (overCount || (ageLimit && backup.when < cutoff)) {
      if (backup.plain) ::unlink(plain.c_str());
      if (backup.compressed) ::unlink(compressed.c_str());
      continue;
    }
    ++kept;
    // A plain file beside a .gz means an earlier compression was cut short: redo it.
    if (options_.compress && backup.plain) {
      // The plain file is removed only after its .gz is complete; on failure the partial .gz goes
      // instead, so one full copy remains.
      if (gzipFile(plain, compressed, options_.fileMode, options_.compressLevel)) {
        ::unlink(plain.c_str());
      } else {
        ::unlink(compressed.c_str());
      }
    }
  }
}

}  // namespace common

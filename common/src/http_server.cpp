#include "common/http_server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>
#include <re2/re2.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace common::http {

namespace {

using TimePoint = common::Clock::TimePoint;

constexpr std::size_t kReadBlock =
    std::size_t{64} * 1024;  // one socket read, and the body hand-over size
constexpr std::size_t kMaxHead = std::size_t{32} * 1024;  // request line and headers
constexpr std::size_t kHoldBytes =
    std::size_t{16} * 1024;  // an answer's head waits for its body up to this
constexpr std::size_t kRequestsPerConnection = 10000;
constexpr auto kLingerTime = std::chrono::seconds(5);  // reading away an unread body, at most
constexpr auto kLingerWait = std::chrono::seconds(1);  // for each piece of it
constexpr TimePoint kNoDeadline = TimePoint::max();

template <class Rep, class Period>
TimePoint after(TimePoint from, std::chrono::duration<Rep, Period> span) {
  if (span.count() <= 0) return kNoDeadline;
  return from + std::chrono::duration_cast<common::Clock::Duration>(span);
}

// IPv4 peers of a dual-stack socket are shown as plain IPv4 addresses.
void describeAddress(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof(text));
    } else {
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    }
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

// Pieces of the answer that wait in `pending_` are joined with the next write, so a short answer
// leaves in one segment (and one TLS record) instead of a head and a body apart.
// Between requests the connection is only read without waiting (pull); once a request runs, its
// body reads and answer writes wait on the socket like a blocking stream.
class Connection : public httplib::Stream {
 public:
  Connection(int socket, SSL* ssl, const ServerOptions& options, const common::Clock& clock,
             int wakeFd)
      : socket_(socket), ssl_(ssl), options_(options), clock_(clock), wakeFd_(wakeFd) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      describeAddress(address, remoteAddress_, remotePort_);
    length = sizeof(address);
    if (::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      describeAddress(address, localAddress_, localPort_);
    if (ssl_ != nullptr) SSL_set_fd(ssl_, socket_);
  }
  ~Connection() override {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ::close(socket_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  enum class Step { kDone, kWait, kFailed };
  // One turn of the TLS handshake; on kWait `events` says what the socket must become.
  Step handshake(std::uint32_t& events) {
    ERR_clear_error();
    int done = SSL_accept(ssl_);
    if (done == 1) return Step::kDone;
    int error = SSL_get_error(ssl_, done);
    if (error == SSL_ERROR_WANT_READ) {
      events = EPOLLIN;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      events = EPOLLOUT;
    } else {
      return Step::kFailed;
    }
    return Step::kWait;
  }

  enum class Pull { kData, kDrained, kWait, kClosed };
  // Reads what the socket holds now into the buffer, keeping at least `room` bytes free after
  // the unread ones. kData: more may be there; kDrained: read, and the socket looked empty;
  // kWait: nothing came, wait for `events`.
  Pull pull(std::size_t room, std::uint32_t& events) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kReadBlock);
    if (begin_ == end_) {
      begin_ = end_ = scanned_ = 0;
    } else if (kReadBlock - begin_ < room || end_ == kReadBlock) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      scanned_ = scanned_ > begin_ ? scanned_ - begin_ : 0;
      begin_ = 0;
    }
    if (end_ == kReadBlock) return Pull::kData;  // a full buffer: the caller decides
    std::size_t space = kReadBlock - end_;
    events = EPOLLIN;
    if (ssl_ == nullptr) {
      while (true) {
        ssize_t got = ::recv(socket_, buffer_.get() + end_, space, 0);
        if (got > 0) {
          end_ += static_cast<std::size_t>(got);
          return static_cast<std::size_t>(got) < space ? Pull::kDrained : Pull::kData;
        }
        if (got == 0) return Pull::kClosed;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Pull::kWait : Pull::kClosed;
      }
    }
    std::size_t before = end_;
    while (end_ < kReadBlock) {
      ERR_clear_error();
      int got = SSL_read(ssl_, buffer_.get() + end_, static_cast<int>(kReadBlock - end_));
      if (got > 0) {
        end_ += static_cast<std::size_t>(got);
        // Nothing more decrypted or buffered: the caller reads on only if it still lacks bytes,
        // so a request in one record costs one read, not a second that finds the socket empty.
        if (SSL_has_pending(ssl_) != 1) return Pull::kData;
        continue;
      }
      int error = SSL_get_error(ssl_, got);
      if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        events = error == SSL_ERROR_WANT_WRITE ? EPOLLOUT : EPOLLIN;
        return end_ > before ? Pull::kDrained : Pull::kWait;
      }
      // What came before the close is served first; the next pull sees the close again.
      return end_ > before ? Pull::kDrained : Pull::kClosed;
    }
    return Pull::kData;
  }

  bool hasBytes() const { return begin_ < end_; }
  std::size_t buffered() const { return end_ - begin_; }
  // Bytes may be waiting that no socket event would announce (TLS holds them already).
  bool mayHoldMore() const { return ssl_ != nullptr && SSL_has_pending(ssl_) == 1; }

  enum class Head { kIncomplete, kComplete, kTooLarge };
  // Looks for the blank line that ends the request head; `size` is the head's length with it.
  Head scanHead(std::size_t& size) {
    for (std::size_t at = std::max(scanned_, begin_ + 1); at < end_; ++at) {
      const void* found = std::memchr(buffer_.get() + at, '\n', end_ - at);
      if (found == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.get());
      std::size_t before = at - 1;
      bool blankLine = buffer_[before] == '\n' ||
                       (buffer_[before] == '\r' && before > begin_ && buffer_[before - 1] == '\n');
      if (blankLine) {
        size = at + 1 - begin_;
        scanned_ = 0;
        return at - begin_ >= kMaxHead ? Head::kTooLarge : Head::kComplete;
      }
    }
    if (end_ - begin_ >= kMaxHead) return Head::kTooLarge;
    scanned_ = end_ > begin_ + 2 ? end_ - 2 : begin_;
    return Head::kIncomplete;
  }
  std::string_view unread() const { return {buffer_.get() + begin_, end_ - begin_}; }
  // Takes bytes read by the caller out of the buffer; they stay in place until the next read.
  void skip(std::size_t count) { begin_ += std::min(count, end_ - begin_); }

  void beginRequest(TimePoint deadline) {
    deadline_ = deadline;
    dryEvents_ = 0;
    holdNext_ = true;
    mustClose_ = false;
    dispatched_ = false;
  }
  void setDeadline(TimePoint deadline) { deadline_ = deadline; }
  void markClose() { mustClose_ = true; }
  void markDispatched() { dispatched_ = true; }
  // An answer httplib gave by itself (a malformed head) leaves the stream at an unknown place.
  bool dispatched() const { return dispatched_; }
  void markUnreadBody() { mustClose_ = linger_ = true; }
  bool mustClose() const { return mustClose_; }

  // Sends what is held back; false when the peer is gone.
  bool flush() {
    holdNext_ = false;
    if (pending_.empty()) return true;
    bool sent = send(pending_.data(), pending_.size());
    pending_.clear();
    return sent;
  }

  // Ends the connection after its last answer. A client still sending a body nobody read would
  // get a reset that can cost it the answer, so that body is read away for a while first.
  void finish() {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      SSL_shutdown(ssl_);  // a best-effort close_notify; the socket closes either way
    }
    if (!linger_) return;
    ::shutdown(socket_, SHUT_WR);
    auto end = clock_.now() + kLingerTime;
    char discarded[16 * 1024];
    while (wait(POLLIN, std::min(end, clock_.now() + kLingerWait), true) == Wait::kReady) {
      ssize_t got = ::recv(socket_, discarded, sizeof(discarded), 0);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
  }

  bool is_readable() const override {
    if (begin_ < end_) return true;
    if (ssl_ != nullptr && SSL_has_pending(ssl_) == 1) return true;
    auto* self = const_cast<Connection*>(this);
    if (!pending_.empty() && !self->flush()) return false;  // the peer may wait for it
    return self->wait(POLLIN, readLimit(), false) == Wait::kReady;
  }
  bool is_writable() const override {
    return const_cast<Connection*>(this)->wait(POLLOUT, writeLimit(), false) == Wait::kReady;
  }

  ssize_t read(char* data, size_t size) override {
    // Only what is already held goes out first (a 100 Continue); the parser reading the request
    // must not end the hold, or every answer's head and body leave as two TLS records.
    if (!pending_.empty() && !flush()) return -1;
    if (begin_ == end_) {
      if (size >= kReadBlock) return receive(data, size, readLimit(), false);
      ssize_t got = fill(readLimit(), false);
      if (got <= 0) return got;
    }
    std::size_t count = std::min(size, end_ - begin_);
    std::memcpy(data, buffer_.get() + begin_, count);
    begin_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* data, size_t size) override {
    if (holdNext_ && pending_.empty() && size <= kHoldBytes) {
      pending_.assign(data, size);
      return static_cast<ssize_t>(size);
    }
    bool sent = true;
    if (!pending_.empty()) {
      holdNext_ = false;
      if (pending_.size() + size <= kReadBlock) {
        pending_.append(data, size);
        sent = send(pending_.data(), pending_.size());
        pending_.clear();
        return sent ? static_cast<ssize_t>(size) : -1;
      }
      sent = flush();
    }
    holdNext_ = false;
    return sent && send(data, size) ? static_cast<ssize_t>(size) : -1;
  }

  // Body bytes for a reader that takes them past httplib: the buffered ones, then the socket's
  // until it would block; it waits only while nothing came. The count (short when the socket ran
  // dry), or -1 when nothing came: the end of the stream, a failure or the time-out.
  ssize_t readBlock(char* data, std::size_t size) {
    if (!pending_.empty() && !flush()) return -1;
    std::size_t got = std::min(size, end_ - begin_);
    if (got > 0) {
      std::memcpy(data, buffer_.get() + begin_, got);
      begin_ += got;
    }
    while (got < size) {
      if (dryEvents_ != 0) {
        if (got > 0) break;
        if (wait(dryEvents_, readLimit(), false) != Wait::kReady) return -1;
        dryEvents_ = 0;
      }
      short events = POLLIN;
      const ssize_t more = receiveNow(data + got, size - got, events);
      if (more == kWouldBlock) {
        dryEvents_ = events;
        continue;
      }
      if (more <= 0) break;
      // A plain socket that gave less than asked is empty now: the next read waits first
      // instead of asking once more for nothing.
      if (ssl_ == nullptr && static_cast<std::size_t>(more) < size - got) dryEvents_ = POLLIN;
      got += static_cast<std::size_t>(more);
    }
    return got > 0 ? static_cast<ssize_t>(got) : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = remoteAddress_;
    port = remotePort_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = localAddress_;
    port = localPort_;
  }
  socket_t socket() const override { return socket_; }

 private:
  enum class Wait { kReady, kTimeout, kWoken, kFailed };

  TimePoint readLimit() const {
    return std::min(deadline_, after(clock_.now(), options_.readTimeout));
  }
  TimePoint writeLimit() const { return after(clock_.now(), options_.writeTimeout); }

  // `wakeable` waits also end when the server stops: only between requests and in a request's
  // head, never in a body a handler is reading.
  Wait wait(short events, TimePoint deadline, bool wakeable) {
    pollfd fds[2] = {{socket_, events, 0}, {wakeFd_, POLLIN, 0}};
    while (true) {
      int timeout = -1;
      if (deadline != kNoDeadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_.now()).count();
        if (left <= 0) return Wait::kTimeout;
        timeout = static_cast<int>(std::min<long long>(left, 60'000));
      }
      int ready = ::poll(fds, wakeable ? 2 : 1, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return Wait::kFailed;
      }
      if (ready == 0) continue;
      if (wakeable && fds[1].revents != 0) return Wait::kWoken;
      if (fds[0].revents != 0) return Wait::kReady;  // errors and hang-ups show in the next call
    }
  }

  static constexpr ssize_t kWouldBlock = -2;
  // One socket read into `data` that never waits: the count, 0 at the end of the stream, -1 on
  // failure, kWouldBlock with `events` set to what the socket must become.
  ssize_t receiveNow(char* data, std::size_t size, short& events) {
    int ask = static_cast<int>(std::min<std::size_t>(size, std::numeric_limits<int>::max()));
    events = POLLIN;
    if (ssl_ != nullptr) {
      ERR_clear_error();
      int got = SSL_read(ssl_, data, ask);
      if (got > 0) return got;
      int error = SSL_get_error(ssl_, got);
      if (error == SSL_ERROR_ZERO_RETURN) return 0;
      if (error == SSL_ERROR_WANT_WRITE) {
        events = POLLOUT;
        return kWouldBlock;
      }
      return error == SSL_ERROR_WANT_READ ? kWouldBlock : -1;
    }
    while (true) {
      ssize_t got = ::recv(socket_, data, static_cast<std::size_t>(ask), 0);
      if (got >= 0) return got;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : -1;
    }
  }

  // One socket read into `data`: the count, 0 at the end of the stream, -1 on failure or time-out.
  ssize_t receive(char* data, std::size_t size, TimePoint deadline, bool wakeable) {
    while (true) {
      short events = POLLIN;
      ssize_t got = receiveNow(data, size, events);
      if (got != kWouldBlock) return got;
      if (wait(events, deadline, wakeable) != Wait::kReady) return -1;
    }
  }

  // Reads once into the buffer's free end, and on for whatever TLS already holds decrypted.
  ssize_t fill(TimePoint deadline, bool wakeable) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kReadBlock);
    if (begin_ == end_) {
      begin_ = end_ = 0;
    } else if (end_ == kReadBlock) {
      std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    ssize_t got = receive(buffer_.get() + end_, kReadBlock - end_, deadline, wakeable);
    if (got <= 0) return got;
    end_ += static_cast<std::size_t>(got);
    while (ssl_ != nullptr && end_ < kReadBlock && SSL_pending(ssl_) > 0) {
      ssize_t more = receive(buffer_.get() + end_, kReadBlock - end_, deadline, wakeable);
      if (more <= 0) break;
      end_ += static_cast<std::size_t>(more);
      got += more;
    }
    return got;
  }

  bool send(const char* data, std::size_t size) {
    while (size > 0) {
      int ask = static_cast<int>(std::min<std::size_t>(size, 1U << 30));
      short events = POLLOUT;
      if (ssl_ != nullptr) {
        ERR_clear_error();
        int sent = SSL_write(ssl_, data, ask);
        if (sent > 0) {
          data += sent;
          size -= static_cast<std::size_t>(sent);
          continue;
        }
        int error = SSL_get_error(ssl_, sent);
        if (error == SSL_ERROR_WANT_READ) {
          events = POLLIN;
        } else if (error != SSL_ERROR_WANT_WRITE) {
          return false;
        }
      } else {
        ssize_t sent = ::send(socket_, data, static_cast<std::size_t>(ask), MSG_NOSIGNAL);
        if (sent >= 0) {
          data += sent;
          size -= static_cast<std::size_t>(sent);
          continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      }
      if (wait(events, writeLimit(), false) != Wait::kReady) return false;
    }
    return true;
  }

  int socket_;
  SSL* ssl_;
  const ServerOptions& options_;
  const common::Clock& clock_;
  int wakeFd_;
  std::unique_ptr<char[]> buffer_;  // made at the first read: a connection may never send
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;  // where the head scan goes on
  TimePoint deadline_ = kNoDeadline;
  std::string pending_;
  bool holdNext_ = false;
  bool mustClose_ = false;
  bool linger_ = false;
  bool dispatched_ = false;
  short dryEvents_ = 0;  // what the socket must become: readBlock's last read found it empty
  std::string remoteAddress_;
  int remotePort_ = 0;
  std::string localAddress_;
  int localPort_ = 0;
};

// The connection the calling thread serves, for the handlers' body reads and close requests.
thread_local Connection* currentConnection = nullptr;

// A multipart/form-data body taken apart as httplib's parser does (the same parts, fields and
// refusals), but searching its buffer with memchr and memcmp instead of a byte at a time. Bytes
// are put straight into its buffer and parsed there once it is full, so a part's bytes reach
// their receiver in blocks of about kReadBlock without being copied again.
class FormParser {
 public:
  explicit FormParser(const std::string& boundary)
      : opening_("--" + boundary + "\r\n"), closing_("\r\n--" + boundary) {}

  // The buffer's free end. Each round takes kReadBlock bytes, after the unparsed ones of the last
  // moved to the front, so a part's bytes come out in blocks of kReadBlock; added() counts the
  // bytes put there.
  std::span<char> room() {
    if (end_ == fillTo_) {
      const std::size_t unparsed = end_ - at_;
      if (capacity_ < unparsed + kReadBlock) {
        const std::size_t capacity = std::max(bufferSize(), unparsed + kReadBlock);
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (unparsed > 0) std::memcpy(grown.get(), buffer_.get() + at_, unparsed);
        buffer_ = std::move(grown);
        capacity_ = capacity;
      } else if (unparsed > 0 && at_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + at_, unparsed);
      }
      end_ = unparsed;
      at_ = 0;
      fillTo_ = end_ + kReadBlock;
    }
    return {buffer_.get() + end_, fillTo_ - end_};
  }
  void added(std::size_t count) { end_ += count; }
  bool full() const { return end_ == fillTo_; }

  // Parses the bytes added. A part's bytes that end at a boundary go to onData; those that run
  // to the buffer's end are left as tail() for the caller, to lend or to take with the buffer.
  // False once the body is refused or a callback said stop.
  template <typename OnPart, typename OnData> bool parse(OnPart&& onPart, OnData&& onData) {
    tail_ = {};
    while (at_ < end_) {
      const std::string_view rest(buffer_.get() + at_, end_ - at_);
      switch (state_) {
      case State::kPreamble: {
        const std::size_t found = find(rest, opening_);
        if (found == std::string_view::npos) {  // keep what may begin it
          at_ += rest.size() - std::min(rest.size(), opening_.size() - 1);
          return true;
        }
        at_ += found + opening_.size();
        part_ = {};
        state_ = State::kHeaders;
        break;
      }
      case State::kHeaders: {
        const std::size_t end = find(rest, "\r\n");
        if (end == std::string_view::npos) return rest.size() <= kMaxPartHead;
        if (end > kMaxPartHead) return false;
        at_ += end + 2;
        if (end == 0) {
          if (!onPart(part_)) return false;
          state_ = State::kBody;
        } else if (!header(rest.substr(0, end))) {
          return false;
        }
        break;
      }
      case State::kBody: {
        if (rest.size() < closing_.size()) return true;
        const std::size_t found = find(rest, closing_);
        if (found == std::string_view::npos) {
          tail_ = rest.substr(0, rest.size() - closing_.size());
          at_ += tail_.size();
          return true;
        }
        at_ += found + closing_.size();
        if (found > 0 && !onData(rest.substr(0, found))) return false;
        state_ = State::kAfterBoundary;
        break;
      }
      case State::kAfterBoundary: {
        if (rest.size() < 2) return true;
        if (rest.substr(0, 2) == "\r\n") {
          at_ += 2;
          part_ = {};
          state_ = State::kHeaders;
          break;
        }
        if (rest.size() < 4) return true;
        if (rest.substr(0, 4) != "--\r\n") return false;
        state_ = State::kDone;
        break;
      }
      case State::kDone:
        at_ = end_;  // the epilogue
        break;
      }
    }
    return true;
  }
  // A part's bytes the last parse() left at the buffer's end; empty when none.
  std::string_view tail() const { return tail_; }
  // The buffer, as a block holding tail(); `spare` (or a new buffer, when it is too small) takes
  // its place with the unparsed bytes.
  BodyBlock takeTail(BodyBlock spare) {
    const std::size_t unparsed = end_ - at_;
    if (!spare.data || spare.capacity < unparsed + kReadBlock) {
      spare.capacity = std::max(bufferSize(), unparsed + kReadBlock);
      spare.data = std::make_unique_for_overwrite<char[]>(spare.capacity);
    }
    if (unparsed > 0) std::memcpy(spare.data.get(), buffer_.get() + at_, unparsed);
    const auto begin = static_cast<std::size_t>(tail_.data() - buffer_.get());
    BodyBlock block{std::move(buffer_), tail_.size(), capacity_, begin};
    buffer_ = std::move(spare.data);
    capacity_ = spare.capacity;
    end_ = unparsed;
    at_ = 0;
    fillTo_ = end_ + kReadBlock;
    tail_ = {};
    return block;
  }
  // The closing boundary came.
  bool complete() const { return state_ == State::kDone; }

 private:
  static constexpr std::size_t kMaxPartHead = 8192;  // httplib's line limit
  enum class State { kPreamble, kHeaders, kBody, kAfterBoundary, kDone };

  // Room for a round's bytes after the most a parse leaves unparsed: a part head's line or what
  // may begin a boundary, and the four bytes after one.
  std::size_t bufferSize() const {
    return kReadBlock + std::max(kMaxPartHead, closing_.size()) + 4;
  }

  static std::size_t find(std::string_view text, std::string_view what) {
    for (std::size_t at = 0; at + what.size() <= text.size();) {
      const void* hit = std::memchr(text.data() + at, what.front(), text.size() - at);
      if (hit == nullptr) return std::string_view::npos;
      at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      if (at + what.size() > text.size()) return std::string_view::npos;
      if (std::memcmp(text.data() + at, what.data(), what.size()) == 0) return at;
      ++at;
    }
    return std::string_view::npos;
  }

  bool header(std::string_view line) {
    static constexpr std::string_view kType = "content-type:";
    if (line.size() >= kType.size() && equalsIgnoreCase(line.substr(0, kType.size()), kType)) {
      std::string_view value = line.substr(kType.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      part_.contentType = std::string(value);
      return true;
    }
    static const RE2 disposition = [] {
      RE2::Options options;
      options.set_encoding(RE2::Options::EncodingLatin1);
      options.set_case_sensitive(false);
      options.set_log_errors(false);
      return RE2(
          R"re(Content-Disposition:\s*form-data;\s*name="([^\r\n]*?)"(?:;\s*filename="([^\r\n]*?)")?(?:;\s*filename\*=\S+)?\s*)re",
          options);
    }();
    std::string name;
    std::string filename;
    if (RE2::FullMatch(re2::StringPiece(line.data(), line.size()), disposition, &name, &filename)) {
      part_.name = std::move(name);
      part_.filename = std::move(filename);
    }
    return true;  // other fields are passed over
  }

  std::string opening_;
  std::string closing_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t at_ = 0;  // the unparsed bytes run from here to end_
  std::size_t end_ = 0;
  std::size_t fillTo_ = 0;  // where this round's bytes end
  std::string_view tail_;
  State state_ = State::kPreamble;
  FormPart part_;
};

// A request body still on the socket, read through httplib's content reader.
// The sink gets the body in blocks of kReadBlock (the last one shorter), not in the parser's
// small pieces, so a file sink writes in large blocks.
class SocketBody : public BodySource {
 public:
  // `length`: the body's plainBodyLength, when it has one.
  // `boundary`: a multipart body's formBoundary.
  SocketBody(httplib::Request& request, const httplib::ContentReader& reader, bool multipart,
             std::size_t limit, Connection* connection, std::optional<std::uint64_t> length,
             std::string boundary)
      : request_(request), reader_(reader), multipart_(multipart), limit_(limit),
        connection_(connection), length_(length), boundary_(std::move(boundary)) {}

  bool isMultipart() const override { return multipart_; }
  bool consumed() const { return consumed_; }

  void setReadDeadline(std::chrono::steady_clock::time_point deadline) override;

  Status read(const DataSink& sink) override {
    if (multipart_) return badBodyError().withMessage("multipart body must be read part by part");
    if (used_) return badBodyError().withMessage("request body already read");
    used_ = true;
    if (direct()) {
      auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
      return finish(readDirect(
          [&] { return block.get(); },
          [&](std::size_t size) { return pass(sink, std::string_view(block.get(), size)); }));
    }
    bool ok = reader_([this, &sink](const char* data, size_t size) {
      return count(size) && deliver(sink, data, size);
    });
    ok = handOver(sink) && ok;
    return finish(ok);
  }

  Status readMultipart(const PartStart& onPart, const DataSink& onData) override {
    if (!multipart_) return badBodyError().withMessage("body is not multipart/form-data");
    if (used_) return badBodyError().withMessage("request body already read");
    used_ = true;
    if (parsedHere()) {
      auto lend = [this, &onData](std::string_view data) {
        return count(data.size()) && pass(onData, data);
      };
      FormParser parser(boundary_);
      return finish(readForm(parser, onPart, lend, [&] { return lend(parser.tail()); }));
    }
    bool ok = reader_(
        [this, &onPart, &onData](const httplib::MultipartFormData& header) {
          if (!handOver(onData)) return false;
          return onPart(FormPart{header.name, header.filename, header.content_type, {}});
        },
        [this, &onData](const char* data, size_t size) {
          return count(size) && deliver(onData, data, size);
        });
    ok = handOver(onData) && ok;
    return finish(ok);
  }

  Status readMultipartBlocks(const PartStart& onPart, const BlockSink& onData) override {
    if (!multipart_ || used_ || !parsedHere())
      return BodySource::readMultipartBlocks(onPart, onData);
    used_ = true;
    BodyBlock spare;
    auto hand = [&](BodyBlock& block) {
      if (!onData(block)) stopped_ = true;
      if (block.data && block.capacity >= spare.capacity) spare = std::move(block);
      return !stopped_;
    };
    // Bytes that end at a boundary share the buffer with what follows: they go in a copy.
    auto copy = [&](std::string_view data) {
      if (!count(data.size())) return false;
      BodyBlock block{std::make_unique_for_overwrite<char[]>(data.size()), data.size(),
                      data.size()};
      std::memcpy(block.data.get(), data.data(), data.size());
      return hand(block);
    };
    FormParser parser(boundary_);
    return finish(readForm(parser, onPart, copy, [&] {
      if (!count(parser.tail().size())) return false;
      BodyBlock block = parser.takeTail(std::exchange(spare, {}));
      return hand(block);
    }));
  }

  Status readBlocks(const BlockSink& sink) override {
    if (!direct() || used_) return BodySource::readBlocks(sink);
    used_ = true;
    BodyBlock block;
    return finish(readDirect(
        [&] {
          if (!block.data || block.capacity < kReadBlock) {
            block.data = std::make_unique_for_overwrite<char[]>(kReadBlock);
            block.capacity = kReadBlock;
          }
          block.begin = 0;
          return block.data.get();
        },
        [&](std::size_t size) {
          block.size = size;
          if (!sink(block)) stopped_ = true;
          return !stopped_;
        }));
  }

 private:
  // A body over the limit takes httplib's reader, so its refusal stays as it was.
  bool direct() const {
    return !multipart_ && length_ && connection_ != nullptr && (limit_ == 0 || *length_ <= limit_);
  }
  // Forms are taken apart here: with a length straight off the connection, chunked ones as
  // httplib undoes the chunking. Those it refuses (no boundary, a length over the limit) take its
  // own parser, so their refusals stay as they were.
  bool parsedHere() const {
    if (!multipart_ || boundary_.empty()) return false;
    if (!length_) return true;
    return connection_ != nullptr && (limit_ == 0 || *length_ <= limit_);
  }
  // The body straight off the connection, past httplib's reader and its 4 KiB pieces: each block
  // (from `place`) as full as the socket gives without waiting, then `emit` with its size.
  template <typename Place, typename Emit> bool readDirect(Place&& place, Emit&& emit) {
    std::uint64_t left = *length_;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadBlock));
      char* data = place();
      const ssize_t got = connection_->readBlock(data, want);
      if (got <= 0) return false;
      left -= static_cast<std::uint64_t>(got);
      total_ += static_cast<std::size_t>(got);
      if (!emit(static_cast<std::size_t>(got))) return false;
    }
    return true;
  }

  // A form through `parser`, its bytes put straight into the parser's buffer a round at a time.
  // `give` takes a part's bytes that end at a boundary, `take` those the parser left as its
  // tail. What came before a failure is still parsed and handed on.
  template <typename Give, typename Take>
  bool readForm(FormParser& parser, const PartStart& onPart, Give&& give, Take&& take) {
    auto step = [&] { return parser.parse(onPart, give) && (parser.tail().empty() || take()); };
    if (length_) {
      std::uint64_t left = *length_;
      while (left > 0) {
        const std::span<char> room = parser.room();
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, room.size()));
        std::size_t filled = 0;
        ssize_t got = 1;
        while (filled < want &&
               (got = connection_->readBlock(room.data() + filled, want - filled)) > 0) {
          filled += static_cast<std::size_t>(got);
        }
        left -= filled;
        parser.added(filled);
        if (!step() || got <= 0) return false;
      }
      return parser.complete();
    }
    const bool ok = readUnparsed([&](const char* data, size_t size) {
      while (size > 0) {
        const std::span<char> room = parser.room();
        const std::size_t count = std::min(size, room.size());
        std::memcpy(room.data(), data, count);
        parser.added(count);
        data += count;
        size -= count;
        if (parser.full() && !step()) return false;
      }
      return true;
    });
    return ok && step() && parser.complete();
  }

  // httplib takes apart any body whose type says form; under another type for the read, its
  // reader gives the body's bytes with the chunking undone.
  bool readUnparsed(const httplib::ContentReceiver& receiver) {
    const auto type = request_.headers.lower_bound("Content-Type");
    if (type == request_.headers.end()) return false;  // multipart_ says there is one
    std::string kept = std::move(type->second);
    type->second = "application/octet-stream";
    const bool ok = reader_(receiver);
    type->second = std::move(kept);
    return ok;
  }

  // What arrived before a failure still reaches the sink, as it would have piece by piece; a sink
  // that said stop is not called again.
  bool deliver(const DataSink& sink, const char* data, size_t size) {
    if (block_.empty() && size >= kReadBlock) return pass(sink, std::string_view(data, size));
    block_.append(data, size);
    return block_.size() < kReadBlock || handOver(sink);
  }
  bool handOver(const DataSink& sink) {
    if (block_.empty() || stopped_) return !stopped_;
    bool ok = pass(sink, block_);
    block_.clear();
    return ok;
  }
  bool pass(const DataSink& sink, std::string_view data) {
    if (!sink(data)) stopped_ = true;
    return !stopped_;
  }

  bool count(size_t size) {
    total_ += size;
    if (limit_ != 0 && total_ > limit_) tooLarge_ = true;
    return !tooLarge_;
  }
  Status finish(bool ok) {
    if (tooLarge_) return bodyTooLargeError();
    if (!ok) return badBodyError().withMessage("request body read failed or was stopped");
    consumed_ = true;
    return okStatus();
  }

  httplib::Request& request_;
  const httplib::ContentReader& reader_;
  bool multipart_;
  std::size_t limit_;
  Connection* connection_;
  std::optional<std::uint64_t> length_;
  std::string boundary_;
  std::string block_;
  bool stopped_ = false;
  std::size_t total_ = 0;
  bool used_ = false;
  bool consumed_ = false;
  bool tooLarge_ = false;
};

void SocketBody::setReadDeadline(std::chrono::steady_clock::time_point deadline) {
  if (connection_ != nullptr) connection_->setDeadline(deadline);
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view target) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t mark = target.find('?');
  if (mark == std::string_view::npos) return out;
  std::string_view query = target.substr(mark + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    if (!item.empty()) {
      size_t eq = item.find('=');
      std::string_view key = item.substr(0, eq);
      std::string_view val =
          eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
      auto decodedKey = percentDecode(key, true);
      auto decodedVal = percentDecode(val, true);
      out.emplace_back(decodedKey ? *decodedKey : std::string(key),
                       decodedVal ? *decodedVal : std::string(val));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::string loadTlsFiles(SSL_CTX& context, const TlsFiles& files) {
  if (SSL_CTX_use_certificate_chain_file(&context, files.certificateFile.c_str()) != 1) {
    return "cannot load certificate " + files.certificateFile.string();
  }
  if (SSL_CTX_use_PrivateKey_file(&context, files.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return "cannot load private key " + files.keyFile.string();
  }
  if (SSL_CTX_check_private_key(&context) != 1) {
    return "private key does not match certificate " + files.certificateFile.string();
  }
  return {};
}

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::string loadTlsPem(SSL_CTX& context, const TlsPem& pem) {
  std::unique_ptr<BIO, BioFree> certs(
      BIO_new_mem_buf(pem.certificatePem.data(), static_cast<int>(pem.certificatePem.size())));
  if (!certs) return "cannot read certificate";
  std::unique_ptr<X509, X509Free> leaf(PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr));
  if (!leaf || SSL_CTX_use_certificate(&context, leaf.get()) != 1) return "cannot load certificate";
  while (true) {
    std::unique_ptr<X509, X509Free> extra(
        PEM_read_bio_X509(certs.get(), nullptr, nullptr, nullptr));
    if (!extra) break;
    if (SSL_CTX_add_extra_chain_cert(&context, extra.get()) != 1)
      return "cannot load certificate chain";
    extra.release();  // owned by the context now
  }
  ERR_clear_error();  // the loop ends on a "no start line" error
  std::unique_ptr<BIO, BioFree> keyBio(
      BIO_new_mem_buf(pem.privateKeyPem.data(), static_cast<int>(pem.privateKeyPem.size())));
  if (!keyBio) return "cannot read private key";
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!key || SSL_CTX_use_PrivateKey(&context, key.get()) != 1) return "cannot load private key";
  if (SSL_CTX_check_private_key(&context) != 1) return "private key does not match certificate";
  return {};
}

// The length of a body that arrives as it is sent (no transfer or content coding for httplib to
// undo), which may then be read past httplib.
std::optional<std::uint64_t> plainBodyLength(const httplib::Request& in) {
  if (in.has_header("Transfer-Encoding") || in.has_header("Content-Encoding") ||
      in.get_header_value_count("Content-Length") != 1)
    return std::nullopt;
  const std::string text = in.get_header_value("Content-Length");
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

// A multipart body's boundary as httplib reads Content-Type: all after "boundary=", its quotes
// taken off when they open and close that rest; "" when there is none.
std::string formBoundary(const httplib::Request& in) {
  const std::string type = in.get_header_value("Content-Type");
  const std::size_t at = type.find("boundary=");
  if (at == std::string::npos) return {};
  std::string boundary = type.substr(at + std::strlen("boundary="));
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  return boundary;
}

bool hasRequestBody(const httplib::Request& in) {
  if (in.has_header("Transfer-Encoding")) return true;
  std::string length = in.get_header_value("Content-Length");
  return !length.empty() && length != "0";
}

struct Listener {
  int socket = -1;
  int port = 0;
  std::string error;
};

Listener bindAndListen(int family, const sockaddr* address, socklen_t length, bool dualStack) {
  Listener out;
  int socket = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) {
    out.error = std::strerror(errno);
    return out;
  }
  int yes = 1;
  // SO_REUSEADDR only: SO_REUSEPORT would let a second server take a port already in use and
  // silently split its connections.
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  if (family == AF_INET6) {
    int v6Only = dualStack ? 0 : 1;
    ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof(v6Only));
  }
  if (::bind(socket, address, length) != 0 || ::listen(socket, SOMAXCONN) != 0) {
    out.error = std::strerror(errno);
    ::close(socket);
    return out;
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof(bound);
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &boundLength);
  std::string ignored;
  describeAddress(bound, ignored, out.port);
  out.socket = socket;
  return out;
}

// An empty host is every interface: one IPv6 socket that takes IPv4 as well, or IPv4 alone on a
// host without IPv6. "::" is every interface too.
Listener openListener(const std::string& host, int port) {
  if (host.empty() || host == "::") {
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_addr = in6addr_any;
    any6.sin6_port = htons(static_cast<std::uint16_t>(port));
    Listener both = bindAndListen(AF_INET6, reinterpret_cast<sockaddr*>(&any6), sizeof(any6), true);
    if (both.socket >= 0 || !host.empty()) return both;
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    any4.sin_port = htons(static_cast<std::uint16_t>(port));
    Listener v4 = bindAndListen(AF_INET, reinterpret_cast<sockaddr*>(&any4), sizeof(any4), false);
    if (v4.socket < 0) v4.error = both.error;
    return v4;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int failed = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0) {
    return Listener{-1, 0, ::gai_strerror(failed)};
  }
  Listener out{-1, 0, "no address"};
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    out = bindAndListen(entry->ai_family, entry->ai_addr, entry->ai_addrlen, false);
    if (out.socket >= 0) break;
  }
  ::freeaddrinfo(found);
  return out;
}

// How the event stage takes a request's body: a short one with a plain length is read in with the
// head, so the request runs without waiting; a chunked or long one, or one the client holds back
// until it hears 100 Continue, is read by the request itself.
struct BodyPlan {
  bool inline_ = true;
  std::size_t length = 0;
};

BodyPlan planBody(std::string_view head, std::size_t room) {
  BodyPlan plan;
  bool lengthSeen = false;
  std::size_t line = head.find('\n');
  while (line != std::string_view::npos && line + 1 < head.size()) {
    std::size_t start = line + 1;
    line = head.find('\n', start);
    std::string_view field =
        head.substr(start, line == std::string_view::npos ? head.npos : line - start);
    std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = field.substr(0, colon);
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    if (equalsIgnoreCase(name, "Transfer-Encoding") || equalsIgnoreCase(name, "Expect")) {
      plan.inline_ = false;
    } else if (equalsIgnoreCase(name, "Content-Length")) {
      std::size_t length = 0;
      auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (lengthSeen || failed != std::errc() || end != value.data() + value.size()) {
        plan.inline_ = false;  // httplib answers what it makes of it
      }
      lengthSeen = true;
      plan.length = length;
    }
  }
  if (plan.length > room) plan.inline_ = false;
  return plan;
}

}  // namespace

// The head of a request simple enough to be read and answered here rather than by httplib, whose
// parser reads a head one byte per call and whose writer formats through streams: a GET over
// HTTP/1.1 with no body, no ranges and no compression asked for, whose every line httplib would
// take as it stands (nothing it decodes, trims, drops or refuses). httplib still takes all else.
struct Server::QuickHead {
  std::string_view target;
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  bool close = false;    // "Connection: close", as httplib compares it
  std::size_t size = 0;  // the head's bytes, its blank line included
};

namespace {

constexpr std::size_t kQuickLine = 2048;  // well inside httplib's own line limits
constexpr std::size_t kQuickFields = 64;

bool tokenChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  return std::string_view("!#$&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool controlByte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

bool quickValue(std::string_view value) {
  if (value.empty() || value.front() == ' ' || value.front() == '\t' || value.back() == ' ' ||
      value.back() == '\t')
    return false;
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return c == '%' || (controlByte(c) && c != '\t'); });
}

// `head` runs through its blank line.
std::optional<Server::QuickHead> quickHead(std::string_view head) {
  constexpr std::string_view kStart = "GET ";
  constexpr std::string_view kVersion = " HTTP/1.1";
  std::size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string_view::npos || lineEnd > kQuickLine || !head.starts_with(kStart))
    return std::nullopt;
  std::string_view line = head.substr(0, lineEnd);
  if (!line.ends_with(kVersion)) return std::nullopt;
  Server::QuickHead out;
  out.size = head.size();
  std::string_view sent = line.substr(kStart.size(), line.size() - kStart.size() - kVersion.size());
  if (std::any_of(sent.begin(), sent.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return c == '%' || byte <= 0x20 || byte >= 0x7f;
      }))
    return std::nullopt;
  // httplib drops a fragment from the target before it reads the path and the query.
  out.target = sent.substr(0, sent.find('#'));
  if (out.target.empty() || out.target.front() != '/' ||
      std::count(out.target.begin(), out.target.end(), '?') > 1)
    return std::nullopt;
  bool connectionSeen = false;
  std::size_t at = lineEnd + 2;
  while (true) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos || end - at > kQuickLine) return std::nullopt;
    if (end == at) return at + 2 == head.size() ? std::optional(std::move(out)) : std::nullopt;
    std::string_view field = head.substr(at, end - at);
    at = end + 2;
    if (field.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    std::size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    std::string_view name = field.substr(0, colon);
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    if (!std::all_of(name.begin(), name.end(), tokenChar) || !quickValue(value) ||
        out.fields.size() == kQuickFields)
      return std::nullopt;
    for (std::string_view refused :
         {"Content-Length", "Transfer-Encoding", "Expect", "Range", "Accept-Encoding",
          "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
      if (equalsIgnoreCase(name, refused)) return std::nullopt;
    }
    if (equalsIgnoreCase(name, "Connection")) {
      if (connectionSeen) return std::nullopt;
      connectionSeen = true;
      out.close = value == "close";
    }
    out.fields.emplace_back(name, value);
  }
}

// httplib's order of header names: byte by byte, without regard to case.
bool headerNameLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](unsigned char left, unsigned char right) {
                                        return std::tolower(left) < std::tolower(right);
                                      });
}

// The reason phrases httplib writes.
std::string_view reasonPhrase(int status) {
  switch (status) {
  case 100: return "Continue";
  case 101: return "Switching Protocol";
  case 102: return "Processing";
  case 103: return "Early Hints";
  case 200: return "OK";
  case 201: return "Created";
  case 202: return "Accepted";
  case 203: return "Non-Authoritative Information";
  case 204: return "No Content";
  case 205: return "Reset Content";
  case 206: return "Partial Content";
  case 207: return "Multi-Status";
  case 208: return "Already Reported";
  case 226: return "IM Used";
  case 300: return "Multiple Choice";
  case 301: return "Moved Permanently";
  case 302: return "Found";
  case 303: return "See Other";
  case 304: return "Not Modified";
  case 305: return "Use Proxy";
  case 306: return "unused";
  case 307: return "Temporary Redirect";
  case 308: return "Permanent Redirect";
  case 400: return "Bad Request";
  case 401: return "Unauthorized";
  case 402: return "Payment Required";
  case 403: return "Forbidden";
  case 404: return "Not Found";
  case 405: return "Method Not Allowed";
  case 406: return "Not Acceptable";
  case 407: return "Proxy Authentication Required";
  case 408: return "Request Timeout";
  case 409: return "Conflict";
  case 410: return "Gone";
  case 411: return "Length Required";
  case 412: return "Precondition Failed";
  case 413: return "Payload Too Large";
  case 414: return "URI Too Long";
  case 415: return "Unsupported Media Type";
  case 416: return "Range Not Satisfiable";
  case 417: return "Expectation Failed";
  case 418: return "I'm a teapot";
  case 421: return "Misdirected Request";
  case 422: return "Unprocessable Entity";
  case 423: return "Locked";
  case 424: return "Failed Dependency";
  case 425: return "Too Early";
  case 426: return "Upgrade Required";
  case 428: return "Precondition Required";
  case 429: return "Too Many Requests";
  case 431: return "Request Header Fields Too Large";
  case 451: return "Unavailable For Legal Reasons";
  case 501: return "Not Implemented";
  case 502: return "Bad Gateway";
  case 503: return "Service Unavailable";
  case 504: return "Gateway Timeout";
  case 505: return "HTTP Version Not Supported";
  case 506: return "Variant Also Negotiates";
  case 507: return "Insufficient Storage";
  case 508: return "Loop Detected";
  case 510: return "Not Extended";
  case 511: return "Network Authentication Required";
  default: return "Internal Server Error";
  }
}

// A handler's answer that cannot go on the wire as it stands is mended the same way for both
// writers: a status outside 100-599 is a handler's bug, answered as a thrown handler is; a header
// with a control byte (a tab aside, in a value) would be cut at a NUL or split into two, so it is
// left out.
void mendAnswer(Response& response) {
  if (response.status < 100 || response.status > 599) {
    response = Response{};
    response.setText(500, "internal server error");
    return;
  }
  auto broken = [](const Headers::Entry& header) {
    return std::any_of(header.first.begin(), header.first.end(), controlByte) ||
           std::any_of(header.second.begin(), header.second.end(),
                       [](char c) { return controlByte(c) && c != '\t'; });
  };
  if (std::none_of(response.headers.begin(), response.headers.end(), broken)) return;
  Headers kept;
  for (const auto& header : response.headers) {
    if (!broken(header)) kept.add(header.first, header.second);
  }
  response.headers = std::move(kept);
}

// Event-set keys below the first connection's id.
constexpr std::uint64_t kListenerKey = 0;
constexpr std::uint64_t kTimerKey = 1;
constexpr std::uint64_t kWakeKey = 2;
constexpr int kAcceptBatch = 64;
// While every worker is in a request and none has ended for this long, one more is added: a
// handler that waits (on a peer, a lock, a slow client) never keeps other requests waiting.
constexpr auto kStuckAfter = std::chrono::milliseconds(10);
// A worker added for a busy moment leaves after this long without an event.
constexpr int kExtraWorkerLingerMs = 10'000;
// The timer is looked at within this even when its next deadline is later: the clock may be one
// that a test moves.
constexpr auto kTimerCheck = std::chrono::seconds(1);

}  // namespace

namespace {

// A request counted as running, for stop() to wait on.
struct RunningRequest {
  std::atomic<int>& inFlight;
  const std::atomic<bool>& stopping;
  std::mutex& mutex;
  std::condition_variable& changed;
  // Counted before stopping is read, and stop() sets stopping before it reads the count: one of
  // them sees the other, without a lock every request would take.
  RunningRequest(std::atomic<int>& count, const std::atomic<bool>& stop, std::mutex& lock,
                 std::condition_variable& wake)
      : inFlight(count), stopping(stop), mutex(lock), changed(wake) {
    inFlight.fetch_add(1);
  }
  ~RunningRequest() {
    if (inFlight.fetch_sub(1) == 1 && stopping) {
      std::lock_guard lock(mutex);
      changed.notify_all();
    }
  }
  RunningRequest(const RunningRequest&) = delete;
  RunningRequest& operator=(const RunningRequest&) = delete;
};

constexpr std::string_view kStoppingText = "server is stopping";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

}  // namespace

// httplib parses each request and writes its answer on our connection; the connections, their
// events and time limits are ours.
class Server::Engine : public httplib::Server {
 public:
  using httplib::Server::process_request;
  // httplib ends streamed answers early once its own listening socket is gone; it has none here.
  void markServing(int socket) { svr_sock_ = socket; }
};

struct Server::Link {
  enum class Phase { kHandshake, kIdle, kHead, kBody };

  std::unique_ptr<Connection> stream;
  Phase phase = Phase::kHead;
  TimePoint firstLimit = kNoDeadline;  // the handshake and the first request's first byte
  TimePoint headLimit = kNoDeadline;
  TimePoint requestLimit = kNoDeadline;
  std::size_t need = 0;  // head and body bytes, once the head is in
  std::size_t served = 0;
  bool inSet = false;  // added to the event set once; moved on from there
  // Waiting in the event set, its deadline, and cut by the timer: shared with the timer.
  std::mutex mutex;
  bool armed = false;
  bool expired = false;
  TimePoint deadline = kNoDeadline;
};

Server::Server(ServerOptions options)
    : options_(std::move(options)),
      clock_(options_.clock != nullptr ? *options_.clock : common::systemClock()) {}

Server::~Server() {
  if (started_) {
    if (!stopping_.exchange(true)) beginStop();
    shutIdle();
    while (true) {
      std::vector<std::pair<std::uint64_t, std::thread>> threads;
      {
        std::lock_guard lock(mutex_);
        threads.swap(workers_);
        finished_.clear();
      }
      if (threads.empty()) break;
      for (auto& [id, thread] : threads) thread.join();
    }
    if (monitor_.joinable()) monitor_.join();
    closeAll();
  }
  if (listenSocket_ >= 0) ::close(listenSocket_);
  if (timerFd_ >= 0) ::close(timerFd_);
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
}

std::size_t Server::openConnections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::string Server::baseUrl() const {
  const std::string& address = options_.address;
  std::string host = address.empty() || address == "::" || address == "0.0.0.0" ? "127.0.0.1"
                     : address.find(':') != std::string::npos ? "[" + address + "]"
                                                              : address;
  return fmt::format("{}://{}:{}", tls() ? "https" : "http", host, port_);
}

void Server::beginStop() {
  // A listening socket shut down refuses new connections at once.
  ::shutdown(listenSocket_, SHUT_RDWR);
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFd_, &one, sizeof(one));
  monitor_.request_stop();
  {
    std::lock_guard lock(monitorMutex_);
    monitorWanted_ = true;
  }
  monitorWake_.notify_all();
}

Status Server::start() {
  if (started_) return Error("server already started");
  std::string where = fmt::format("listen on {}:{}", options_.address, options_.port);
  if (tls()) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) return Error::wrap(where, Error("TLS set-up failed"));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // TLS 1.2 offers forward-secret AEAD suites only; TLS 1.3 keeps its own list.
    SSL_CTX_set_cipher_list(context, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                     "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                     "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305");
    SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                     SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Idle connections give their record buffers back; many may be open at once.
    SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_read_ahead(context, 1);
    std::string tlsError = options_.tls ? loadTlsFiles(*context, *options_.tls)
                                        : loadTlsPem(*context, *options_.tlsPem);
    if (!tlsError.empty()) {
      SSL_CTX_free(context);
      return Error::wrap(where, Error(tlsError));
    }
    tlsContext_ = context;
  }

  engine_ = std::make_unique<Engine>();
  std::size_t payloadCap = std::numeric_limits<std::size_t>::max();
  if (options_.maxStreamBytes != 0 && options_.maxBodyBytes != 0) {
    payloadCap = std::max(options_.maxStreamBytes, options_.maxBodyBytes);
  }
  engine_->set_payload_max_length(payloadCap);
  engine_->set_keep_alive_timeout(options_.idleTimeout.count());
  engine_->set_keep_alive_max_count(kRequestsPerConnection);
  if (!options_.alwaysHeaders.empty()) {
    httplib::Headers always;
    for (const auto& [name, value] : options_.alwaysHeaders) always.emplace(name, value);
    // httplib puts the first of each name on every answer.
    for (const auto& [name, value] : always) {
      if (defaultHeaders_.empty() || !equalsIgnoreCase(defaultHeaders_.back().first, name))
        defaultHeaders_.emplace_back(name, value);
    }
    engine_->set_default_headers(std::move(always));
  }
  keepAliveText_ =
      fmt::format("timeout={}, max={}", options_.idleTimeout.count(), kRequestsPerConnection);
  auto plain = [this](const httplib::Request& in, httplib::Response& out) {
    dispatch(in, out, nullptr);
  };
  auto streamed = [this](const httplib::Request& in, httplib::Response& out,
                         const httplib::ContentReader& reader) { dispatch(in, out, &reader); };
  engine_->Get(".*", plain);
  engine_->Options(".*", plain);
  engine_->Post(".*", streamed);
  engine_->Put(".*", streamed);
  engine_->Patch(".*", streamed);
  engine_->Delete(".*", streamed);
  // The request-line reader knows these two methods but has no handler table for them: they
  // reach the router too, which answers them like any other (404, 405, or a route that takes any
  // method).
  engine_->set_pre_routing_handler([this](const httplib::Request& in, httplib::Response& out) {
    if (in.method != "TRACE" && in.method != "CONNECT")
      return httplib::Server::HandlerResponse::Unhandled;
    dispatch(in, out, nullptr);
    return httplib::Server::HandlerResponse::Handled;
  });
  engine_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& out, std::exception_ptr) {
        out.status = 500;
        out.set_content("internal server error", "text/plain; charset=utf-8");
      });

  Listener listener = openListener(options_.address, options_.port);
  if (listener.socket < 0) return Error::wrap(where, Error(listener.error));
  auto fail = [&](int error) {
    ::close(listener.socket);
    for (int* fd : {&wakeFd_, &timerFd_, &epollFd_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    return Error::wrap(where, Error(std::strerror(error)));
  };
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) return fail(errno);
  timerFd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timerFd_ < 0) return fail(errno);
  epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (epollFd_ < 0) return fail(errno);
  // The wake stays readable once written, so every worker sees it; the others are taken by one
  // worker at a time and given back when it is done with them.
  struct Entry {
    int fd;
    std::uint64_t key;
    std::uint32_t events;
  };
  for (const Entry& entry :
       {Entry{wakeFd_, kWakeKey, EPOLLIN}, Entry{timerFd_, kTimerKey, EPOLLIN | EPOLLONESHOT},
        Entry{listener.socket, kListenerKey, EPOLLIN | EPOLLONESHOT}}) {
    epoll_event event{};
    event.events = entry.events;
    event.data.u64 = entry.key;
    if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, entry.fd, &event) != 0) return fail(errno);
  }
  listenSocket_ = listener.socket;
  port_ = listener.port;
  engine_->markServing(listenSocket_);
  // One worker per CPU this process may run on: more would only take turns on them.
  cpu_set_t cpus;
  std::size_t usable = ::sched_getaffinity(0, sizeof(cpus), &cpus) == 0
                           ? static_cast<std::size_t>(CPU_COUNT(&cpus))
                           : std::thread::hardware_concurrency();
  baseWorkers_ = options_.workers != 0 ? options_.workers : std::max<std::size_t>(2, usable);
  started_ = true;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < baseWorkers_; ++i) addWorker(false);
  }
  monitor_ = std::jthread([this](const std::stop_token& stop) { watchWorkers(stop); });
  return okStatus();
}

// Called with the mutex held.
void Server::addWorker(bool extra) {
  std::uint64_t id = nextId_++;
  free_.fetch_add(1);
  try {
    workers_.emplace_back(id, std::thread([this, id, extra] { work(id, extra); }));
  } catch (const std::system_error&) {
    free_.fetch_sub(1);  // no thread to spare: the others carry on
  }
}

void Server::reapFinished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    if (finished_.empty()) return;
    for (std::uint64_t id : finished_) {
      auto it = std::find_if(workers_.begin(), workers_.end(),
                             [id](const auto& entry) { return entry.first == id; });
      if (it == workers_.end()) continue;
      done.push_back(std::move(it->second));
      *it = std::move(workers_.back());
      workers_.pop_back();
    }
    finished_.clear();
  }
  for (std::thread& thread : done) thread.join();
}

// Leader and followers: every worker waits on the one event set, takes one event, and handles
// it; a connection taken this way is its own until it is armed again.
void Server::work(std::uint64_t id, bool extra) {
  while (!stopping_) {
    epoll_event event{};
    int ready = ::epoll_wait(epollFd_, &event, 1, extra ? kExtraWorkerLingerMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      if (!stopping_ && !failedReported_.exchange(true) && options_.onServingFailed)
        options_.onServingFailed();
      break;
    }
    if (ready == 0) {
      std::lock_guard lock(mutex_);
      if (workers_.size() - finished_.size() <= baseWorkers_) continue;
      finished_.push_back(id);
      free_.fetch_sub(1);
      changed_.notify_all();
      return;
    }
    if (stopping_ || event.data.u64 == kWakeKey) break;
    if (event.data.u64 == kListenerKey) {
      acceptSome();
      continue;
    }
    if (event.data.u64 == kTimerKey) {
      sweep();
      continue;
    }
    // Only the worker that took a link's event closes it, so the pointer stays good until then.
    Link* link = static_cast<Link*>(event.data.ptr);
    {
      std::lock_guard lock(link->mutex);
      if (!link->armed) continue;
      link->armed = false;
      link->deadline = kNoDeadline;
    }
    if (link->expired) {
      close(*link);
    } else {
      advance(*link);
    }
  }
  std::lock_guard lock(mutex_);
  finished_.push_back(id);
  free_.fetch_sub(1);
  changed_.notify_all();
}

void Server::acceptSome() {
  for (int taken = 0; taken < kAcceptBatch && !stopping_; ++taken) {
    int socket = ::accept4(listenSocket_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket < 0) {
      int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) break;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Out of descriptors or memory: give open connections a moment to end.
        pollfd wake{wakeFd_, POLLIN, 0};
        ::poll(&wake, 1, 50);
        break;
      }
      if (error == EBADF || error == EINVAL || error == ENOTSOCK) {
        if (!stopping_ && !failedReported_.exchange(true) && options_.onServingFailed)
          options_.onServingFailed();
        return;  // the listener stays out of the event set
      }
      continue;  // the peer went away before the accept, or a signal
    }
    TimePoint accepted = clock_.now();
    int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    SSL* ssl = nullptr;
    if (tlsContext_ != nullptr) {
      ssl = SSL_new(static_cast<SSL_CTX*>(tlsContext_));
      if (ssl == nullptr) {
        ::close(socket);
        continue;
      }
    }
    auto link = std::make_unique<Link>();
    link->stream = std::make_unique<Connection>(socket, ssl, options_, clock_, wakeFd_);
    link->phase = ssl != nullptr ? Link::Phase::kHandshake : Link::Phase::kHead;
    // A new connection's first request is timed from the accept, its handshake included.
    link->headLimit = after(accepted, options_.headerTimeout);
    link->firstLimit =
        link->headLimit != kNoDeadline ? link->headLimit : after(accepted, options_.readTimeout);
    link->requestLimit = after(accepted, options_.requestTimeout);
    Link* added = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (open_ < options_.maxConnections) {
        ++open_;
        added = link.get();
        links_.emplace(added, std::move(link));
      }
    }
    if (added == nullptr) continue;  // past the cap: closed as it goes
    arm(*added, EPOLLIN, std::min(added->firstLimit, added->requestLimit));
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = kListenerKey;
  if (!stopping_) ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, listenSocket_, &event);
}

void Server::arm(Link& link, std::uint32_t events, TimePoint deadline) {
  int operation = link.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  link.inSet = true;
  epoll_event event{};
  event.events = events | EPOLLONESHOT;
  event.data.ptr = &link;
  {
    // Held over the call: the worker that takes the event may close the socket at once, and
    // this lock is what orders that after this use of it.
    std::lock_guard lock(link.mutex);
    link.armed = true;
    link.deadline = deadline;
    ::epoll_ctl(epollFd_, operation, link.stream->socket(), &event);
  }
  if (deadline < timerDue_.load(std::memory_order_relaxed)) {
    std::lock_guard lock(mutex_);
    if (deadline < timerDue_.load()) scheduleTimer(clock_.now(), deadline);
  }
}

void Server::close(Link& link) {
  std::unique_ptr<Link> gone;
  {
    std::lock_guard lock(mutex_);
    auto found = links_.find(&link);
    if (found == links_.end()) return;
    gone = std::move(found->second);
    links_.erase(found);
    --open_;
  }
  changed_.notify_all();
}

// Called with the mutex held: sets the timer to `due`, looked at within a second.
void Server::scheduleTimer(TimePoint now, TimePoint due) {
  itimerspec spec{};
  if (due != kNoDeadline) {
    auto wait =
        std::clamp<common::Clock::Duration>(due - now, std::chrono::milliseconds(1), kTimerCheck);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    spec.it_value.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
    spec.it_value.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    timerDue_ = now + wait;
  } else {
    timerDue_ = kNoDeadline;
  }
  ::timerfd_settime(timerFd_, 0, &spec, nullptr);
}

// Connections past their deadline are shut: the worker that takes the event this raises closes
// them. Every waiting connection is looked at; there are a few thousand at most.
void Server::sweep() {
  std::uint64_t expirations = 0;
  [[maybe_unused]] ssize_t got = ::read(timerFd_, &expirations, sizeof(expirations));
  {
    std::lock_guard lock(mutex_);
    TimePoint now = clock_.now();
    TimePoint next = kNoDeadline;
    for (auto& [key, link] : links_) {
      std::lock_guard linkLock(link->mutex);
      if (!link->armed || link->expired || link->deadline == kNoDeadline) continue;
      if (link->deadline <= now) {
        link->expired = true;
        ::shutdown(link->stream->socket(), SHUT_RDWR);
      } else {
        next = std::min(next, link->deadline);
      }
    }
    scheduleTimer(now, next);
  }
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.u64 = kTimerKey;
  ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, timerFd_, &event);
}

// Moves a connection on with what it has sent: the handshake, the head, a short body, then the
// request; and on to the next request while bytes are buffered. Ends armed for more, or closed.
void Server::advance(Link& link) {
  Connection& stream = *link.stream;
  // A plain socket read short of the space asked for was emptied; no read is tried again.
  bool drained = false;
  while (true) {
    if (stopping_) {
      close(link);
      return;
    }
    std::uint32_t events = EPOLLIN;
    if (link.phase == Link::Phase::kHandshake) {
      Connection::Step step = stream.handshake(events);
      if (step == Connection::Step::kFailed) {
        close(link);
        return;
      }
      if (step == Connection::Step::kWait) {
        arm(link, events, std::min(link.firstLimit, link.requestLimit));
        return;
      }
      link.phase = Link::Phase::kHead;
      continue;
    }
    if (link.phase == Link::Phase::kIdle && stream.hasBytes()) {
      TimePoint start = clock_.now();
      link.headLimit = after(start, options_.headerTimeout);
      link.requestLimit = after(start, options_.requestTimeout);
      link.phase = Link::Phase::kHead;
    }
    if (link.phase == Link::Phase::kHead && stream.hasBytes()) {
      std::size_t headSize = 0;
      Connection::Head head = stream.scanHead(headSize);
      if (head == Connection::Head::kTooLarge) {
        stream.beginRequest(link.requestLimit);
        std::string answer = "HTTP/1.1 431 Request Header Fields Too Large\r\n";
        for (const auto& [name, value] : options_.alwaysHeaders)
          answer += fmt::format("{}: {}\r\n", name, value);
        answer += "Connection: close\r\nContent-Length: 0\r\n\r\n";
        stream.write(answer.data(), answer.size());
        stream.flush();
        close(link);
        return;
      }
      if (head == Connection::Head::kComplete) {
        std::string_view headText = stream.unread().substr(0, headSize);
        BodyPlan plan = planBody(headText, kReadBlock - headSize);
        std::optional<QuickHead> quick;
        if (options_.quickGets && plan.inline_ && plan.length == 0) quick = quickHead(headText);
        if (quick) {
          if (!runRequest(link, &*quick)) return;
          drained = !stream.hasBytes() && !stream.mayHoldMore();
          continue;
        }
        if (!plan.inline_) {
          if (!runRequest(link)) return;
          drained = !stream.hasBytes() && !stream.mayHoldMore();
          continue;
        }
        link.need = headSize + plan.length;
        link.phase = Link::Phase::kBody;
      }
    }
    if (link.phase == Link::Phase::kBody && stream.buffered() >= link.need) {
      if (!runRequest(link)) return;
      drained = !stream.hasBytes() && !stream.mayHoldMore();
      continue;
    }
    if (!drained) {
      std::size_t room = link.phase == Link::Phase::kBody ? link.need : kMaxHead;
      Connection::Pull pulled = stream.pull(room, events);
      if (pulled == Connection::Pull::kClosed) {
        close(link);
        return;
      }
      if (pulled != Connection::Pull::kWait) {
        drained = pulled == Connection::Pull::kDrained;
        continue;
      }
    }
    TimePoint readLimit = after(clock_.now(), options_.readTimeout);
    TimePoint deadline = link.phase == Link::Phase::kIdle
                             ? after(clock_.now(), options_.idleTimeout)
                         : link.phase == Link::Phase::kBody ? std::min(link.requestLimit, readLimit)
                         : link.served == 0 && !stream.hasBytes()
                             ? std::min(link.firstLimit, link.requestLimit)
                             : std::min({link.headLimit, link.requestLimit, readLimit});
    arm(link, events, deadline);
    return;
  }
}

// Runs the request whose head is buffered; false when the connection was closed.
bool Server::runRequest(Link& link, const QuickHead* quick) {
  Connection& stream = *link.stream;
  // The last free worker going into a request has the monitor watch for a stuck pool.
  if (free_.fetch_sub(1) == 1 && !stopping_ && monitorIdle_.load()) {
    {
      std::lock_guard lock(monitorMutex_);
      monitorWanted_ = true;
    }
    monitorWake_.notify_one();
  }
  struct Free {
    Server& server;
    ~Free() {
      server.ended_.fetch_add(1, std::memory_order_relaxed);
      server.free_.fetch_add(1);
    }
  } release{*this};

  stream.beginRequest(link.requestLimit);
  bool last = link.served + 1 == kRequestsPerConnection || stopping_;
  bool closed = false;
  currentConnection = &stream;
  bool answered = quick != nullptr ? serveQuick(stream, *quick, last, closed)
                                   : engine_->process_request(stream, last, closed, nullptr);
  currentConnection = nullptr;
  ++link.served;
  if (!stream.flush() || !answered) {
    close(link);
    return false;
  }
  if (closed || last || stream.mustClose() || !stream.dispatched()) {
    stream.finish();
    close(link);
    return false;
  }
  link.phase = Link::Phase::kIdle;
  link.need = 0;
  return true;
}

// Watches for a pool whose every worker is in a request that does not end, and adds one.
void Server::watchWorkers(const std::stop_token& stop) {
  std::uint64_t seen = ended_.load();
  while (!stopping_) {
    if (free_.load() != 0) {
      std::unique_lock lock(monitorMutex_);
      // Idle is said before free workers are counted again, and a worker going into a request
      // counts before it reads idle: one of the two sees the other.
      monitorIdle_ = true;
      monitorWake_.wait(lock, [this] { return monitorWanted_ || stopping_ || free_.load() == 0; });
      monitorWanted_ = false;
      monitorIdle_ = false;
      seen = ended_.load();
      continue;
    }
    clock_.sleepFor(kStuckAfter, stop);
    std::uint64_t now = ended_.load();
    if (free_.load() == 0 && now == seen && !stopping_) {
      reapFinished();
      std::lock_guard lock(mutex_);
      if (workers_.size() < options_.maxConnections + baseWorkers_) addWorker(true);
    }
    seen = now;
  }
}

// Connections waiting in the event set get an end of stream at once; they are closed when the
// workers are gone.
void Server::shutIdle() {
  std::lock_guard lock(mutex_);
  for (auto& [key, link] : links_) {
    std::lock_guard linkLock(link->mutex);
    if (link->armed) ::shutdown(link->stream->socket(), SHUT_RDWR);
  }
}

// Once no worker is left.
void Server::closeAll() {
  std::unordered_map<Link*, std::unique_ptr<Link>> gone;
  {
    std::lock_guard lock(mutex_);
    gone.swap(links_);
    open_ = 0;
  }
  gone.clear();
  changed_.notify_all();
}

Status Server::stop(std::chrono::milliseconds deadline) {
  if (!started_) return okStatus();
  auto end = std::chrono::steady_clock::now() + deadline;
  if (!stopping_.exchange(true)) beginStop();
  shutIdle();
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, end, [this] { return inFlight_ == 0; })) {
    return Error(fmt::format("stop: {} request(s) still running after {}ms", inFlight_.load(),
                             deadline.count()));
  }
  bool done =
      changed_.wait_until(lock, end, [this] { return workers_.size() == finished_.size(); });
  lock.unlock();
  if (done) {
    reapFinished();
    if (monitor_.joinable()) monitor_.join();
    closeAll();
    if (listenSocket_ >= 0) ::close(listenSocket_);  // refuses new connections from here on
    listenSocket_ = -1;
  }
  return okStatus();
}

// A plain GET read here: the handlers see what httplib would have given them, its four address
// headers included, in its order of header names.
bool Server::serveQuick(httplib::Stream& connection, const QuickHead& head, bool last,
                        bool& closed) {
  auto& stream = static_cast<Connection&>(connection);
  stream.markDispatched();
  Request request;
  request.method = "GET";
  request.target = std::string(head.target);
  request.path = request.target.substr(0, request.target.find('?'));
  request.query = parseQuery(request.target);
  stream.get_remote_ip_and_port(request.remoteAddress, request.remotePort);
  stream.get_local_ip_and_port(request.localAddress, request.localPort);
  request.maxBufferedBody = options_.maxBodyBytes;
  const std::string remotePort = std::to_string(request.remotePort);
  const std::string localPort = std::to_string(request.localPort);
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  fields.reserve(head.fields.size() + 4);
  fields.insert(fields.end(), head.fields.begin(), head.fields.end());
  fields.emplace_back("REMOTE_ADDR", request.remoteAddress);
  fields.emplace_back("REMOTE_PORT", remotePort);
  fields.emplace_back("LOCAL_ADDR", request.localAddress);
  fields.emplace_back("LOCAL_PORT", localPort);
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return headerNameLess(a.first, b.first); });
  for (const auto& [name, value] : fields)
    request.headers.add(std::string(name), std::string(value));
  stream.skip(head.size);  // the views above are not used past here
  closed = head.close;

  Response response;
  {
    RunningRequest running(inFlight_, stopping_, mutex_, changed_);
    if (stopping_) {
      stream.markClose();
      response.status = 503;
      response.headers.add("Connection", "close");
      response.setText(503, std::string(kStoppingText));
    } else {
      try {
        router_.handle(request, response);
      } catch (...) {
        response = Response{};
        response.setText(500, "internal server error");
      }
      mendAnswer(response);
      if (equalsIgnoreCase(response.headers.value("Connection"), "close")) stream.markClose();
    }
  }
  return writeQuick(stream, response, last || head.close);
}

// The answer as httplib writes it: its header order, the headers it adds, its body framing.
bool Server::writeQuick(httplib::Stream& connection, Response& response, bool close) {
  auto& stream = static_cast<Connection&>(connection);
  std::vector<std::pair<std::string_view, std::string_view>> fields(defaultHeaders_.begin(),
                                                                    defaultHeaders_.end());
  fields.reserve(fields.size() + response.headers.size() + 4);
  auto has = [&fields](std::string_view name) {
    return std::any_of(fields.begin(), fields.end(),
                       [name](const auto& field) { return equalsIgnoreCase(field.first, name); });
  };
  auto put = [&fields](std::string_view name, std::string_view value) {
    fields.emplace_back(name, value);
  };
  const bool streamed = static_cast<bool>(response.bodyWriter);
  const std::uint64_t streamLength = response.streamLength.value_or(0);
  std::string contentType;
  std::string length;
  if (streamed) {
    contentType = response.headers.value("Content-Type", "application/octet-stream");
    for (const auto& [name, value] : response.headers) {
      if (!equalsIgnoreCase(name, "Content-Type") && !equalsIgnoreCase(name, "Content-Length"))
        put(name, value);
    }
    put("Content-Type", contentType);
    if (streamLength > 0) {
      length = std::to_string(streamLength);
      put("Content-Length", length);
    } else if (!response.streamLength) {
      put("Transfer-Encoding", "chunked");
    }
  } else {
    for (const auto& [name, value] : response.headers) put(name, value);
    if (!response.body.empty()) {
      length = std::to_string(response.body.size());
      put("Content-Length", length);
    }
  }
  if (close) {
    put("Connection", "close");
  } else {
    put("Keep-Alive", keepAliveText_);
  }
  if (!has("Content-Type") && (!response.body.empty() || streamed))
    put("Content-Type", "text/plain");
  if (!has("Content-Length") && response.body.empty() && !streamed) put("Content-Length", "0");
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return headerNameLess(a.first, b.first); });

  std::string head =
      fmt::format("HTTP/1.1 {} {}\r\n", response.status, reasonPhrase(response.status));
  for (const auto& [name, value] : fields)
    head.append(name).append(": ").append(value).append("\r\n");
  head.append("\r\n");
  stream.write(head.data(), head.size());
  auto sendAll = [&stream](std::string_view bytes) {
    return bytes.empty() ||
           stream.write(bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  };
  if (!streamed) return sendAll(response.body);
  if (response.streamLength) {
    std::uint64_t sent = 0;
    bool ok = response.bodyWriter([&](std::string_view chunk) {
      sent += chunk.size();
      return sendAll(chunk);
    });
    // httplib asks for the missing rest, which the writer does not give twice; with no length at
    // all it asks for more until the writer says it is done, which it never does here.
    return ok && streamLength > 0 && sent >= streamLength;
  }
  bool ok = response.bodyWriter([&](std::string_view chunk) {
    if (chunk.empty()) return true;
    return sendAll(fmt::format("{:x}\r\n", chunk.size())) && sendAll(chunk) && sendAll("\r\n");
  });
  return ok && sendAll("0\r\n\r\n");
}

void Server::dispatch(const httplib::Request& in, httplib::Response& out,
                      const httplib::ContentReader* reader) {
  if (currentConnection != nullptr) currentConnection->markDispatched();
  RunningRequest running(inFlight_, stopping_, mutex_, changed_);
  if (stopping_) {
    if (currentConnection != nullptr) currentConnection->markClose();
    out.status = 503;
    out.set_header("Connection", "close");
    out.set_content(std::string(kStoppingText), std::string(kPlainText));
    return;
  }

  Request request;
  request.method = in.method;
  request.path = in.path;
  request.target = in.target;
  request.query = parseQuery(in.target);
  for (const auto& [name, value] : in.headers) request.headers.add(name, value);
  request.remoteAddress = in.remote_addr;
  request.remotePort = in.remote_port;
  request.localAddress = in.local_addr;
  request.localPort = in.local_port;
  request.maxBufferedBody = options_.maxBodyBytes;

  Response response;
  std::shared_ptr<SocketBody> body;
  // A request without Content-Length or Transfer-Encoding has an empty body, nothing to read.
  if (reader != nullptr && hasRequestBody(in)) {
    // The request is httplib's own, read-only here but for the body read's type (SocketBody).
    body = std::make_shared<SocketBody>(const_cast<httplib::Request&>(in), *reader,
                                        in.is_multipart_form_data(), options_.maxStreamBytes,
                                        currentConnection, plainBodyLength(in), formBoundary(in));
    request.bodySource = body;
  } else {
    request.body = in.body;
  }
  if (reader == nullptr && options_.maxBodyBytes != 0 &&
      request.body.size() > options_.maxBodyBytes) {
    response.setText(413, "request body too large");
  } else {
    router_.handle(request, response);
  }
  mendAnswer(response);
  // An unread body is still on the socket: the connection cannot carry another request.
  if (body && !body->consumed() && hasRequestBody(in)) {
    response.headers.set("Connection", "close");
    if (currentConnection != nullptr) currentConnection->markUnreadBody();
  }
  if (currentConnection != nullptr &&
      equalsIgnoreCase(response.headers.value("Connection"), "close"))
    currentConnection->markClose();

  // Byte ranges are the handlers' business (serveContent); httplib would otherwise cut any
  // buffered answer, error bodies included, to the requested range.
  const_cast<httplib::Request&>(in).ranges.clear();
  out.status = response.status;
  if (response.bodyWriter) {
    std::string contentType = response.headers.value("Content-Type", "application/octet-stream");
    response.headers.remove("Content-Type");
    response.headers.remove("Content-Length");
    for (const auto& [name, value] : response.headers) out.set_header(name, value);
    if (response.streamLength) {
      // httplib asks again while bytes are missing; the writer runs once, so a short body fails.
      out.set_content_provider(static_cast<size_t>(*response.streamLength), contentType,
                               [writer = std::move(response.bodyWriter),
                                called = false](size_t, size_t, httplib::DataSink& sink) mutable {
                                 if (called) return false;
                                 called = true;
                                 return writer([&sink](std::string_view chunk) {
                                   return sink.write(chunk.data(), chunk.size());
                                 });
                               });
      return;
    }
    out.set_chunked_content_provider(
        contentType, [writer = std::move(response.bodyWriter)](size_t, httplib::DataSink& sink) {
          bool ok = writer(
              [&sink](std::string_view chunk) { return sink.write(chunk.data(), chunk.size()); });
          if (ok) sink.done();
          return ok;
        });
    return;
  }
  for (const auto& [name, value] : response.headers) out.set_header(name, value);
  out.body = std::move(response.body);
}

}  // namespace common::http

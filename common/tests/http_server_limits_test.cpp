// The server's connection limits seen from raw sockets: slow and idle clients, clients that go
// away mid-body, and the cap on open connections; and form bodies taken apart alike whether they
// come with a length or in chunks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <openssl/bio.h>

#include "common/clock.hpp"
#include "common/crypto.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/temp_folder.hpp"
#include "common/test_certs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using common::http::Server;
using common::http::ServerOptions;

class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  bool send(std::string_view data) {
    return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  }
  // What arrives within `limit`, until `ending` (the answer's blank line) or the peer's close.
  std::string readHead(std::chrono::milliseconds limit, std::string_view ending = "\r\n\r\n") {
    std::string got;
    auto end = Clock::now() + limit;
    while (got.find(ending) == std::string::npos && waitReadable(end)) {
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True when the server closed the connection within `limit` (EOF or reset).
  bool closedWithin(std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (waitReadable(end)) {
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (n <= 0) return true;
    }
    return false;
  }
  bool waitReadable(Clock::time_point end) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(left)) > 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Counts finished uploads; the test waits for them.
struct Uploads {
  fs::path folder;
  std::mutex mutex;
  std::condition_variable changed;
  int finished = 0;
  bool waitFor(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return finished >= count; });
  }
};

std::unique_ptr<Server> startServer(ServerOptions options, Uploads* uploads = nullptr) {
  auto server = std::make_unique<Server>(std::move(options));
  server->router().get("/ok", [](auto&, auto& response) { response.setText(200, "ok"); });
  server->router().get("/empty", [](auto&, auto& response) { response.status = 204; });
  server->router().put(
      "/upload",
      [uploads](auto& request, auto& response) {
        common::Status saved = request.saveBodyTo(uploads->folder / "upload.bin");
        response.setText(saved.ok() ? 200 : 400, saved.ok() ? "saved" : saved.error().text());
        {
          std::lock_guard lock(uploads->mutex);
          ++uploads->finished;
        }
        uploads->changed.notify_all();
      },
      common::http::RouteOptions{true});
  common::Status started = server->start();
  EXPECT_TRUE(started.ok()) << started.error().text();
  return server;
}

constexpr std::string_view kGet = "GET /ok HTTP/1.1\r\nHost: test\r\n\r\n";

// A client on a connection of its own is answered at once, whatever the server holds open.
void expectAnsweredPromptly(common::http::Client& fresh, const Server& server) {
  auto began = Clock::now();
  auto answer = fresh.get(server.baseUrl() + "/ok");
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->body, "ok");
  EXPECT_LT(Clock::now() - began, 5s);
}

// A client sending its head a byte at a time is cut at the head limit, however busy it looks,
// while a prompt client on another connection is served in the meantime.
TEST(ServerLimits, SlowHeadIsCutAtTheHeadLimit) {
  ServerOptions options;
  options.headerTimeout = 300ms;
  options.readTimeout = 30s;  // each byte arrives well within the per-read limit
  auto server = startServer(options);

  // The server's limit runs from its accept, so the client's clock starts before its connect.
  auto began = Clock::now();
  Socket slow(server->port());
  ASSERT_TRUE(slow.connected());
  const std::string head = "GET /ok HTTP/1.1\r\nHost: test\r\nX-Padding: " + std::string(200, 'p');
  std::size_t sent = 0;
  bool cut = false;
  while (sent < head.size()) {
    if (!slow.send(head.substr(sent, 1))) {
      cut = true;
      break;
    }
    ++sent;
    if (slow.closedWithin(40ms)) {
      cut = true;
      break;
    }
    if (sent == 3) {
      Socket prompt(server->port());
      ASSERT_TRUE(prompt.send(kGet));
      EXPECT_NE(prompt.readHead(5s).find("HTTP/1.1 200"), std::string::npos);
    }
  }
  auto lasted = Clock::now() - began;
  EXPECT_TRUE(cut) << "the whole head went out a byte at a time";
  EXPECT_GE(lasted, 300ms);
  EXPECT_LT(lasted, 10s);
  EXPECT_LT(sent, head.size());
}

// Connections that hold still (a TLS server's half-opened handshakes and kept-alive connections
// after their answer) take no turn from a normal request.
TEST(ServerLimits, IdleConnectionsDoNotDelayARequest) {
  common::testing::TempFolder folder;
  auto certificates = common::writeTestCertificates(folder.path());
  ASSERT_TRUE(certificates.ok()) << certificates.error().text();
  ServerOptions options;
  options.tls = common::http::TlsFiles{certificates->certificateFile, certificates->keyFile};
  options.readTimeout = 60s;
  options.idleTimeout = 60s;
  auto server = startServer(options);

  common::http::ClientOptions clientOptions;
  clientOptions.caFile = certificates->caFile;
  clientOptions.connections = std::make_shared<common::http::ConnectionPool>();
  std::vector<std::unique_ptr<common::http::Client>> keptAlive;
  for (int i = 0; i < 20; ++i) {
    auto client = std::make_unique<common::http::Client>(clientOptions);
    clientOptions.connections = std::make_shared<common::http::ConnectionPool>();
    auto answer = client->get(server->baseUrl() + "/ok");
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    keptAlive.push_back(std::move(client));
  }
  std::vector<std::unique_ptr<Socket>> silent;
  for (int i = 0; i < 280; ++i) {
    silent.push_back(std::make_unique<Socket>(server->port()));
    ASSERT_TRUE(silent.back()->connected());
  }
  // Time the request against connections the server holds, not against its backlog of accepts
  // (a thread each, slow under the thread sanitizer on a loaded machine).
  for (auto until = Clock::now() + 120s; server->openConnections() < 300U && Clock::now() < until;)
    common::systemClock().sleepFor(10ms);
  ASSERT_GE(server->openConnections(), 300U);

  clientOptions.connections.reset();
  common::http::Client fresh(clientOptions);
  expectAnsweredPromptly(fresh, *server);
  EXPECT_GE(server->openConnections(), 300U);
}

// A client gone in the middle of its body leaves no partial file, and its handler has ended by
// the time the server stops.
TEST(ServerLimits, ClientGoneMidBodyLeavesNothingBehind) {
  common::testing::TempFolder folder;
  Uploads uploads;
  uploads.folder = folder.path();
  ServerOptions options;
  auto server = startServer(options, &uploads);
  {
    Socket client(server->port());
    ASSERT_TRUE(
        client.send("PUT /upload HTTP/1.1\r\nHost: test\r\nContent-Length: 1048576\r\n\r\n"));
    ASSERT_TRUE(client.send(std::string(std::size_t{300} * 1024, 'x')));
  }
  ASSERT_TRUE(uploads.waitFor(1)) << "the handler never ended";
  EXPECT_TRUE(fs::is_empty(folder.path()));
  ASSERT_TRUE(server->stop(10s).ok());
}

// One kept connection carries many requests, not a handful; a head past the size cap is refused
// with 431 and the connection closed.
TEST(ServerLimits, KeptConnectionServesManyRequestsAndAnOversizedHeadIsRefused) {
  auto server = startServer(ServerOptions{});
  Socket kept(server->port());
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(kept.send(kGet)) << "request " << i;
    std::string answer = kept.readHead(5s, "\r\n\r\nok");
    ASSERT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << "request " << i;
    ASSERT_EQ(answer.find("Connection: close"), std::string::npos) << "request " << i;
    ASSERT_EQ(answer.substr(answer.size() - 6), "\r\n\r\nok") << "request " << i;
  }

  Socket oversized(server->port());
  ASSERT_TRUE(oversized.send("GET /ok HTTP/1.1\r\nHost: test\r\nX-Big: " +
                             std::string(std::size_t{40} * 1024, 'b') + "\r\n\r\n"));
  EXPECT_NE(oversized.readHead(5s).find("HTTP/1.1 431"), std::string::npos);
  EXPECT_TRUE(oversized.closedWithin(5s));

  // A head the parser refuses is answered, and the connection is not read on from a guessed place.
  Socket malformed(server->port());
  ASSERT_TRUE(malformed.send("GET /ok HTTP/1.1\r\nHost: test\r\nX-Long: " +
                             std::string(std::size_t{9} * 1024, 'l') + "\r\n\r\n"));
  EXPECT_NE(malformed.readHead(5s).find("HTTP/1.1 400"), std::string::npos);
  EXPECT_TRUE(malformed.closedWithin(5s));
}

// Past the cap a new connection is closed at once; the open ones keep being served.
TEST(ServerLimits, ConnectionsPastTheCapAreRefused) {
  ServerOptions options;
  options.maxConnections = 3;
  options.idleTimeout = 60s;
  auto server = startServer(options);
  std::vector<std::unique_ptr<Socket>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Socket>(server->port()));
    ASSERT_TRUE(held.back()->send(kGet));
    ASSERT_NE(held.back()->readHead(5s).find("HTTP/1.1 200"), std::string::npos);
  }
  Socket extra(server->port());
  ASSERT_TRUE(extra.connected());  // the kernel completes the handshake before the accept
  EXPECT_TRUE(extra.closedWithin(5s));
  ASSERT_TRUE(held.front()->send(kGet));
  EXPECT_NE(held.front()->readHead(5s).find("HTTP/1.1 200"), std::string::npos)
      << "a kept-alive connection serves its next request";
}

// A short answer leaves as one TLS record, head and body together, on every request of a kept
// connection (a record each costs the client a read and both ends a send).
TEST(ServerLimits, AShortAnswerIsOneTlsRecord) {
  common::testing::TempFolder folder;
  auto certificates = common::writeTestCertificates(folder.path());
  ASSERT_TRUE(certificates.ok()) << certificates.error().text();
  ServerOptions options;
  options.tls = common::http::TlsFiles{certificates->certificateFile, certificates->keyFile};
  auto server = startServer(options);

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  Socket socket(server->port());
  ASSERT_TRUE(socket.connected());
  timeval limit{5, 0};  // a missing answer fails the read instead of hanging the test
  ASSERT_EQ(::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)), 0);
  std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
  SSL_set_fd(tls.get(), socket.fd());
  ASSERT_EQ(SSL_connect(tls.get()), 1);
  struct Case {
    const char* request;
    const char* ending;  // what the one read must end with
  };
  const Case cases[] = {
      {"GET /ok HTTP/1.1\r\nHost: test\r\n\r\n", "\r\n\r\nok"},
      {"GET /ok HTTP/1.1\r\nHost: test\r\n\r\n", "\r\n\r\nok"},
      {"GET /empty HTTP/1.1\r\nHost: test\r\n\r\n", "\r\n\r\n"},
      {"GET /missing HTTP/1.1\r\nHost: test\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    std::string_view request = c.request;
    ASSERT_EQ(SSL_write(tls.get(), request.data(), static_cast<int>(request.size())),
              static_cast<int>(request.size()));
    // One SSL_read returns the contents of one record at most.
    char buffer[16 * 1024];
    int got = SSL_read(tls.get(), buffer, sizeof(buffer));
    ASSERT_GT(got, 0) << c.request;
    std::string answer(buffer, static_cast<std::size_t>(got));
    std::size_t head = answer.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << c.request << answer;
    std::size_t bodySize = 0;
    if (std::size_t length = answer.find("Content-Length: "); length != std::string::npos)
      std::from_chars(answer.data() + length + 16, answer.data() + answer.size(), bodySize);
    EXPECT_EQ(answer.size(), head + 4 + bodySize) << c.request << ": " << answer;
    EXPECT_TRUE(answer.ends_with(c.ending)) << answer;
  }
}

// A client that waits for 100 Continue before its body gets it, though the server holds short
// writes back to join them with the next.
TEST(ServerLimits, AContinueLeavesBeforeTheBodyIsAwaited) {
  common::testing::TempFolder folder;
  Uploads uploads;
  uploads.folder = folder.path();
  auto server = startServer(ServerOptions{}, &uploads);
  Socket socket(server->port());
  ASSERT_TRUE(socket.send("PUT /upload HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\n"
                          "Expect: 100-continue\r\n\r\n"));
  EXPECT_EQ(socket.readHead(5s).substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(socket.send("hello"));
  std::string answer = socket.readHead(5s, "saved");
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 200") << answer;
  ASSERT_TRUE(uploads.waitFor(1));
}

// One worker waiting on the event set serves a new client past kept-alive connections, silent
// ones, and TLS clients stalled halfway through their handshake.
TEST(ServerLimits, OneWorkerServesANewClientPastIdleAndStalledConnections) {
  common::testing::TempFolder folder;
  auto certificates = common::writeTestCertificates(folder.path());
  ASSERT_TRUE(certificates.ok()) << certificates.error().text();
  ServerOptions options;
  options.tls = common::http::TlsFiles{certificates->certificateFile, certificates->keyFile};
  options.workers = 1;
  options.readTimeout = 60s;
  options.idleTimeout = 60s;
  auto server = startServer(options);

  common::http::ClientOptions clientOptions;
  clientOptions.caFile = certificates->caFile;
  std::vector<std::unique_ptr<common::http::Client>> keptAlive;
  for (int i = 0; i < 40; ++i) {
    clientOptions.connections = std::make_shared<common::http::ConnectionPool>();
    keptAlive.push_back(std::make_unique<common::http::Client>(clientOptions));
    auto answer = keptAlive.back()->get(server->baseUrl() + "/ok");
    ASSERT_TRUE(answer.ok()) << answer.error().text();
  }
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  std::vector<std::unique_ptr<Socket>> stalled;
  for (int i = 0; i < 20; ++i) {
    stalled.push_back(std::make_unique<Socket>(server->port()));
    ASSERT_TRUE(stalled.back()->connected());
    if (i % 2 == 0) continue;  // connected and silent
    // A hello made in memory goes out, and the server's answer to it is never read.
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(tls.get(), in, out);
    ASSERT_EQ(SSL_get_error(tls.get(), SSL_connect(tls.get())), SSL_ERROR_WANT_READ);
    char* hello = nullptr;
    long size = BIO_get_mem_data(out, &hello);
    ASSERT_GT(size, 0);
    ASSERT_TRUE(stalled.back()->send(std::string_view(hello, static_cast<std::size_t>(size))));
  }
  for (auto until = Clock::now() + 60s; server->openConnections() < 60U && Clock::now() < until;)
    common::systemClock().sleepFor(10ms);
  ASSERT_EQ(server->openConnections(), 60U);

  clientOptions.connections.reset();
  common::http::Client fresh(clientOptions);
  expectAnsweredPromptly(fresh, *server);
  auto again = keptAlive.front()->get(server->baseUrl() + "/ok");
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(server->openConnections(), 61U) << "the kept connection was used again";
}

// A handler that waits for another request does not keep that request out, though the server
// started with one worker: a worker going into a handler brings another while none is left.
TEST(ServerLimits, AWaitingHandlerDoesNotHoldTheLastWorker) {
  ServerOptions options;
  options.workers = 1;
  auto server = std::make_unique<Server>(options);
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  server->router().get("/hold", [&](auto&, auto& response) {
    std::unique_lock lock(mutex);
    bool done = changed.wait_for(lock, 10s, [&] { return released; });
    response.setText(200, done ? "released" : "timed out");
  });
  server->router().get("/release", [&](auto&, auto& response) {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
    response.setText(200, "ok");
  });
  ASSERT_TRUE(server->start().ok());
  Socket holder(server->port());
  ASSERT_TRUE(holder.send("GET /hold HTTP/1.1\r\nHost: test\r\n\r\n"));
  Socket releaser(server->port());
  ASSERT_TRUE(releaser.send("GET /release HTTP/1.1\r\nHost: test\r\n\r\n"));
  EXPECT_NE(releaser.readHead(5s, "\r\n\r\nok").find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(holder.readHead(15s, "released").find("released"), std::string::npos);
}

// Requests sent back to back on one connection, a short body and one just past a read block
// among them, are answered in order.
TEST(ServerLimits, PipelinedRequestsAreAnsweredInOrder) {
  common::testing::TempFolder folder;
  Uploads uploads;
  uploads.folder = folder.path();
  auto server = startServer(ServerOptions{}, &uploads);
  Socket socket(server->port());
  ASSERT_TRUE(socket.send("GET /ok HTTP/1.1\r\nHost: test\r\n\r\n"
                          "PUT /upload HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\n\r\nhello"
                          "PUT /upload HTTP/1.1\r\nHost: test\r\nContent-Length: 65537\r\n\r\n" +
                          std::string(65537, 'b') +
                          "GET /empty HTTP/1.1\r\nHost: test\r\n\r\n"
                          "GET /missing HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n"));
  std::string answers = socket.readHead(5s, "\r\n\r\nnot found");
  EXPECT_TRUE(socket.closedWithin(5s));
  std::vector<std::string> statuses;
  for (std::size_t at = answers.find("HTTP/1.1 "); at != std::string::npos;
       at = answers.find("HTTP/1.1 ", at + 1))
    statuses.push_back(answers.substr(at + 9, 3));
  EXPECT_EQ(statuses, (std::vector<std::string>{"200", "200", "200", "204", "404"})) << answers;
  EXPECT_EQ(fs::file_size(folder.path() / "upload.bin"), 65537U);
  EXPECT_NE(answers.find("\r\n\r\nsaved"), std::string::npos) << answers;
}

// The head, idle and whole-request limits are counted on the server's clock: moved past one, the
// connection is cut without a second of the host's time passing for it.
TEST(ServerLimits, LimitsRunOnTheServersClock) {
  struct Case {
    const char* name;
    std::string_view sent;  // before the clock moves
    bool answered;          // the sent bytes get an answer first
    std::chrono::seconds moved;
  };
  const Case cases[] = {
      {"head", "GET /ok HTTP/1.1\r\nHo", false, 11s},
      {"idle", kGet, true, 121s},
      {"body", "PUT /upload HTTP/1.1\r\nHost: test\r\nContent-Length: 10\r\n\r\nhalf", false, 121s},
  };
  common::testing::TempFolder folder;
  Uploads uploads;
  uploads.folder = folder.path();
  for (const Case& c : cases) {
    common::ManualClock clock;
    ServerOptions options;
    options.clock = &clock;
    options.headerTimeout = 10s;
    options.requestTimeout = 120s;
    options.idleTimeout = 120s;
    options.readTimeout = 0s;
    auto server = startServer(options, &uploads);
    Socket socket(server->port());
    ASSERT_TRUE(socket.send(c.sent)) << c.name;
    if (c.answered) {
      ASSERT_NE(socket.readHead(5s, "\r\n\r\nok").find("HTTP/1.1 200"), std::string::npos)
          << c.name;
    }
    // The server sets the limit just after its read or answer; a move made before that would
    // only carry the limit along, so the clock is moved again until the cut shows.
    bool cut = false;
    for (int move = 0; move < 5 && !cut; ++move) {
      clock.advance(c.moved);
      cut = socket.closedWithin(1500ms);
    }
    EXPECT_TRUE(cut) << c.name;
  }
}

// A form with a length is taken apart straight off the socket, one in chunks as httplib undoes
// the chunking: both give the parts, bytes and refusals httplib's own parser gave, for
// well-formed forms and odd ones alike, wherever the reader's 64 KiB blocks cut them.
TEST(ServerForms, LengthAndChunkedFormsAreTakenApartAlike) {
  Server server{ServerOptions{}};
  server.router().post(
      "/form",
      [](auto& request, auto& response) {
        std::string text;
        std::string content;
        auto close = [&] {
          if (!text.empty())
            text += std::to_string(content.size()) + "|" + common::sha256Hex(content) + "\n";
          content.clear();
        };
        common::Status read = request.readMultipart(
            [&](const common::http::FormPart& part) {
              close();
              text += part.name + "|" + part.filename + "|" + part.contentType + "|";
              return true;
            },
            [&](std::string_view chunk) {
              content.append(chunk);
              return true;
            });
        close();
        response.setText(read.ok() ? 200 : 400, read.ok() ? text : "refused");
      },
      common::http::RouteOptions{true});
  ASSERT_TRUE(server.start().ok());

  std::string big;  // near-boundaries on both sides of each 64 KiB edge
  for (std::size_t i = 0; big.size() < std::size_t{200} * 1024; ++i)
    big += (i % 97 == 0)   ? "\r\n--XyY"
           : (i % 89 == 0) ? "\r\n--Xy"
                           : "payload-" + std::to_string(i);
  const std::string part = "Content-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n";
  // Part bytes that put the body's offset 65536, a block edge, `from` bytes past the start of
  // what follows them: the closing boundary, or the next part's head.
  const std::size_t opened = std::string("--XyZ\r\n\r\n").size() + part.size();
  auto upTo = [&](std::size_t from) { return std::string(65536 - opened - from, 'e'); };
  const std::string note = "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n";
  struct Case {
    std::string name;
    std::string type;
    std::string body;
    std::string answer;  // the parts' name|filename|type|size|digest lines, or refused
    bool cut = false;    // the sender stops halfway through the body
  };
  auto parts = [](std::initializer_list<std::array<std::string, 4>> list) {
    std::string text;
    for (const auto& [name, filename, type, content] : list)
      text += fmt::format("{}|{}|{}|{}|{}\n", name, filename, type, content.size(),
                          common::sha256Hex(content));
    return "HTTP/1.1 200\r\n\r\n" + text;
  };
  const std::string refused = "HTTP/1.1 400\r\n\r\nrefused";
  const std::string form = "multipart/form-data; boundary=XyZ";
  const std::vector<Case> cases = {
      {"two parts", form,
       "--XyZ\r\n" + part +
           "Content-Type: application/octet-stream\r\n\r\nbytes\r\n--XyZ\r\n"
           "Content-Disposition: form-data; name=\"note\"\r\n\r\ntext\r\n--XyZ--\r\n",
       parts({{"f", "a.bin", "application/octet-stream", "bytes"}, {"note", "", "", "text"}})},
      {"preamble and epilogue", form, "ignored\r\n--XyZ\r\n" + part + "\r\nx\r\n--XyZ--\r\nafter",
       parts({{"f", "a.bin", "", "x"}})},
      {"quoted boundary", "multipart/form-data; boundary=\"XyZ\"",
       "--XyZ\r\n" + part + "\r\nx\r\n--XyZ--\r\n", parts({{"f", "a.bin", "", "x"}})},
      {"quoted boundary, then a parameter", "multipart/form-data; boundary=\"XyZ\"; charset=x",
       "--XyZ\r\n" + part + "\r\nx\r\n--XyZ--\r\n", refused},
      {"quotes kept when a parameter follows", "multipart/form-data; boundary=\"XyZ\"; charset=x",
       "--\"XyZ\"\r\n" + part + "\r\nx\r\n--\"XyZ\"--\r\n", refused},
      {"boundary, then a parameter", "multipart/form-data; boundary=XyZ; charset=x",
       "--XyZ\r\n" + part + "\r\nx\r\n--XyZ--\r\n", refused},
      {"quotes kept in the boundary", "multipart/form-data; boundary=\"XyZ\"",
       "--\"XyZ\"\r\n" + part + "\r\nx\r\n--\"XyZ\"--\r\n", refused},
      {"malformed disposition", form,
       "--XyZ\r\nContent-Disposition: attachment; name=\"n\"\r\n\r\nx\r\n--XyZ--\r\n",
       parts({{"", "", "", "x"}})},
      {"large part", form, "--XyZ\r\n" + part + "\r\n" + big + "\r\n--XyZ--\r\n",
       parts({{"f", "a.bin", "", big}})},
      {"empty part", form, "--XyZ\r\n" + part + "\r\n\r\n--XyZ--\r\n",
       parts({{"f", "a.bin", "", ""}})},
      {"header case and spacing", form,
       "--XyZ\r\ncontent-DISPOSITION:   form-data;  name=\"n\"\r\nCONTENT-TYPE: \t a/b \t\r\n\r\n"
       "x\r\n--XyZ--\r\n",
       parts({{"n", "", "a/b", "x"}})},
      {"extended file name", form,
       "--XyZ\r\nContent-Disposition: form-data; name=\"n\"; filename=\"a\"; "
       "filename*=UTF-8''%C3%A4\r\n\r\nx\r\n--XyZ--\r\n",
       parts({{"n", "a", "", "x"}})},
      {"unknown part header", form, "--XyZ\r\n" + part + "X-Other: 1\r\n\r\nx\r\n--XyZ--\r\n",
       parts({{"f", "a.bin", "", "x"}})},
      {"no closing boundary", form, "--XyZ\r\n" + part + "\r\nx\r\n--XyZ\r\n", refused},
      {"closing boundary without its line end", form, "--XyZ\r\n" + part + "\r\nx\r\n--XyZ--",
       refused},
      {"bare line ends", form, "--XyZ\n" + part + "\nx\n--XyZ--\n", refused},
      {"junk after a boundary", form, "--XyZ\r\n" + part + "\r\nx\r\n--XyZjunk\r\n", refused},
      {"part header past the line limit", form,
       "--XyZ\r\n" + part + "Content-Type: " + std::string(9000, 't') + "\r\n\r\nx\r\n--XyZ--\r\n",
       refused},
      {"a part ending at a block edge", form,
       "--XyZ\r\n" + part + "\r\n" + upTo(0) + "\r\n--XyZ--\r\n",
       parts({{"f", "a.bin", "", upTo(0)}})},
      {"a boundary across a block edge", form,
       "--XyZ\r\n" + part + "\r\n" + upTo(4) + "\r\n--XyZ--\r\n",
       parts({{"f", "a.bin", "", upTo(4)}})},
      {"a part head across a block edge", form,
       "--XyZ\r\n" + part + "\r\n" + upTo(30) + note + "text\r\n--XyZ--\r\n",
       parts({{"f", "a.bin", "", upTo(30)}, {"note", "", "", "text"}})},
      {"the sender stopping mid-part", form, "--XyZ\r\n" + part + "\r\n" + big + "\r\n--XyZ--\r\n",
       refused, true},
  };
  auto exchange = [&](const Case& c, bool chunked) {
    Socket socket(server.port());
    std::string head =
        "POST /form HTTP/1.1\r\nHost: test\r\nConnection: close\r\nContent-Type: " + c.type +
        "\r\n";
    std::string body = c.body;
    if (chunked) {
      head += "Transfer-Encoding: chunked\r\n";
      body = fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", c.body.size(), c.body);
    } else {
      head += "Content-Length: " + std::to_string(c.body.size()) + "\r\n";
    }
    if (c.cut) body.resize(body.size() / 2);
    EXPECT_TRUE(socket.send(head + "\r\n" + body));
    if (c.cut) ::shutdown(socket.fd(), SHUT_WR);
    std::string answer = socket.readHead(10s, "\r\n\r\n-never-");
    std::size_t blank = answer.find("\r\n\r\n");
    return answer.substr(0, 12) + (blank == std::string::npos ? "" : answer.substr(blank));
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exchange(c, false), c.answer) << c.name;
    EXPECT_EQ(exchange(c, true), c.answer) << c.name << ", chunked";
  }
}

}  // namespace

/*
 * Runs the HTTP client against the HTTP server in one process over loopback and checks what each
 * side reports. The fixture writes certificates, registers its routes and then starts a TLS
 * server, and the tests call it through a helper that fills in the trusted CA and the time limits.
 * Handlers answer with echoes, sizes or digests, so a test can compare what arrived with what was
 * sent. Two gates join test and handler threads: one tells that a handler has begun, the other
 * holds it until the test lets it go.
 */
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/temp_folder.hpp"
#include "common/test_certs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using common::Error;
using common::http::Client;
using common::http::ClientOptions;
using common::http::ClientRequest;
using common::http::isInvalidRequest;
using common::http::Request;
using common::http::Response;
using common::http::Server;
using common::http::ServerOptions;
using common::http::TransportError;
using common::http::TransportErrorKind;

// Counts signals from handler threads; the test waits for the n-th.
class Gate {
 public:
  // The count only grows, so a gate once opened stays open: handlers that reach it later pass
  // without waiting.
  void open() {
    {
      std::lock_guard lock(mutex_);
      ++count_;
    }
    // Wakes every waiter, since they may wait for different counts and each has to check its own.
    changed_.notify_all();
  }
  // Returns false when the limit passes first. The count covers the whole life of the gate, so a
  // test that has already seen one handler enter must ask for 2 to notice the next. A signal given
  // before the wait is not lost, because the predicate is checked first.
  bool waitFor(std::chrono::milliseconds limit, int count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this, count] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// An error without a transport payload gives kOther, so a test that expects a certain kind fails
// on it instead of dereferencing null.
TransportErrorKind kindOf(const common::Error& error) {
  const TransportError* payload = error.as<TransportError>();
  return payload ? payload->kind : TransportErrorKind::kOther;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the same text for the same size, so both ends can be compared by digest. The term i / 251
// shifts the letters by one every 251 bytes, which keeps the text from repeating every 26: byte
// 251 is (1757 + 1) % 26 = 16, 'q', where the plain pattern would give 'p'.
std::string patterned(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return out;
}

// GoogleTest builds a new fixture for each test, so each one has its own server, folder and
// certificates, and its gates start at zero.
class HttpLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    auto certificates = common::writeTestCertificates(folder_);
    ASSERT_TRUE(certificates.ok()) << certificates.error().text();
    certificates_ = *certificates;

    ServerOptions options;
    options.tls = common::http::TlsFiles{certificates_.certificateFile, certificates_.keyFile};
    // The cap lies between the bodies the tests send to buffered routes: the 40 KiB form part
    // fits, the 65 KiB post is refused. Routes registered with streamBody take bodies of several
    // MiB in spite of it.
    options.maxBodyBytes = 64 * 1024;
    server_ = std::make_unique<Server>(options);
    registerRoutes(server_->router());
    common::Status started = server_->start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    ASSERT_NE(server_->port(), 0);
  }

  // Opening the gate first lets a handler still held in /stall or /slow-body end now instead of
  // after its 10 s. The server is then destroyed by hand because its handlers point to the gates
  // and big_, which are declared after server_ and would otherwise be destroyed before it.
  void TearDown() override {
    release_.open();
    server_.reset();
  }

  void registerRoutes(common::http::Router& router) {
    // The handlers keep plain pointers to fixture members, which holds only as long as the server
    // goes before those members do. The folder path is captured by value.
    Gate* entered = &entered_;
    Gate* release = &release_;
    std::string* big = &big_;
    fs::path folder = folder_;

    router.route("GET", "/echo/{name}", [](Request& request, Response& response) {
      // Two spellings of one name, both added: the client must see two values under a name that
      // ignores case, not one that replaced the other.
      response.headers.add("Set-Cookie", "a=1");
      response.headers.add("set-cookie", "b=2");
      // Shows what the server saw as "header|query". A missing header leaves its side empty and a
      // missing q gives "-", so a request with neither answers "|-".
      response.headers.set("X-Seen",
                           request.header("x-test") + "|" + request.queryParam("q").value_or("-"));
      response.setText(200, request.method + " " + request.pathParam("name"));
    });
    router.post("/echo", [](Request& request, Response& response) {
      // A body that was not sent as JSON is answered with "{}", so getting the body back also
      // shows that the content type arrived.
      response.setJson(201, request.isJson() ? request.body : std::string("{}"));
    });
    router.get("/big", [big](Request&, Response& response) {
      response.setText(200, *big, "application/octet-stream");
    });
    router.put("/upload/{name}",
               [folder](Request& request, Response& response) {
                 // The prefix keeps the received copy apart from the file being sent: the upload
                 // test reads image.bin from this same folder, and without the prefix the handler
                 // would write over it during the transfer.
                 fs::path target = folder / ("received-" + request.pathParam("name"));
                 common::Status saved = request.saveBodyTo(target);
                 if (!saved.ok()) {
                   response.setText(400, saved.error().text());
                   return;
                 }
                 // The digest is taken from the file read back from disk, so it covers what was
                 // saved and not just what came in.
                 response.setText(200, common::sha256Hex(readFile(target)));
               },
               {.streamBody = true});
    router.post("/form", [](Request& request, Response& response) {
      std::string text;
      for (const auto& part : request.parts) {
        // One line per part: name, filename, content type, size and digest. A part "meta" with the
        // value "v" and nothing else gives "meta|||1|" and the digest.
        text += part.name + "|" + part.filename + "|" + part.contentType + "|" +
                std::to_string(part.content.size()) + "|" + common::sha256Hex(part.content) + "\n";
      }
      response.setText(200, text);
    });
    // The body as blocks handed over: their sizes' largest, then the digest of their bytes.
    router.post("/blocks",
                [](Request& request, Response& response) {
                  std::string bytes;
                  std::size_t largest = 0;
                  common::Status status =
                      request.readBodyBlocks([&](common::http::BodyBlock& block) {
                        largest = std::max(largest, block.size);
                        bytes.append(block.view());
                        return true;
                      });
                  response.setText(status.ok() ? 200 : 400,
                                   std::to_string(largest) + " " + common::sha256Hex(bytes));
                },
                {.streamBody = true});
    router.post("/form-stream",
                [](Request& request, Response& response) {
                  std::string text;
                  size_t bytes = 0;
                  // The first callback starts a part and the second counts its bytes, so a part's
                  // size is known only when the next one begins or the body ends. For a 14-byte
                  // "meta" and a 2 MiB "file" the text grows from "meta:" to "meta:14\nfile:", and
                  // the last size is added after the call.
                  common::Status status = request.readMultipart(
                      [&text, &bytes](const common::http::FormPart& part) {
                        if (!text.empty()) text += std::to_string(bytes) + "\n";
                        text += part.name + ":";
                        bytes = 0;
                        return true;
                      },
                      [&bytes](std::string_view chunk) {
                        bytes += chunk.size();
                        return true;
                      });
                  response.setText(status.ok() ? 200 : 400, text + std::to_string(bytes) + "\n");
                },
                {.streamBody = true});
    router.get("/stall", [entered, release](Request&, Response& response) {
      // Signals before it waits, so a test that sees the count knows the handler is running. The
      // 10 s limit ends the handler even if no test opens the gate.
      entered->open();
      release->waitFor(10s);
      response.setText(200, "finally");
    });
    router.get("/slow-body", [release](Request&, Response& response) {
      response.setStream(200, "application/json", [release](const common::http::DataSink& sink) {
        // The status, the headers and half of the JSON go out before the stall, so a client that
        // times out here has already received a 200. The closing half follows once the gate opens
        // or 10 s have passed.
        if (!sink(R"({"half":)")) return false;
        release->waitFor(10s);
        return sink("1}");
      });
    });
    router.get("/redirect/same", [](Request&, Response& response) {
      response.status = 302;
      response.headers.set("Location", "/echo/moved");
    });
    router.post("/redirect/see-other", [](Request&, Response& response) {
      response.status = 303;
      response.headers.set("Location", "/echo/after-post");
    });
    router.get("/redirect/elsewhere", [](Request& request, Response& response) {
      response.status = 302;
      // Same scheme but another host and port, hence another origin than the test server.
      response.headers.set("Location", "https://localhost:1/echo/x?from=" + request.path);
    });
    router.get("/throws", [](Request&, Response&) { throw std::runtime_error("handler bug"); });
  }

  // Fills in only what a test left open: a caFile already set is kept, and a timeout of 0ms counts
  // as not set and becomes 20 s, which leaves room for a handler held for 10 s. The connect
  // timeout is overwritten in any case. Each call builds a new Client, so tests about kept
  // connections hold on to one or pass a pool.
  Client client(ClientOptions options = {}) const {
    if (options.caFile.empty()) options.caFile = certificates_.caFile;
    options.connectTimeout = 5s;
    if (options.timeout == 0ms) options.timeout = 20s;
    return Client(options);
  }
  std::string url(std::string_view path) const { return server_->baseUrl() + std::string(path); }

  // Must stay above folder_, which is initialized from it; members are initialized in the order of
  // their declaration.
  common::testing::TempFolder temp_{"http-test"};
  const fs::path folder_ = temp_.path();
  common::TestCertificateFiles certificates_;
  std::unique_ptr<Server> server_;
  Gate entered_;
  Gate release_;
  // 3,145,745 bytes: above the 1 MiB client cap set in the download test, and not a multiple of a
  // usual block size, so a short last block is part of the transfer.
  std::string big_ = patterned(3 * 1024 * 1024 + 17);
};

TEST_F(HttpLoopback, GetAndPostCarryHeadersQueryAndBody) {
  // The escapes must be decoded after the URL is split: %26 becomes an '&' inside the value of q,
  // giving "x&y", and does not start a second parameter.
  auto response = client().get(url("/echo/fw%20a?q=x%26y"), {{"X-Test", "hello"}});
  ASSERT_TRUE(response.ok()) << response.error().text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "GET fw a");
  EXPECT_EQ(response->headers.value("x-seen"), "hello|x&y");
  EXPECT_EQ(response->headers.getAll("SET-COOKIE"), (std::vector<std::string_view>{"a=1", "b=2"}));
  EXPECT_EQ(response->peerCertificate, certificates_.server.certificateDer);

  response = client().post(url("/echo"), R"({"a":[1,2]})", "application/json");
  ASSERT_TRUE(response.ok()) << response.error().text();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, R"({"a":[1,2]})");
  EXPECT_EQ(response->headers.value("content-type"), "application/json; charset=utf-8");

  // Error statuses are answers, not failures.
  for (const auto& [method, path, status] : std::vector<std::tuple<std::string, std::string, long>>{
           {"GET", "/nowhere", 404}, {"DELETE", "/echo", 405}, {"GET", "/throws", 500}}) {
    // /echo exists for POST only, so DELETE gets 405 and not 404, while the exception thrown by
    // the handler becomes a 500 that still reaches the client as an answer.
    ClientRequest request;
    request.method = method;
    request.url = url(path);
    auto answered = client().send(request);
    ASSERT_TRUE(answered.ok()) << answered.error().text();
    EXPECT_EQ(answered->status, status) << path;
  }
}

// Exchanges through a pool reuse one curl handle: nothing of one exchange may leak into the next,
// and the trust of one exchange must not carry over to another with a different CA.
TEST_F(HttpLoopback, PooledExchangesStartCleanAndKeepTheirOwnTrust) {
  using Reuse = common::http::ConnectionPool::Reuse;
  // The HEAD answer ends its connection, so a kept one serves the POST and GET before it.
  for (auto [reuse, connects] :
       {std::pair{Reuse::kConnections, 2L}, std::pair{Reuse::kTlsStateOnly, 4L}}) {
    ClientOptions pooled;
    // The options hold the pool by shared_ptr, so the separate clients built from copies of them
    // below all use this one pool.
    pooled.connections = std::make_shared<common::http::ConnectionPool>(reuse);
    auto posted = client(pooled).post(url("/echo"), R"({"a":1})", "application/json");
    ASSERT_TRUE(posted.ok()) << posted.error().text();
    EXPECT_EQ(posted->body, R"({"a":1})");
    auto got = client(pooled).get(url("/echo/x"), {{"X-Test", "second"}});
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->body, "GET x");
    EXPECT_EQ(got->headers.value("x-seen"), "second|-");
    EXPECT_EQ(got->peerCertificate, certificates_.server.certificateDer);
    // After a HEAD the shared handle must go back to reading bodies and must drop the earlier
    // X-Test header; the GET of /echo/z checks both, with its body and with "|-".
    ClientRequest head;
    head.method = "HEAD";
    head.url = url("/echo/y");
    auto headed = client(pooled).send(head);
    ASSERT_TRUE(headed.ok()) << headed.error().text();
    EXPECT_EQ(headed->body, "");
    got = client(pooled).get(url("/echo/z"));
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->body, "GET z");
    EXPECT_EQ(got->headers.value("x-seen"), "|-");
    // With kConnections, POST, GET and HEAD share the first connection and the last GET opens the
    // second. With kTlsStateOnly each of the four exchanges connects anew.
    EXPECT_EQ(pooled.connections->connectsMade(), connects);

    fs::path otherFolder = folder_ / "other";
    // The loop runs twice over the same path, so the certificates of the first round are removed
    // before new ones are written.
    fs::remove_all(otherFolder);
    fs::create_directories(otherFolder);
    auto other = common::writeTestCertificates(otherFolder);
    ASSERT_TRUE(other.ok());
    // A copy of the pooled options, so it shares the pool that has just served exchanges under the
    // right CA. The call must still fail on its own CA.
    ClientOptions wrongCa = pooled;
    wrongCa.caFile = other->caFile;
    auto refused = client(wrongCa).get(url("/echo/x"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(kindOf(refused.error()), TransportErrorKind::kTls) << refused.error().text();
    ClientOptions insecure = wrongCa;
    insecure.insecureSkipVerify = true;
    EXPECT_TRUE(client(insecure).get(url("/echo/x")).ok());
    // The same options are tried again after an exchange without verification succeeded through
    // the pool: that success must not let a verifying client in.
    EXPECT_FALSE(client(wrongCa).get(url("/echo/x")).ok());
  }
}

TEST_F(HttpLoopback, StreamsUploadsAndDownloadsThroughFiles) {
  fs::path source = folder_ / "image.bin";
  std::string payload = patterned(5 * 1024 * 1024 + 3);  // far over the buffered cap
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the upload reads it.
  std::ofstream(source, std::ios::binary) << payload;

  ClientRequest upload;
  upload.method = "PUT";
  upload.url = url("/upload/image.bin");
  upload.bodyFile = source;
  auto uploaded = client().send(upload);
  ASSERT_TRUE(uploaded.ok()) << uploaded.error().text();
  EXPECT_EQ(uploaded->status, 200);
  EXPECT_EQ(uploaded->body, common::sha256Hex(payload));

  ClientRequest download;
  download.url = url("/big");
  download.downloadTo = folder_ / "big.bin";
  auto downloaded = client().send(download);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().text();
  // With downloadTo set the bytes go to the file and the body stays empty.
  EXPECT_TRUE(downloaded->body.empty());
  EXPECT_EQ(readFile(download.downloadTo), big_);

  // A buffered route refuses a body over the cap; the in-memory client cap refuses a big answer.
  auto refused = client().post(url("/echo"), std::string(65 * 1024, 'x'), "application/json");
  // 65 KiB is 1 KiB over the server's cap. The refusal comes back as a 413 answer, whereas the
  // client's own cap below ends the call with an error.
  ASSERT_TRUE(refused.ok()) << refused.error().text();
  EXPECT_EQ(refused->status, 413);
  ClientOptions capped;
  capped.maxBodyBytes = 1024 * 1024;
  auto tooBig = client(capped).get(url("/big"));
  ASSERT_FALSE(tooBig.ok());
  EXPECT_EQ(kindOf(tooBig.error()), TransportErrorKind::kTooLarge);

  ClientRequest missingFile = upload;
  // The path does not exist, so there is nothing to send: the kind blames the request, not the
  // network.
  missingFile.bodyFile = folder_ / "absent.bin";
  auto failed = client().send(missingFile);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(kindOf(failed.error()), TransportErrorKind::kInvalidRequest);
  EXPECT_TRUE(isInvalidRequest(failed.error()));
  EXPECT_FALSE(isInvalidRequest(tooBig.error()));
  EXPECT_FALSE(isInvalidRequest(Error("invalid request")));  // the payload decides, not the text
}

TEST_F(HttpLoopback, MultipartBodiesStreamFromDisk) {
  fs::path file = folder_ / "bundle.zip";
  std::string payload = patterned(2 * 1024 * 1024);
  std::ofstream(file, std::ios::binary) << payload;
  // Stays under the server's 64 KiB cap, since /form buffers the whole body, unlike /form-stream.
  std::string small = patterned(40 * 1024);
  std::ofstream(folder_ / "small.bin", std::ios::binary) << small;

  ClientRequest request;
  request.method = "POST";
  request.url = url("/form-stream");
  // The values stand for name, inline content, file, filename and content type. A part carries
  // either content or a file.
  request.multipart = {{"meta", R"({"force":true})", {}, {}, "application/json"},
                       {"file", {}, file, "upload.zip", "application/zip"}};
  auto streamed = client().send(request);
  ASSERT_TRUE(streamed.ok()) << streamed.error().text();
  EXPECT_EQ(streamed->body, "meta:14\nfile:" + std::to_string(payload.size()) + "\n");

  request.url = url("/form");
  // The file part gives no filename here, and the answer shows that the name on disk, small.bin,
  // is sent in its place.
  request.multipart = {{"meta", "v", {}, {}, {}},
                       {"file", {}, folder_ / "small.bin", {}, "application/octet-stream"}};
  auto buffered = client().send(request);
  ASSERT_TRUE(buffered.ok()) << buffered.error().text();
  EXPECT_EQ(buffered->body,
            "meta|||1|" + common::sha256Hex("v") + "\nfile|small.bin|application/octet-stream|" +
                std::to_string(small.size()) + "|" + common::sha256Hex(small) + "\n");
}

// A body read as handed-over blocks arrives whole in blocks of at most 64 KiB, and the
// connection then carries the next request.
TEST_F(HttpLoopback, BodyBlocksArriveWholeAndLeaveTheConnectionInPlace) {
  // One client serves all the sizes, so bytes left unread from one body would disturb the request
  // after it.
  Client reused = client();
  for (std::size_t size :
       {std::size_t{1}, std::size_t{65536}, std::size_t{65537}, std::size_t{3 * 1024 * 1024 + 5}}) {
    // The sizes sit around the block limit: one byte, exactly one block, one byte more, which
    // needs a second block, and many blocks with a short last one.
    SCOPED_TRACE(size);
    const std::string payload = patterned(size);
    auto answer = reused.post(url("/blocks"), payload, "application/octet-stream");
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    EXPECT_EQ(answer->status, 200);
    // The answer is the largest block size, a space and the digest, so the first space separates
    // the two.
    const std::size_t space = answer->body.find(' ');
    ASSERT_NE(space, std::string::npos) << answer->body;
    std::size_t largest = 0;
    ASSERT_EQ(std::from_chars(answer->body.data(), answer->body.data() + space, largest).ec,
              std::errc{})
        << answer->body;
    // No block can be larger than the body either: for size 1 the bound is 1, not 65536.
    EXPECT_LE(largest, std::min<std::size_t>(size, 65536));
    EXPECT_EQ(answer->body.substr(space + 1), common::sha256Hex(payload));
  }
}

TEST_F(HttpLoopback, CertificateVerificationAndItsExplicitOptOut) {
  fs::path otherFolder = folder_ / "other";
  fs::create_directories(otherFolder);
  auto other = common::writeTestCertificates(otherFolder);
  ASSERT_TRUE(other.ok());

  ClientOptions wrongCa;
  wrongCa.caFile = other->caFile;
  auto refused = client(wrongCa).get(url("/echo/x"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(kindOf(refused.error()), TransportErrorKind::kTls) << refused.error().text();

  // A certificate for another name is refused even under the right CA.
  ServerOptions misnamed;
  misnamed.address = "127.0.0.2";  // not among the certificate's names
  misnamed.tls = common::http::TlsFiles{certificates_.certificateFile, certificates_.keyFile};
  // A second server with the same certificate on another loopback address, so the name is the only
  // thing that differs from the calls that succeed.
  Server second(misnamed);
  ASSERT_TRUE(second.start().ok());
  auto wrongName = client().get(second.baseUrl() + "/");
  ASSERT_FALSE(wrongName.ok());
  EXPECT_EQ(kindOf(wrongName.error()), TransportErrorKind::kTls) << wrongName.error().text();

  ClientOptions insecure;
  insecure.caFile = other->caFile;
  insecure.insecureSkipVerify = true;
  auto accepted = client(insecure).get(url("/echo/x"));
  ASSERT_TRUE(accepted.ok()) << accepted.error().text();
  // Skipping verification does not skip the report: the caller still gets the certificate the
  // server presented.
  EXPECT_EQ(accepted->peerCertificate, certificates_.server.certificateDer);

  // Speaking plain HTTP to the TLS port gets no HTTP answer.
  auto plain = client().get("http://127.0.0.1:" + std::to_string(server_->port()) + "/echo/x");
  // The TCP connection itself succeeds, so the kind is kNetwork and not kConnect.
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(kindOf(plain.error()), TransportErrorKind::kNetwork) << plain.error().text();
}

TEST_F(HttpLoopback, TimeOutsAndCancellation) {
  ClientOptions quick;
  quick.timeout = 300ms;
  auto timedOut = client(quick).get(url("/stall"));
  ASSERT_FALSE(timedOut.ok());
  EXPECT_EQ(kindOf(timedOut.error()), TransportErrorKind::kTimeout) << timedOut.error().text();
  // The client gave up after 300 ms, but its handler is still held and has counted as entry 1.
  // /slow-body does not touch this gate, so the next /stall is entry 2.
  EXPECT_TRUE(entered_.waitFor(5s));
  // A body that stalls after the headers: the error keeps the status that had arrived.
  auto brokenBody = client(quick).get(url("/slow-body"));
  ASSERT_FALSE(brokenBody.ok());
  ASSERT_NE(brokenBody.error().as<TransportError>(), nullptr);
  EXPECT_EQ(brokenBody.error().as<TransportError>()->kind, TransportErrorKind::kTimeout);
  EXPECT_EQ(brokenBody.error().as<TransportError>()->status, 200);
  // The /stall call timed out before any header arrived, so its status stays 0.
  EXPECT_EQ(timedOut.error().as<TransportError>()->status, 0);

  // Atomic because this thread sets it while the sending thread reads it. It is declared before
  // the future, whose destructor waits for the task, so the reference stays valid even if an
  // assertion leaves the test early.
  std::atomic<bool> stop{false};
  ClientRequest request;
  request.url = url("/stall");
  request.cancelled = [&stop] { return stop.load(); };
  Gate* entered = &entered_;
  auto pending = std::async(std::launch::async, [this, request] { return client().send(request); });
  ASSERT_TRUE(entered->waitFor(5s, 2));  // the handler runs, so the transfer is under way
  stop = true;
  auto cancelled = pending.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(kindOf(cancelled.error()), TransportErrorKind::kCancelled) << cancelled.error().text();
  release_.open();

  // Nothing listens on a port that was just released.
  int port = 0;
  {
    // The server is started only to obtain a port number; the end of the block destroys it and
    // frees the port.
    Server closed(ServerOptions{});
    ASSERT_TRUE(closed.start().ok());
    port = closed.port();
  }
  auto refused = client().get("http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(kindOf(refused.error()), TransportErrorKind::kConnect) << refused.error().text();
}

TEST_F(HttpLoopback, EnvironmentProxiesApplyOnlyWhenAsked) {
  int deadPort = 0;
  {
    Server closed(ServerOptions{});
    ASSERT_TRUE(closed.start().ok());
    deadPort = closed.port();
  }
  std::string deadProxy = "http://127.0.0.1:" + std::to_string(deadPort);
  ::setenv("https_proxy", deadProxy.c_str(), 1);
  ::setenv("HTTPS_PROXY", deadProxy.c_str(), 1);

  // Succeeds although both variables name a proxy nobody listens on, so the client ignored them.
  auto direct = client().get(url("/echo/x"));
  EXPECT_TRUE(direct.ok()) << direct.error().text();

  ClientOptions fromEnvironment;
  fromEnvironment.useEnvironmentProxy = true;
  auto viaEnvironment = client(fromEnvironment).get(url("/echo/x"));
  ASSERT_FALSE(viaEnvironment.ok());
  EXPECT_EQ(kindOf(viaEnvironment.error()), TransportErrorKind::kConnect)
      << viaEnvironment.error().text();

  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  // The variables are gone by now, so a failure here can only come from the proxy option.
  ClientOptions explicitProxy;
  explicitProxy.proxy = deadProxy;
  auto viaExplicit = client(explicitProxy).get(url("/echo/x"));
  ASSERT_FALSE(viaExplicit.ok());
  EXPECT_EQ(kindOf(viaExplicit.error()), TransportErrorKind::kConnect)
      << viaExplicit.error().text();
}

TEST_F(HttpLoopback, RedirectsFollowSameOriginOnly) {
  // Without a policy in the options the 302 is handed to the caller as it came, with its Location
  // untouched.
  auto notFollowed = client().get(url("/redirect/same"));
  ASSERT_TRUE(notFollowed.ok()) << notFollowed.error().text();
  EXPECT_EQ(notFollowed->status, 302);
  EXPECT_EQ(notFollowed->headers.value("Location"), "/echo/moved");

  ClientOptions follow;
  follow.redirects = common::http::RedirectPolicy::kSameOrigin;
  auto followed = client(follow).get(url("/redirect/same"));
  ASSERT_TRUE(followed.ok()) << followed.error().text();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "GET moved");
  // The answer carries the URL that was finally reached, not the one asked for.
  EXPECT_EQ(followed->url, url("/echo/moved"));

  auto seeOther = client(follow).post(url("/redirect/see-other"), "{}", "application/json");
  ASSERT_TRUE(seeOther.ok()) << seeOther.error().text();
  // A 303 turns the POST into a GET; the echo of the method shows it.
  EXPECT_EQ(seeOther->body, "GET after-post");

  auto elsewhere = client(follow).get(url("/redirect/elsewhere"));
  ASSERT_FALSE(elsewhere.ok());
  // kRedirect and not kConnect: the call fails because of the other origin, not because a
  // connection to port 1 failed.
  EXPECT_EQ(kindOf(elsewhere.error()), TransportErrorKind::kRedirect) << elsewhere.error().text();
}

// A client keeps its connection to a peer across calls without being given a pool, and calls
// through one client at the same time do not wait for each other.
TEST_F(HttpLoopback, OneClientKeepsItsConnectionAndServesCallsAtOnce) {
  Client shared = client();
  for (int i = 0; i < 5; ++i) {
    auto answer = shared.get(url("/echo/again"));
    ASSERT_TRUE(answer.ok()) << answer.error().text();
  }
  // Five calls, one connection: the client has a pool in its options although the test gave it
  // none.
  EXPECT_EQ(shared.options().connections->connectsMade(), 1);

  // Both calls must be inside their handler at once before either is let go.
  auto first =
      std::async(std::launch::async, [&shared, this] { return shared.get(url("/stall")); });
  auto second =
      std::async(std::launch::async, [&shared, this] { return shared.get(url("/stall")); });
  // Both handlers are held until the gate opens, so the count can reach 2 only if the two calls
  // run side by side.
  EXPECT_TRUE(entered_.waitFor(10s, 2)) << "the second call waited for the first";
  release_.open();
  ASSERT_TRUE(first.get().ok());
  ASSERT_TRUE(second.get().ok());
  // One of the two calls took the kept connection and the other had to open a second one, which
  // makes 2 in total.
  EXPECT_EQ(shared.options().connections->connectsMade(), 2);
}

TEST_F(HttpLoopback, StopWaitsForRunningHandlersUpToItsDeadline) {
  auto slow = std::async(std::launch::async, [this] { return client().get(url("/stall")); });
  // Stop must find a running handler, so the test first waits until the request has reached it.
  ASSERT_TRUE(entered_.waitFor(5s));

  // Deadline passes with the handler still running: stop says so and new connections are refused.
  common::Status early = server_->stop(150ms);
  ASSERT_FALSE(early.ok());
  EXPECT_NE(early.error().text().find("1 request(s) still running"), std::string::npos)
      << early.error().text();
  auto late = client().get(url("/echo/x"));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(kindOf(late.error()), TransportErrorKind::kConnect);

  // Once the handler ends within the next deadline, stop succeeds and the client gets its answer.
  auto stopping = std::async(std::launch::async, [this] { return server_->stop(10s); });
  // It does not matter whether stop is already waiting when the gate opens: the handler ends well
  // inside the 10 s either way.
  release_.open();
  common::Status stopped = stopping.get();
  EXPECT_TRUE(stopped.ok()) << stopped.error().text();
  // The first stop gave up at its deadline without cutting this connection, so the answer still
  // arrives in full.
  auto answer = slow.get();
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  EXPECT_EQ(answer->body, "finally");
}

}  // namespace

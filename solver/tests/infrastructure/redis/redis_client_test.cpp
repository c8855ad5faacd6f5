/*
 * Exercises the Redis client, and the cache over it, through real sockets on loopback. The plain
 * tests start a server, build a client from settings and check values both through the client and
 * by asking the server directly. The timeout and redirect tests swap in hand-made peers: a
 * listener that stays silent, and a fake cluster node that claims the whole slot range and then
 * points elsewhere. That node counts what reaches it, and the counts tell which route a command
 * took. A node must outlive its client, because its destructor waits for the client's connections
 * to close.
 */
#include "infrastructure/redis/client.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "common/test_certs.hpp"
#include "infrastructure/bundle/cache/redis_cache.hpp"
#include "support/log_capture.hpp"
#include "support/redis_server.hpp"

namespace solver::redis {
namespace {

using testing::LogCapture;
using testing::RedisServer;
using testing::RedisServerOptions;

RedisSettings SettingsFor(int port) {
  RedisSettings settings;
  settings.host = "127.0.0.1";
  settings.port = port;
  return settings;
}

// Uses EXPECT because ASSERT can only return from a void function. A failed start therefore yields
// null, and the caller must check the pointer before using it.
std::unique_ptr<RedisServer> StartServer(const RedisServerOptions& options = {}) {
  auto server = RedisServer::Start(options);
  EXPECT_TRUE(server.ok()) << server.error().text();
  return server.ok() ? std::move(server).value() : nullptr;
}

TEST(RedisClient, SingleNodeStoresReadsAndDeletes) {
  // Capturing starts before the client is built, since the lines counted at the end are logged
  // while it starts.
  LogCapture logs;
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(SettingsFor(server->port()));
  ASSERT_TRUE(client.ok()) << client.error().text();

  // A missing key is a successful read of an empty text, so the client's answer alone does not
  // tell it from a stored empty value.
  auto missing = (*client)->Get("absent");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, "");
  // The explicit length of 3 keeps the zero byte; built from the literal alone, the string would
  // end after "v". A lifetime of zero stores the key without expiry, which the TTL of -1 below
  // confirms.
  ASSERT_TRUE((*client)->Set("k", std::string("v\0w", 3), std::chrono::milliseconds(0)).ok());
  EXPECT_EQ(*(*client)->Get("k"), std::string("v\0w", 3));
  EXPECT_EQ(server->Command({"TTL", "k"})->integer, -1);  // never expires
  ASSERT_TRUE((*client)->Del("k").ok());
  EXPECT_EQ(*(*client)->Get("k"), "");

  EXPECT_EQ(logs.linesWith("Initializing Redis client").size(), 1U);
  EXPECT_EQ(logs.linesWith("Creating Redis single-node client").size(), 1U);
  EXPECT_EQ(logs.linesWith("Redis client connected").size(), 1U);
}

TEST(RedisClient, SingleNodeUsesTheConfiguredDatabase) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  RedisSettings settings = SettingsFor(server->port());
  settings.db = 3;
  auto three = NewClient(settings);
  ASSERT_TRUE(three.ok());
  ASSERT_TRUE((*three)->Set("k", "in three", std::chrono::milliseconds(0)).ok());
  // This client keeps the default database. Its empty read shows the key did not land there, and
  // the read after it shows that the key still exists in database 3.
  auto zero = NewClient(SettingsFor(server->port()));
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(*(*zero)->Get("k"), "");
  EXPECT_EQ(*(*three)->Get("k"), "in three");
}

TEST(RedisClient, ClusterWithPassword) {
  LogCapture logs;
  auto server = StartServer({.cluster = true, .password = "pw-1", .tls = false});
  ASSERT_TRUE(server);
  RedisSettings settings = SettingsFor(server->port());
  settings.password = "pw-1";
  settings.cluster = true;
  auto client = NewClient(settings);
  ASSERT_TRUE(client.ok()) << client.error().text();
  // The keys go through the slot calculation one by one; for "{tag}c" only the text in the braces
  // counts.
  for (const char* key : {"a", "b", "{tag}c", "dev112-34"}) {
    ASSERT_TRUE((*client)->Set(key, key, std::chrono::milliseconds(0)).ok()) << key;
    EXPECT_EQ(*(*client)->Get(key), key);
  }
  auto debug = logs.linesWith("Creating Redis cluster client");
  ASSERT_EQ(debug.size(), 1U);
  EXPECT_NE(debug[0].find(R"("dialTimeout":"5s")"), std::string::npos) << debug[0];
  EXPECT_NE(debug[0].find(R"("tlsConfigured":false)"), std::string::npos) << debug[0];
  // Checks every captured line, not just the debug one, so that a password logged at any step of
  // the start fails the test.
  for (const std::string& line : logs.lines())
    EXPECT_EQ(line.find("pw-1"), std::string::npos) << line;
}

TEST(RedisClient, RefusedStartsEndWithPingFailed) {
  LogCapture logs;
  auto server = StartServer({.cluster = false, .password = "right", .tls = false});
  ASSERT_TRUE(server);
  RedisSettings wrong = SettingsFor(server->port());
  wrong.password = "wrong";
  // The server is not in cluster mode, yet the expected error is the refused password:
  // authentication fails before the mode matters.
  wrong.cluster = true;
  auto refused = NewClient(wrong);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().text().starts_with("redis: ping failed: WRONGPASS"))
      << refused.error().text();

  // A port without a listener fails while dialling, so the same "ping failed" prefix wraps a
  // connection error here instead of a server reply.
  auto down = NewClient(SettingsFor(testing::FreeLoopbackPort()));
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(down.error().text().starts_with("redis: ping failed: dial tcp 127.0.0.1:"))
      << down.error().text();
  EXPECT_NE(down.error().text().find("Connection refused"), std::string::npos)
      << down.error().text();
  EXPECT_EQ(logs.linesWith("Redis ping failed").size(), 2U);
  // The search is case-sensitive: the server's WRONGPASS may appear in the log, the lowercase
  // password may not.
  for (const std::string& line : logs.lines())
    EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
}

TEST(RedisClient, ClusterOverTlsVerifiesTheServer) {
  LogCapture logs;
  auto server = StartServer({.cluster = true, .password = "pw", .tls = true});
  ASSERT_TRUE(server);
  RedisSettings settings = SettingsFor(server->port());
  settings.password = "pw";
  settings.cluster = true;
  settings.tlsEnabled = true;
  settings.caFile = server->caFile();
  auto client = NewClient(settings);
  ASSERT_TRUE(client.ok()) << client.error().text();
  ASSERT_TRUE((*client)->Set("k", "over tls", std::chrono::milliseconds(0)).ok());
  EXPECT_EQ(*(*client)->Get("k"), "over tls");

  // Another authority's roots do not vouch for this server.
  testing::TempFolder other;
  auto stranger = common::TestCertificateAuthority::create("Stranger CA");
  ASSERT_TRUE(stranger.ok());
  const std::string strangerFile = other.str() + "/stranger.pem";
  ASSERT_TRUE(stranger->writeCertificate(strangerFile).ok());
  // Only the CA file changes from the working settings, so the refusal can come from nothing but
  // the certificate check.
  settings.caFile = strangerFile;
  auto untrusted = NewClient(settings);
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error().text().find("tls: failed to verify certificate"), std::string::npos)
      << untrusted.error().text();

  const std::string garbage = other.str() + "/garbage.pem";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the client reads it.
  std::ofstream(garbage) << "not a certificate\n";
  settings.caFile = garbage;
  auto empty = NewClient(settings);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "redis: no valid PEM certificates found in \"" + garbage + "\"");
  // One line for three starts so far: the stranger's root is valid PEM and fails only during the
  // handshake, while the garbage file fails when the config is built.
  EXPECT_EQ(logs.linesWith("Failed to build Redis TLS config").size(), 1U);

  settings.caFile = other.str() + "/absent.pem";
  auto absent = NewClient(settings);
  ASSERT_FALSE(absent.ok());
  // Compares the prefix only, because the system's own reason for the failed read follows the
  // colon.
  EXPECT_TRUE(
      absent.error().text().starts_with("redis: read CA cert \"" + settings.caFile + "\": "));
}

TEST(RedisClient, PoolNeverOpensMoreThanItsSize) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  ClientOptions options;
  options.seed = {"127.0.0.1", server->port()};
  // Eight threads share two connections, so workers have to wait for one another; each of the 320
  // rounds needs a write and a matching read.
  options.poolSize = 2;
  PooledRedisClient client(options);
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    // The thread number is copied because the loop goes on changing it; the client and the counter
    // are shared by reference and outlive the joined threads.
    workers.emplace_back([&client, &failures, t] {
      for (int i = 0; i < 40; ++i) {
        const std::string key = "k" + std::to_string(t) + "-" + std::to_string(i);
        if (!client.Set(key, key, std::chrono::milliseconds(0)).ok() || *client.Get(key) != key)
          ++failures;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(failures.load(), 0);
  // Asked while the client is still in scope, so its idle pooled connections are counted as well.
  auto info = server->Command({"INFO", "clients"});
  ASSERT_TRUE(info.ok());
  // The line end belongs to the pattern; without it a count such as 30 would match too.
  EXPECT_NE(info->text.find("connected_clients:3\r\n"), std::string::npos)
      << info->text;  // two pooled and this one
}

// A loopback listener; it never accepts, so connections land in its backlog and get no answer.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves the port at 0, which lets the kernel pick a free one at bind; getsockname
    // then reads back the number that clients need.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  // A copy would hold the same descriptor and close it a second time.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int fd() const { return fd_; }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(RedisClient, ReadsTimeOut) {
  // The kernel completes the connection without an accept, so dialling succeeds and it is the 50
  // ms read limit that ends the ping.
  Listener silent;
  ClientOptions options;
  options.seed = {"127.0.0.1", silent.port()};
  options.readTimeout = std::chrono::milliseconds(50);
  PooledRedisClient client(options);
  common::Status ping = client.Ping();
  ASSERT_FALSE(ping.ok());
  EXPECT_NE(ping.error().text().find("i/o timeout"), std::string::npos) << ping.error().text();
  // The typed cause is null when the error is of another kind, so it has to be checked before its
  // timeout flag is read.
  ASSERT_NE(ping.error().as<TransportFailure>(), nullptr);
  EXPECT_TRUE(ping.error().as<TransportFailure>()->timeout);
}

// A cluster node that claims every slot but answers data commands with a redirect.
class RedirectingNode {
 public:
  using Answer = std::function<std::string(const Reply& command)>;
  // `owner` names the port CLUSTER SLOTS gives as every slot's master; 0 or none: this node.
  explicit RedirectingNode(Answer answer, std::function<int()> owner = {})
      : answer_(std::move(answer)), owner_(std::move(owner)) {
    // Started in the body, once every member exists: the thread uses the connection list and
    // counters, which are declared after it.
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  // The order matters. Shutdown wakes the blocked accept, joining the acceptor stops the
  // connection list from growing, and only then can the list be walked. Each connection thread
  // ends when its peer hangs up, so the tests declare the client after the node and thus destroy
  // it first; otherwise these joins would not return.
  ~RedirectingNode() {
    ::shutdown(listener_.fd(), SHUT_RDWR);
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
  }
  int port() const { return listener_.port(); }
  int dataCommands() const { return dataCommands_.load(); }
  int slotReads() const { return slotReads_.load(); }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept(listener_.fd(), nullptr, nullptr);
      if (fd < 0) return;
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }
  // Reads commands with the client's own reply parser, which works because a Redis command travels
  // as an array of bulk strings. Zero bytes used means the command is incomplete, as with the
  // empty buffer on the first pass, and leads to another recv.
  void serve(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      Reply command;
      auto used = ParseReply(buffer, command);
      if (!used.ok()) break;
      if (*used == 0) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        buffer.append(chunk, static_cast<size_t>(got));
        continue;
      }
      // Drops just the parsed command; bytes of a following one stay in the buffer for the next
      // pass.
      buffer.erase(0, *used);
      const std::string name = command.elements.empty() ? "" : command.elements[0].text;
      std::string reply;
      // Any password is accepted here, and neither command adds to the data count that the tests
      // compare.
      if (name == "AUTH" || name == "ASKING") {
        reply = "+OK\r\n";
      } else if (name == "PING") {
        reply = "+PONG\r\n";
      } else if (name == "CLUSTER") {
        ++slotReads_;
        const int owner = owner_ ? owner_() : 0;
        reply = "*1\r\n*3\r\n:0\r\n:16383\r\n*3\r\n$9\r\n127.0.0.1\r\n:" +
                std::to_string(owner != 0 ? owner : port()) + "\r\n$2\r\nid\r\n";
      } else {
        ++dataCommands_;
        reply = answer_(command);
      }
      // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE
      // and end the whole test process.
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(fd);
  }

  Listener listener_;
  Answer answer_;
  std::function<int()> owner_;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  // Atomic because several connection threads may add to it while the test thread reads.
  std::atomic<int> dataCommands_{0};
  std::atomic<int> slotReads_{0};
};

std::string RedirectTo(const char* kind, const Reply& command, int port) {
  return std::string("-") + kind + " " + std::to_string(KeySlot(command.elements.at(1).text)) +
         " 127.0.0.1:" + std::to_string(port) + "\r\n";
}

ClientOptions ClusterOptions(int seedPort, std::string password) {
  ClientOptions options;
  options.seed = {"127.0.0.1", seedPort};
  options.cluster = true;
  options.password = std::move(password);
  return options;
}

TEST(RedisClient, MovedSlotsGoStraightToTheirNewOwner) {
  auto server = StartServer({.cluster = true, .password = "pw", .tls = false});
  ASSERT_TRUE(server);
  const int real = server->port();
  RedirectingNode node([real](const Reply& command) { return RedirectTo("MOVED", command, real); });
  PooledRedisClient client(ClusterOptions(node.port(), "pw"));
  ASSERT_TRUE(client.Set("moved", "here", std::chrono::milliseconds(0)).ok());
  EXPECT_EQ(*client.Get("moved"), "here");
  // The Set reached the node once and was sent on; had the client not remembered the slot's new
  // owner, the Get would have made this 2.
  EXPECT_EQ(node.dataCommands(), 1);  // the Get went straight to the owner
  EXPECT_EQ(server->Command({"GET", "moved"})->text, "here");
}

TEST(RedisClient, AskRedirectsOnlyTheOneCommand) {
  auto server = StartServer({.cluster = true, .password = "pw", .tls = false});
  ASSERT_TRUE(server);
  const int real = server->port();
  RedirectingNode node([real](const Reply& command) { return RedirectTo("ASK", command, real); });
  PooledRedisClient client(ClusterOptions(node.port(), "pw"));
  ASSERT_TRUE(client.Set("asked", "there", std::chrono::milliseconds(0)).ok());
  EXPECT_EQ(*client.Get("asked"), "there");
  // Both commands came to the node first: an ASK answer leaves the remembered owner as it was,
  // unlike MOVED.
  EXPECT_EQ(node.dataCommands(), 2);
}

TEST(RedisClient, RedirectsAreBounded) {
  std::atomic<int> port{0};
  // The node's port is known only after construction, so the callback reads it through a
  // reference; it is set before the client can send anything.
  RedirectingNode node(
      [&port](const Reply& command) { return RedirectTo("MOVED", command, port.load()); });
  port = node.port();
  PooledRedisClient client(ClusterOptions(node.port(), ""));
  common::Status set = client.Set("loop", "x", std::chrono::milliseconds(0));
  ASSERT_FALSE(set.ok());
  // Once the redirects are used up, the last one is handed back as the error, without its leading
  // dash.
  EXPECT_TRUE(set.error().text().starts_with("MOVED ")) << set.error().text();
  EXPECT_EQ(node.dataCommands(), 4);  // the first try and three redirects
}

// A master that cannot be reached makes the client read the slots again and retry once: on the
// owner the layout names now, or, when it still names the unreachable one, not again.
TEST(RedisClient, AnUnreachableOwnerRereadsTheSlotsAndRetriesOnce) {
  auto server = StartServer({.cluster = true, .password = "pw", .tls = false});
  ASSERT_TRUE(server);
  const int dead = testing::FreeLoopbackPort();
  struct Case {
    const char* name;
    int afterFirstRead;  // the owner the second CLUSTER SLOTS names
    bool ok;
  };
  // The order counts: the first case stores the value that the final GET expects, and the failing
  // second case must leave it alone.
  const Case cases[] = {{"moved_to_a_live_node", server->port(), true},
                        {"still_the_unreachable_one", dead, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> reads{0};
    // The seed names the dead port on the first slot read and the case's owner afterwards. Its
    // error answer should never be needed, as the data count of 0 checks.
    RedirectingNode seed([](const Reply&) { return std::string("-ERR not here\r\n"); },
                         [&] { return reads++ == 0 ? dead : c.afterFirstRead; });
    PooledRedisClient client(ClusterOptions(seed.port(), "pw"));
    common::Status set = client.Set("k", "v", std::chrono::milliseconds(0));
    EXPECT_EQ(set.ok(), c.ok) << (set.ok() ? "" : set.error().text());
    if (!c.ok) {
      EXPECT_NE(set.error().text().find("connect: Connection refused"), std::string::npos)
          << set.error().text();
    }
    // One read for the initial layout and one after the failed dial; a second failure does not
    // cause a third.
    EXPECT_EQ(seed.slotReads(), 2);
    EXPECT_EQ(seed.dataCommands(), 0);
  }
  EXPECT_EQ(server->Command({"GET", "k"})->text, "v");
}

TEST(RedisCache, MissesAndStoredTexts) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  auto client = NewClient(SettingsFor(server->port()));
  ASSERT_TRUE(client.ok());
  bundle::RedisCache cache(std::shared_ptr<Client>(std::move(client).value()),
                           std::chrono::milliseconds(0));
  auto miss = cache.Get("none");
  ASSERT_TRUE(miss.ok());
  // The cache turns the client's empty text into an absent value, so a miss is neither an error
  // nor an empty hit.
  EXPECT_FALSE(miss->has_value());
  ASSERT_TRUE(cache.Set("empty", "").ok());
  EXPECT_FALSE(cache.Get("empty")->has_value());  // an empty text is a miss too
  ASSERT_TRUE(cache.SetValue("record", std::vector<int>{1, 2}).ok());
  // SetValue stores the value as JSON text, which a plain Get returns unparsed.
  EXPECT_EQ(cache.Get("record")->value(), "[1,2]");
}

}  // namespace
}  // namespace solver::redis

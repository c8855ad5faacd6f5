// The owner of a connection's far end, from a socket table written for the case and from this
// host's own; and the client's refusal to send the service credential to anyone else's listener.
#include "common/socket_owner.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/foreign_listener.hpp"
#include "common/http_client.hpp"
#include "common/scripted_peer.hpp"
#include "common/service_credential.hpp"
#include "common/temp_folder.hpp"

namespace {

using common::net::Endpoint;

// The header line is written even when rows is empty, so a case without entries still yields a
// table file. Creating the parent folder again for the second table does no harm.
void writeTable(const std::filesystem::path& file, const std::string& rows) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                         "retrnsmt   uid  timeout inode\n"
                      << rows;
}

// One table line: local, remote (kernel hex), state, uid, inode.
std::string row(const std::string& local, const std::string& remote, const std::string& state,
                int uid, int inode) {
  // Only the addresses, state, uid and inode vary; the rest is filler that keeps the columns in
  // place. The lone 0 between uid and inode is the timeout column, and dropping it would shift the
  // inode.
  return "   0: " + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000 " + std::to_string(uid) + " 0 " +
         std::to_string(inode) + " 1 0000000000000000 20 0 0 10 -1\n";
}

// 127.0.0.1 and ::1 as the kernel prints them on a little-endian host.
const std::string kV4 = "0100007F";
// The address is printed as four 32-bit words, each in host byte order. The last word of ::1 holds
// the bytes 00 00 00 01, which a little-endian host prints as 01000000.
const std::string kV6 = "00000000000000000000000001000000";
const std::string kAny4 = "00000000";
const std::string kAny6 = "00000000000000000000000000000000";
const std::string kMapped = "0000000000000000FFFF00000100007F";  // ::ffff:127.0.0.1

// Rows are written from the far end's side: its port 13A6 is in the local column and our C350 in
// the remote one. State 01 is established, 0A listening and 06 time-wait. An established row with
// an inode gives the owner directly; one with inode 0 has no owner of its own yet, so the answer
// comes from the listener on that port. In the second case the connection row says uid 0, but the
// listener's 65534 is expected.
TEST(PeerOwner, ReadsTheFarEndOrTheListenerItWaitsIn) {
  // Port 5030 is 13A6, ours 50000 is C350.
  struct Case {
    const char* what;
    std::string tcp, tcp6;
    std::string ourAddress;
    // Empty means that no owner may be reported, even when a listener on the same port exists, as
    // in the last two cases.
    std::optional<uid_t> owner;
  } cases[] = {
      {"an accepted connection: its socket's owner",
       row(kV4 + ":13A6", kV4 + ":C350", "01", 1000, 7) +
           row(kV4 + ":13A6", kAny4 + ":0000", "0A", 0, 8),
       "", "127.0.0.1", 1000},
      {"still in the queue (no inode, listed as root's): the listener's owner",
       row(kV4 + ":13A6", kV4 + ":C350", "01", 0, 0) +
           row(kV4 + ":13A6", kAny4 + ":0000", "0A", 65534, 8),
       "", "127.0.0.1", 65534},
      {"in the queue of a listener on every address",
       row(kV4 + ":13A6", kV4 + ":C350", "01", 0, 0) +
           row(kAny4 + ":13A6", kAny4 + ":0000", "0A", 33, 8),
       "", "127.0.0.1", 33},
      {"IPv4 through a dual-stack listener", "",
       row(kMapped + ":13A6", kMapped + ":C350", "01", 0, 0) +
           row(kAny6 + ":13A6", kAny6 + ":0000", "0A", 33, 8),
       "127.0.0.1", 33},
      {"IPv6", "", row(kV6 + ":13A6", kV6 + ":C350", "01", 1000, 9), "::1", 1000},
      {"a closed connection's remains belong to no one",
       row(kV4 + ":13A6", kV4 + ":C350", "06", 0, 0) +
           row(kV4 + ":13A6", kAny4 + ":0000", "0A", 0, 8),
       "", "127.0.0.1", std::nullopt},
      {"no such connection on this host", row(kV4 + ":13A6", kAny4 + ":0000", "0A", 0, 8), "",
       "127.0.0.1", std::nullopt},
  };
  for (const Case& c : cases) {
    common::testing::TempFolder proc;
    writeTable(proc.path() / "net" / "tcp", c.tcp);
    writeTable(proc.path() / "net" / "tcp6", c.tcp6);
    const std::string peer = c.ourAddress == "::1" ? "::1" : "127.0.0.1";
    // The temporary folder takes the place of the proc root, which keeps this host's real sockets
    // out of the result.
    EXPECT_EQ(common::net::peerOwner({c.ourAddress, 50000}, {peer, 5030}, proc.path()), c.owner)
        << c.what;
  }
}

// A listener on 127.0.0.1 and a free port, closed with the object.
struct Listener {
  // Binding with port 0 lets the kernel pick a free port, and getsockname then reads it back. A
  // failure is recorded with ADD_FAILURE because the fatal ASSERT macros return from the function,
  // which a constructor does not allow. Nothing is accepted here, so new connections wait in the
  // backlog until a test takes them.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "listener";
    port = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

// Our end of a new connection to `port`.
std::pair<int, Endpoint> connectTo(int port) {
  // The caller owns the returned descriptor and has to close it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // On loopback, connect completes once the connection is in the listener's queue, without any
  // accept. That lets a caller inspect the waiting state first.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // getsockname overwrites the destination held in address with our own end, whose port the kernel
  // chose during connect.
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return {fd, Endpoint{"127.0.0.1", ntohs(address.sin_port)}};
}

// Runs against the host's real tables, so both lookup routes are covered: before accept4 the owner
// has to come from the listener, afterwards from the accepted socket. The expected uid is the
// effective one, which is the uid new sockets get.
TEST(PeerOwner, AListenerOfOurOwnIsOursBeforeAndAfterItAccepts) {
  Listener listener;
  auto [fd, ours] = connectTo(listener.port);
  const Endpoint peer{"127.0.0.1", listener.port};
  EXPECT_EQ(common::net::peerOwner(ours, peer), ::geteuid()) << "waiting in the queue";
  int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(common::net::peerOwner(ours, peer), ::geteuid()) << "accepted";
  EXPECT_TRUE(common::net::requireOwnAccountPeer(ours, peer).ok());
  // Our own client end is ours too, found the other way round.
  EXPECT_EQ(common::net::socketOwner(ours, peer), ::geteuid());
  ::close(accepted);
  ::close(fd);
}

TEST(PeerOwner, ACredentialRequestGoesOnlyToAListenerOfOurOwnAccount) {
  common::testing::TempFolder folder;
  auto credential = common::ServiceCredential::create(folder.path() / "service.credential");
  ASSERT_TRUE(credential.ok());
  common::http::Client client;
  // Sets no checkPeer, so any refusal of these requests comes from the client itself.
  auto carrying = [&](const std::string& url) {
    common::http::ClientRequest request;
    request.url = url;
    request.headers.set(std::string(common::kServiceCredentialHeader), credential->secret());
    return request;
  };

  common::testing::ScriptedPeer ours;
  ours.answerOthers({200, "{}"});
  auto reached = client.send(carrying(ours.url() + "/ours"));
  ASSERT_TRUE(reached.ok()) << reached.error().text();
  ASSERT_EQ(ours.seen().size(), 1u);
  EXPECT_EQ(ours.seen()[0].header(common::kServiceCredentialHeader), credential->secret());

  // The caller's own check stops any request, credential or not, before its first byte.
  common::http::ClientRequest plain;
  plain.url = ours.url() + "/plain";
  // The check receives both ends of the connection. If either were not filled in, it would answer
  // "ends unknown" and the later search for "not this one" would fail.
  plain.checkPeer = [](const Endpoint& mine, const Endpoint& peer) -> common::Status {
    if (mine.address != "127.0.0.1" || peer.port <= 0) return common::Error("ends unknown");
    return common::Error("not this one");
  };
  auto stopped = client.send(plain);
  ASSERT_FALSE(stopped.ok());
  // A refusal by the caller's own check is reported as the same kind of error as a foreign
  // listener.
  EXPECT_TRUE(common::http::isForeignPeer(stopped.error()));
  EXPECT_NE(stopped.error().text().find("not this one"), std::string::npos);
  // The count is still 1 from the first request, so the stopped one never arrived.
  EXPECT_EQ(ours.seen().size(), 1u) << "nothing sent";

  // Skipping returns from the test here, but the checks above have already run and their failures
  // still count.
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another account needs root";
  common::testing::ForeignListener foreign;
  ASSERT_NE(foreign.port(), 0);
  auto refused = common::http::Client().send(
      carrying("http://127.0.0.1:" + std::to_string(foreign.port()) + "/"));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(common::http::isForeignPeer(refused.error()));
  // The message has to name both the port and the uid found, so that an operator can tell which
  // process holds the port.
  EXPECT_NE(refused.error().text().find("not the install's own service on " +
                                        std::to_string(foreign.port()) +
                                        " (its socket belongs to uid 65534"),
            std::string::npos)
      << refused.error().text();
  // An error alone would not prove that the secret stayed here; the listener's own count shows
  // that the refusal came before anything was written.
  EXPECT_EQ(foreign.received(), 0) << "not a byte reached it";
}

}  // namespace

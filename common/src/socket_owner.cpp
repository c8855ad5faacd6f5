/*
 * Finds the uid that owns one end of a TCP connection on this host, and checks that a peer runs
 * under the caller's effective uid. For /proc it asks the kernel over netlink and turns to the
 * text tables when that exchange fails; for another folder it reads the tables directly. Both
 * sources produce rows with addresses in one 16-byte form, so matching follows the same rules. A
 * connection that no process holds yet is attributed to the owner of the listener it waits in.
 */
#include "common/socket_owner.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "common/text.hpp"

namespace common::net {
namespace {

using Address = std::array<unsigned char, 16>;  // IPv4 as IPv4-mapped IPv6

// The kernel lists a TIME_WAIT connection with uid 0 and inode 0, which says nothing about its
// former owner, so both searches skip such rows.
constexpr int kTimeWait = 0x06;
// The live kernel's: asked through its socket diagnostics; another folder's tables are read.
const std::filesystem::path kLiveProc = "/proc";
constexpr int kListen = 0x0A;

// 16 bytes of an address in /proc/net/tcp{,6} form: 32-bit words in host order.
std::optional<Address> tableAddress(std::string_view hex) {
  Address out{};
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::vector<unsigned char> bytes;
  for (size_t word = 0; word < hex.size(); word += 8) {
    auto value = text::parseNumber<std::uint32_t>(hex.substr(word, 8), {.base = 16});
    if (!value) return std::nullopt;
    unsigned char raw[4];
    std::memcpy(raw, &*value, 4);  // the kernel printed the word in host order
    bytes.insert(bytes.end(), raw, raw + 4);
  }
  if (bytes.size() == 4) {
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, bytes.data(), 4);
  } else {
    std::memcpy(out.data(), bytes.data(), 16);
  }
  return out;
}

std::optional<Address> textAddress(const std::string& text) {
  Address out{};
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

bool isMapped(const Address& address) {
  static constexpr unsigned char prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(address.data(), prefix, sizeof prefix) == 0;
}

// The wildcard a listener binds to take connections to `address`: 0.0.0.0 (listed mapped) for
// IPv4, and :: for IPv6 and for IPv4 through a dual-stack socket.
bool isWildcardFor(const Address& listener, const Address& address) {
  static const Address any{};
  Address anyMapped{};
  anyMapped[10] = 0xff;
  anyMapped[11] = 0xff;
  return listener == any || (isMapped(address) && listener == anyMapped);
}

// One socket, seen from its own side, whichever source it came from. Ports are in host order and
// IPv4 addresses are mapped.
struct Row {
  Address local{};
  int localPort = 0;
  Address remote{};
  int remotePort = 0;
  int state = 0;
  uid_t uid = 0;
  std::uint64_t inode = 0;  // 0: the socket belongs to no process (yet)
};

std::optional<std::pair<Address, int>> tableEndpoint(std::string_view field) {
  size_t colon = field.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto address = tableAddress(field.substr(0, colon));
  auto port = text::parseNumber<int>(field.substr(colon + 1), {.base = 16});
  if (!address || !port) return std::nullopt;
  return std::pair{*address, *port};
}

std::vector<Row> readTables(const std::filesystem::path& proc) {
  // The calling thread's network namespace, which may not be its process's.
  std::error_code ignored;
  // A folder without thread-self is read through its net subfolder. The error_code overload keeps
  // a failed look-up from throwing.
  const std::filesystem::path folder =
      std::filesystem::is_directory(proc / "thread-self" / "net", ignored)
          ? proc / "thread-self" / "net"
          : proc / "net";
  std::vector<Row> rows;
  for (const char* table : {"tcp", "tcp6"}) {
    // A table that cannot be opened adds no rows: both getline calls fail and the loop is not
    // entered.
    std::ifstream in(folder / table);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
      std::vector<std::string_view> fields;
      std::string_view rest = line;
      // Columns are padded with runs of spaces, so each round trims before it cuts. The views
      // point into line and hold only until the next getline.
      while (!rest.empty()) {
        rest = text::trimSpace(rest);
        if (rest.empty()) break;
        size_t space = rest.find(' ');
        fields.push_back(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space);
      }
      // The uid is at index 7, so a row needs eight fields. A short or unparsable line is dropped
      // by itself and the rest of the table still counts.
      if (fields.size() < 8) continue;
      auto local = tableEndpoint(fields[1]);
      auto remote = tableEndpoint(fields[2]);
      auto state = text::parseNumber<int>(fields[3], {.base = 16});
      auto uid = text::parseNumber<uid_t>(fields[7]);
      if (!local || !remote || !state || !uid) continue;
      // The inode starts at 1, meaning held by a process, so a row without a readable inode keeps
      // its own uid and is not attributed to a listener.
      Row row{local->first, local->second, remote->first, remote->second, *state, *uid, 1};
      if (fields.size() >= 10) {
        auto inode = text::parseNumber<std::uint64_t>(fields[9]);
        if (inode) row.inode = *inode;
      }
      rows.push_back(row);
    }
  }
  return rows;
}

// The kernel's socket diagnostics answer for one socket by its addresses, where the table is
// made and read whole on every call (costly with many connections open). A socket of this
// namespace: created on the calling thread, so in that thread's network namespace too.
class Diagnostics {
 public:
  // A failed socket call is not reported here; exchange turns the negative descriptor into an
  // error, and the callers then read the tables.
  Diagnostics() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~Diagnostics() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  Diagnostics(const Diagnostics&) = delete;
  Diagnostics& operator=(const Diagnostics&) = delete;

  // The connection whose local end is (local, localPort) and remote end (remote, remotePort):
  // a row, none when the host has no such connection; an error when the kernel did not answer.
  Result<std::optional<Row>> connection(const Address& local, int localPort, const Address& remote,
                                        int remotePort) {
    // The IPv4 family is asked only when both ends are mapped. The answer is decoded by the family
    // it states itself, so it compares equal under either one.
    const bool v4 = isMapped(local) && isMapped(remote);
    inet_diag_req_v2 request = query(v4);
    request.idiag_states = ~0U;
    put(request.id.idiag_src, local, v4);
    put(request.id.idiag_dst, remote, v4);
    request.id.idiag_sport = htons(static_cast<uint16_t>(localPort));
    request.id.idiag_dport = htons(static_cast<uint16_t>(remotePort));
    // No cookie means the kernel selects by addresses and ports, not by the identity of a socket
    // seen before.
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    auto rows = exchange(request, 0);
    if (!rows.ok()) return rows.error();
    for (const Row& row : *rows) {
      // A look-up that finds no connection may answer with the listener on the local port.
      if (row.state == kListen || row.state == kTimeWait) continue;
      // Compared again in full, since the kernel may answer with a socket other than the one asked
      // for.
      if (row.local == local && row.localPort == localPort && row.remote == remote &&
          row.remotePort == remotePort)
        return std::optional<Row>(row);
    }
    // An empty value is a final answer, unlike an error, which makes the callers fall back to the
    // tables.
    return std::optional<Row>();
  }

  // Every listening socket of both families.
  Result<std::vector<Row>> listeners() {
    std::vector<Row> all;
    // A dump covers one family, so there are two. They share the descriptor, and exchange reads
    // the first through to its end before the second is sent.
    for (bool v4 : {true, false}) {
      inet_diag_req_v2 request = query(v4);
      // The field is a bit mask by state number: state 10 is bit 10, or 0x400.
      request.idiag_states = 1U << kListen;
      auto rows = exchange(request, NLM_F_DUMP);
      if (!rows.ok()) return rows.error();
      all.insert(all.end(), rows->begin(), rows->end());
    }
    return all;
  }

 private:
  static inet_diag_req_v2 query(bool v4) {
    inet_diag_req_v2 request{};
    request.sdiag_family = v4 ? AF_INET : AF_INET6;
    request.sdiag_protocol = IPPROTO_TCP;
    return request;
  }
  // An IPv4 address loses its 12-byte mapped prefix and fills the first word; the other three stay
  // zero from query. The take function does the reverse.
  static void put(__be32 (&to)[4], const Address& address, bool v4) {
    if (v4) {
      std::memcpy(to, address.data() + 12, 4);
    } else {
      std::memcpy(to, address.data(), 16);
    }
  }
  static Address take(const __be32 (&from)[4], int family) {
    Address out{};
    if (family == AF_INET) {
      out[10] = 0xff;
      out[11] = 0xff;
      std::memcpy(out.data() + 12, from, 4);
    } else {
      std::memcpy(out.data(), from, 16);
    }
    return out;
  }

  // Sends one request and gathers its rows. A dump runs over as many receives as it needs until
  // NLMSG_DONE, while a look-up returns at its first row. On an error, rows gathered so far are
  // discarded.
  Result<std::vector<Row>> exchange(const inet_diag_req_v2& request, int flags) {
    if (fd_ < 0) return Error("no socket diagnostics");
    struct {
      nlmsghdr header;
      inet_diag_req_v2 body;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = static_cast<__u16>(NLM_F_REQUEST | flags);
    // Each request gets a new number, so messages still queued from an earlier one are skipped
    // below.
    message.header.nlmsg_seq = ++sequence_;
    message.body = request;
    // The port id stays 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof message))
      return Error("socket diagnostics: send");
    std::vector<Row> rows;
    // Aligned because the bytes are read in place as message headers.
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
      ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return Error("socket diagnostics: receive");
      auto left = static_cast<unsigned int>(got);
      // One receive can carry several messages; NLMSG_NEXT steps to the next and reduces left by
      // the length it passes.
      for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, left);
           header = NLMSG_NEXT(header, left)) {
        if (header->nlmsg_seq != sequence_) continue;
        if (header->nlmsg_type == NLMSG_DONE) return rows;
        if (header->nlmsg_type == NLMSG_ERROR) {
          const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
          // Netlink reports errors as negative errno values. This one means the kernel did answer,
          // so it gives an empty result and does not trigger the fallback.
          if (failure->error == -ENOENT) return rows;  // no such socket
          return Error("socket diagnostics: " + std::string(std::strerror(-failure->error)));
        }
        // The length is checked before the body is read, so a message too short for inet_diag_msg
        // is passed over.
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
          continue;
        const auto* answer = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        Row row;
        row.local = take(answer->id.idiag_src, answer->idiag_family);
        row.localPort = ntohs(answer->id.idiag_sport);
        row.remote = take(answer->id.idiag_dst, answer->idiag_family);
        row.remotePort = ntohs(answer->id.idiag_dport);
        row.state = answer->idiag_state;
        row.uid = answer->idiag_uid;
        row.inode = answer->idiag_inode;
        rows.push_back(row);
        if (!(flags & NLM_F_DUMP)) return rows;  // a look-up answers once
      }
    }
  }

  int fd_;
  __u32 sequence_ = 0;
};

// The table counterpart of Diagnostics::connection, with the same exact match on both ends. The
// pointer refers into rows and is valid only while that vector is unchanged.
const Row* findConnection(const std::vector<Row>& rows, const Address& local, int localPort,
                          const Address& remote, int remotePort) {
  for (const Row& row : rows) {
    if (row.state == kListen || row.state == kTimeWait) continue;
    if (row.local == local && row.localPort == localPort && row.remote == remote &&
        row.remotePort == remotePort)
      return &row;
  }
  return nullptr;
}

// The owner of the listener a connection to (address, port) waits in: one bound to that very
// address, else the wildcards, which must then all agree.
std::optional<uid_t> listenerOwner(const std::vector<Row>& rows, const Address& address, int port) {
  for (const Row& row : rows) {
    if (row.state == kListen && row.localPort == port && row.local == address) return row.uid;
  }
  std::optional<uid_t> owner;
  for (const Row& row : rows) {
    if (row.state != kListen || row.localPort != port || !isWildcardFor(row.local, address))
      continue;
    if (owner && *owner != row.uid) return std::nullopt;
    owner = row.uid;
  }
  return owner;
}

}  // namespace

// Looks up the socket whose own end is local. Addresses that do not parse give nullopt.
std::optional<uid_t> socketOwner(const Endpoint& local, const Endpoint& remote,
                                 const std::filesystem::path& proc) {
  auto localAddress = textAddress(local.address);
  auto remoteAddress = textAddress(remote.address);
  if (!localAddress || !remoteAddress) return std::nullopt;
  // Paths compare by their text, so "/proc/" is not equal and goes to the tables.
  if (proc == kLiveProc) {
    Diagnostics kernel;
    auto row = kernel.connection(*localAddress, local.port, *remoteAddress, remote.port);
    // An answer from the kernel settles it, also when there is no such connection; only an error
    // goes on to the tables.
    if (row.ok()) return *row ? std::optional<uid_t>((*row)->uid) : std::nullopt;
  }
  const std::vector<Row> rows = readTables(proc);
  const Row* row = findConnection(rows, *localAddress, local.port, *remoteAddress, remote.port);
  if (row == nullptr) return std::nullopt;
  return row->uid;
}

std::optional<uid_t> peerOwner(const Endpoint& ours, const Endpoint& peer,
                               const std::filesystem::path& proc) {
  auto ourAddress = textAddress(ours.address);
  auto peerAddress = textAddress(peer.address);
  if (!ourAddress || !peerAddress) return std::nullopt;
  if (proc == kLiveProc) {
    Diagnostics kernel;
    // The ends are swapped because the peer's socket lists its own address as local. With ours at
    // port 50000 and the peer at 8080, the wanted row has local port 8080 and remote port 50000.
    auto row = kernel.connection(*peerAddress, peer.port, *ourAddress, ours.port);
    if (row.ok()) {
      if (!*row) return std::nullopt;
      // Inode 0 marks a connection that no process has accepted yet, so the row's uid is not used
      // and the listener decides.
      if ((*row)->inode != 0) return (*row)->uid;
      // If the listeners cannot be fetched, control drops to the tables and the connection is
      // searched for again there.
      if (auto listening = kernel.listeners(); listening.ok())
        return listenerOwner(*listening, *peerAddress, peer.port);
    }
  }
  const std::vector<Row> rows = readTables(proc);
  const Row* row = findConnection(rows, *peerAddress, peer.port, *ourAddress, ours.port);
  if (row == nullptr) return std::nullopt;
  if (row->inode != 0) return row->uid;
  return listenerOwner(rows, *peerAddress, peer.port);
}

// Succeeds only when an owner was found and equals the effective uid. An unknown owner is refused
// like a foreign one, and uid 0 gets no exception.
Status requireOwnAccountPeer(const Endpoint& ours, const Endpoint& peer,
                             const std::filesystem::path& proc) {
  const uid_t self = ::geteuid();
  auto owner = peerOwner(ours, peer, proc);
  if (owner && *owner == self) return okStatus();
  return Error(
      fmt::format("not the install's own service on {} ({})", peer.port,
                  owner ? fmt::format("its socket belongs to uid {}, not to uid {}", *owner, self)
                        : std::string("no socket of this host answers it")));
}

}  // namespace common::net

#include "common/socket_owner.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

#include "common/text.hpp"

namespace common::net {
namespace {

using Address = std::array<unsigned char, 16>;  // IPv4 as IPv4-mapped IPv6

constexpr int kTimeWait = 0x06;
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
  const std::filesystem::path folder =
      std::filesystem::is_directory(proc / "thread-self" / "net", ignored)
          ? proc / "thread-self" / "net"
          : proc / "net";
  std::vector<Row> rows;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in(folder / table);
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
      std::vector<std::string_view> fields;
      std::string_view rest = line;
      while (!rest.empty()) {
        rest = text::trimSpace(rest);
        if (rest.empty()) break;
        size_t space = rest.find(' ');
        fields.push_back(rest.substr(0, space));
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space);
      }
      if (fields.size() < 8) continue;
      auto local = tableEndpoint(fields[1]);
      auto remote = tableEndpoint(fields[2]);
      auto state = text::parseNumber<int>(fields[3], {.base = 16});
      auto uid = text::parseNumber<uid_t>(fields[7]);
      if (!local || !remote || !state || !uid) continue;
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

std::optional<uid_t> socketOwner(const Endpoint& local, const Endpoint& remote,
                                 const std::filesystem::path& proc) {
  auto localAddress = textAddress(local.address);
  auto remoteAddress = textAddress(remote.address);
  if (!localAddress || !remoteAddress) return std::nullopt;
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
  const std::vector<Row> rows = readTables(proc);
  const Row* row = findConnection(rows, *peerAddress, peer.port, *ourAddress, ours.port);
  if (row == nullptr) return std::nullopt;
  if (row->inode != 0) return row->uid;
  return listenerOwner(rows, *peerAddress, peer.port);
}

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

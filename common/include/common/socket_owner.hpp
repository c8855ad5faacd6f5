// Who owns either end of a TCP connection on this host, as the kernel sees it from the calling
// thread's network namespace: for the live system asked of its socket diagnostics, one socket by
// its addresses; for another folder given as `proc`, read from its tables (<proc>/thread-self/net/
// tcp and tcp6, or <proc>/net/...). A connection between two processes of one host is two
// sockets, one at each end, each with its owner's uid.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"

namespace common::net {

// An address in text (IPv4, IPv6 or an IPv4-mapped IPv6 address) and a port.
struct Endpoint {
  std::string address;
  int port = 0;
};

// The uid owning the socket whose local end is `local` and remote end `remote`, as the table
// lists it; none when the host has no such socket.
std::optional<uid_t> socketOwner(const Endpoint& local, const Endpoint& remote,
                                 const std::filesystem::path& proc = "/proc");

// The uid of the process serving the far end of our connection from `ours` to `peer`: the owner
// of the peer's socket, or, while that socket still waits in its listener's queue (it belongs to
// no process yet, and older kernels list it as root's), the owner of the listener it waits in.
// None when the peer is not on this host or is gone.
std::optional<uid_t> peerOwner(const Endpoint& ours, const Endpoint& peer,
                               const std::filesystem::path& proc = "/proc");

// Succeeds when the process at the far end of our connection runs as this process's own account
// (its effective uid), the account the install's services share; else an error saying "not the
// install's own service on <port>" and whose the port is.
Status requireOwnAccountPeer(const Endpoint& ours, const Endpoint& peer,
                             const std::filesystem::path& proc = "/proc");

}  // namespace common::net

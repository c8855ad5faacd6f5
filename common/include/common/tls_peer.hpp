// Reads the certificate a TLS server presents, for pinning by fingerprint: the chain and the host
// name are not verified, so only a comparison of the returned leaf with a stored value may decide.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace common::tls {

// Which step failed, attached to the error as its payload.
enum class PeerStep { kDial, kHandshake, kNoCertificate };
struct PeerFailure {
  PeerStep step;
};

// Connects to `address` ("host:port" or "[v6 literal]:port") within `dialTimeout`, runs a TLS
// client handshake (bounded by `handshakeTimeout` and `stop`) and returns the DER bytes of the
// first certificate the server presented.
Result<std::string> peerLeafCertificate(std::string_view address,
                                        std::chrono::milliseconds dialTimeout,
                                        std::chrono::milliseconds handshakeTimeout,
                                        std::stop_token stop = {});

// A SHA-256 fingerprint as 64 lower-case hex digits: blanks around it trimmed, ":" removed,
// letters lower-cased. No check of the result is made here.
std::string normalizeFingerprint(std::string_view fingerprint);

}  // namespace common::tls

// The controller's side of the secure channel for the simulated peer: status,
// certificate with a signed ECDH half, key agreement, encrypted packets,
// password and certificate logins, logout and the credential check. Other
// packets are echoed (inside the encryption once it is agreed).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drell_peer.hpp"

namespace drell_sim {

class SecurePeer {
 public:
  // The controller certificate (PEM or DER file) and its private key (PEM
  // file).
  SecurePeer(const std::string& certificateFile, const std::string& keyFile);
  ~SecurePeer();
  SecurePeer(const SecurePeer&) = delete;
  SecurePeer& operator=(const SecurePeer&) = delete;

  // Installs this peer as the packet handler of `peer`.
  void Attach(DrellPeer& peer);
  // One secure session per host connection.
  std::vector<Bytes> Handle(int connection, const Bytes& request);

  struct Settings {
    uint8_t generation = 5;
    uint8_t securityState = 3;
    uint8_t firmwareMajor = 1;
    uint8_t firmwareMinor = 40;
    std::string user = "admin";
    std::string password = "secret";
    uint32_t privileges = 0x1F;
    bool corruptSignature = false;  // the ECDH half's signature does not verify
    bool corruptNextTag = false;    // the next encrypted reply carries a wrong tag
    uint32_t agreementStatus = 0;
  };
  void Configure(const Settings& settings);

  uint32_t Logins() const;
  uint32_t CertificateLogins() const;
  uint32_t Logouts() const;
  uint32_t EncryptedPackets() const;
  std::string LastUser() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  mutable std::mutex lock_;
};

}  // namespace drell_sim

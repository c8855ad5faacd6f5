// The controller's command set for the simulated channel peer: status, reset and host reset,
// the legacy and current device-flash state machines, repository file reads, the legacy list and
// the blob store, and Redfish requests carried through the store, forwarded to a Redfish service.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drell_peer.hpp"

namespace drell_sim {

class PramoPeer {
 public:
  // Controller error codes the store answers with (the host maps 2xx to 0-99).
  static constexpr uint32_t kNotFound = 202;
  static constexpr uint32_t kExists = 280;
  static constexpr uint32_t kPreconditionFailed = 213;
  static constexpr uint32_t kFinalized = 205;
  static constexpr uint32_t kBadRequest = 287;

  struct Settings {
    uint8_t generation = 5;
    uint8_t major = 2;
    uint8_t minor = 72;
    uint32_t date = 0;  // the status reply's date word
    uint8_t securityState = 3;
    std::string passString = "PASS-7";
    std::string resetMagic;       // the reboot text the controller acts on
    uint32_t listPageSize = 25;   // names per list reply
    uint32_t openResult = 0;      // device-flash open answers this when not 0
    uint32_t percentStep = 25;    // flash progress per status query
    bool flashFails = false;      // the flash ends with status 3
    uint32_t flashErrorCode = 0;  // handler item 3 after a failure
    uint32_t stallAt = 101;       // progress stops at this percentage (101: never)
    uint32_t dispatchResult = 0;  // dispatch answers this when not 0
  };
  PramoPeer();

  void Configure(const Settings& settings);
  // Installs this peer as the packet handler of `peer`.
  void Attach(DrellPeer& peer);
  Bytes Handle(const Bytes& request);

  // Requests forwarded by the Redfish blob operation go here; without one they get a 502 answer.
  using Forwarder = std::function<Bytes(const Bytes& request)>;
  void SetRedfishForwarder(Forwarder forwarder);
  // A forwarder speaking HTTPS to host:port (loopback only; the peer does not check the server).
  static Forwarder HttpsForwarder(const std::string& host, uint16_t port);

  // A reply a test scripts before the peer's own handling; nullopt passes the request on.
  void SetOverride(std::function<std::optional<Bytes>(const Bytes& request)> hook);
  // The next `count` pings are refused with an error reply.
  void FailPings(uint32_t count);

  // State a test looks at or seeds.
  void PutBlob(const std::string& nameSpace, const std::string& key, const Bytes& data);
  std::optional<Bytes> BlobData(const std::string& nameSpace, const std::string& key) const;
  std::vector<std::string> BlobKeys(const std::string& nameSpace) const;
  void PutRepoFile(const std::string& name, const Bytes& data);
  Bytes FlashedImage() const;
  std::string DispatchedName() const;
  uint32_t DispatchFlags() const;
  uint32_t Reboots() const;
  uint32_t HostResetMode() const;
  uint32_t CommandCount(uint16_t command) const;
  std::vector<std::string> Forwarded() const;  // every Redfish request forwarded, in order

 private:
  struct Blob {
    Bytes data;
    Bytes header;  // 368 bytes
    bool finalized = false;
    std::string eTag() const;
  };
  Bytes status(const Bytes& request);
  Bytes reset(const Bytes& request);
  Bytes legacyFlash(const Bytes& request);
  Bytes flash(const Bytes& request);
  Bytes hostReset(const Bytes& request);
  Bytes list(const Bytes& request);
  Bytes blob(const Bytes& request);
  Bytes redfish(const Bytes& request, Bytes& answer);
  Bytes repo(const Bytes& request);

  mutable std::mutex lock_;
  Settings settings_;
  Forwarder forwarder_;
  std::function<std::optional<Bytes>(const Bytes&)> override_;
  uint32_t pingFailures_ = 0;
  std::map<std::pair<std::string, std::string>, Blob> blobs_;
  std::map<std::string, Bytes> repo_;
  std::map<uint16_t, uint32_t> counts_;
  std::vector<std::string> forwarded_;
  uint32_t reboots_ = 0;
  uint32_t hostResetMode_ = 0;
  // Device flash: 0 closed, 1 open; handler 0 idle, 4 running, 2 complete, 3 failed.
  int flashState_ = 0;
  uint32_t handlerStatus_ = 0;
  uint32_t percent_ = 0;
  Bytes image_;
  Bytes flashed_;
  std::string dispatchedName_;
  uint32_t dispatchFlags_ = 0;
};

}  // namespace drell_sim

// A channel peer on a Unix SOCK_SEQPACKET socket: answers the driver's device controls and the
// host's packets (echo by default), with faults a test can script.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace drell_sim {

using Bytes = std::vector<uint8_t>;

class DrellPeer {
 public:
  // Listens at `socketPath` (replacing a stale socket file) and serves until destroyed.
  explicit DrellPeer(std::string socketPath);
  ~DrellPeer();
  DrellPeer(const DrellPeer&) = delete;
  DrellPeer& operator=(const DrellPeer&) = delete;

  const std::string& path() const { return path_; }

  // The packets answering one host packet; an empty list answers nothing (a dropped request).
  void SetPacketHandler(std::function<std::vector<Bytes>(const Bytes& request)> handler);
  // The same, told which host connection (one per driver channel) sent the packet.
  void SetConnectionHandler(
      std::function<std::vector<Bytes>(int connection, const Bytes& request)> handler);
  // Before answering each host packet, report the device busy to that many reads.
  void SetBusyReadsBeforeReply(uint32_t count);
  // Makes a device control answer with a host error from now on.
  void FailControl(uint32_t code, int32_t error);
  void SetChannelNumber(uint32_t number);
  // Closes every host connection, as a device that goes away.
  void DisconnectAll();
  // Sends a packet to every connected host unasked.
  void Push(const Bytes& packet);

  uint32_t ControlCount(uint32_t code) const;
  std::vector<uint32_t> Buffers() const;  // the last SET_BUFFERS values
  uint32_t Priority() const;
  std::vector<Bytes> Received() const;  // every host packet, in order

 private:
  void serve();
  void handle(int connection, const Bytes& frame);
  void sendTo(int connection, uint32_t kind, const Bytes& head, const Bytes& body);

  std::string path_;
  int listener_ = -1;
  int wake_ = -1;
  mutable std::mutex lock_;
  std::vector<int> connections_;
  std::function<std::vector<Bytes>(int, const Bytes&)> handler_;
  std::map<uint32_t, int32_t> failures_;
  std::map<uint32_t, uint32_t> controlCounts_;
  std::vector<uint32_t> buffers_;
  uint32_t priority_ = 0;
  uint32_t channelNumber_ = 1;
  uint32_t busyReads_ = 0;
  std::vector<Bytes> received_;
  bool disconnect_ = false;
  bool stop_ = false;
  std::vector<Bytes> pushes_;
  std::thread thread_;
};

}  // namespace drell_sim

// The channel's packets as a hostile controller could send them. Input: a flags byte, the host's
// response buffer size (u16), then the reply packets, each a u16 size and its bytes.
//   flags bit 0: the replies carry the request's sequence number, so they get past that check;
//   flags bit 1: the replies go through the secure channel's receive path and the status reply
//                reader instead of a plain exchange over the socket device layer;
//   flags bit 2: the host sends and then receives on its own instead of exchanging.
// Plain replies travel through the simulated driver peer as datagrams, like a real channel, and
// each ends with a well-formed reply so no read waits for a packet that never comes.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "drell/channel.hpp"
#include "drell/secure_packets.hpp"
#include "drell/security.hpp"
#include "../tests/support/fake_timing.hpp"
#include "drell_peer.hpp"
#include "settings/native_settings.hpp"

namespace {

using drell_sim::Bytes;

struct Input {
  uint8_t flags = 0;
  uint32_t responseLength = 8;
  std::vector<Bytes> packets;
};

Input split(const uint8_t* data, size_t size) {
  Input input;
  if (size < 3) return input;
  input.flags = data[0];
  input.responseLength = 8 + (static_cast<uint32_t>(data[1] | (data[2] << 8)) % 4200);
  for (size_t at = 3; at + 2 <= size;) {
    size_t length = static_cast<size_t>(data[at] | (data[at + 1] << 8));
    at += 2;
    length = std::min(length, size - at);
    input.packets.emplace_back(data + at, data + at + length);
    at += length;
  }
  return input;
}

uint16_t u16At(const Bytes& packet, size_t at) {
  uint16_t value = 0;
  if (packet.size() >= at + 2) std::memcpy(&value, packet.data() + at, 2);
  return value;
}

void putU16(Bytes& packet, size_t at, uint16_t value) {
  if (packet.size() >= at + 2) std::memcpy(packet.data() + at, &value, 2);
}

// One simulated driver for the whole run, on a socket in a private folder.
drell_sim::DrellPeer& peer() {
  static drell_sim::DrellPeer* instance = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "drell-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    static const std::string folder = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    const std::string socket = folder + "/drell.sock";
    ::setenv(morva::settings::kDrellSocketVariable, socket.c_str(), 1);
    static const native_testing::FakeTiming clock;
    DrellTiming timing = clock.timing();
    DrellSetTiming(timing);
    if (DrellInitialize(0) != 0) std::abort();
    DrellDisableSecurity();
    return new drell_sim::DrellPeer(socket);
  }();
  return *instance;
}

void plainExchange(const Input& input) {
  drell_sim::DrellPeer& driver = peer();
  const bool stamp = (input.flags & 1) != 0;
  driver.SetPacketHandler([packets = input.packets, stamp](const Bytes& request) {
    // Only the fuzzed request gets the fuzzed replies; a ping is answered plainly.
    std::vector<Bytes> replies = u16At(request, 4) == 7 ? packets : std::vector<Bytes>{};
    if (stamp) {
      for (Bytes& reply : replies) putU16(reply, 2, u16At(request, 2));
    }
    Bytes last(8, 0);
    putU16(last, 0, 8);
    putU16(last, 2, u16At(request, 2));
    putU16(last, 4, u16At(request, 4));
    replies.push_back(last);
    return replies;
  });
  HCHANNEL channel = nullptr;
  if (DrellCreateSpecial(&channel, 0) != 0) std::abort();
  Bytes request(16, 0);
  putU16(request, 0, 16);
  putU16(request, 2, DRELL::NextSequenceNumber());
  putU16(request, 4, 7);
  Bytes response(input.responseLength, 0);
  const auto length = static_cast<uint32_t>(response.size());
  int32_t rc;
  if ((input.flags & 4) != 0) {
    rc = DrellPing(channel);  // a send alone does not bring up the driver channel
    if (rc == 0) rc = DrellSend(channel, request.data());
    if (rc == 0) rc = DrellRecvSpecifyTimeout(channel, response.data(), length, 1000);
  } else {
    rc = DrellPacketExchangeSpecifyTimeout(channel, request.data(), response.data(), length, 1000);
  }
  // An accepted reply fits the buffer its header claims.
  if (rc == 0 && (u16At(response, 0) & 0x3FFF) > length) __builtin_trap();
  DrellClose(channel);
}

void secureReceive(const Input& input) {
  DRELLSEC_CONTEXT context;
  const uint8_t key[32] = {};
  context.key.SetKeyBytes(key);
  context.cipher.SetKey(&context.key);
  Bytes scratch(4096);
  for (const Bytes& packet : input.packets) {
    // The channel reads at most one packet's worth into its receive buffer.
    Bytes received(packet.begin(), packet.begin() + std::min<size_t>(packet.size(), 4096));
    Bytes out(input.responseLength);
    uint32_t length = input.responseLength;
    int32_t rc =
        DrellSec_ProcessRecvPacket(context, received.data(), static_cast<uint32_t>(received.size()),
                                   scratch.data(), out.data(), &length);
    if (length > out.size() || (rc != 0 && length != 0)) __builtin_trap();
    DrellControllerStatus status;
    (void)DrellSec_ParseStatusReply(received.data(), static_cast<uint32_t>(received.size()),
                                    status);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Input input = split(data, size);
  if ((input.flags & 2) != 0) {
    secureReceive(input);
  } else {
    plainExchange(input);
  }
  return 0;
}

// The channel API: opaque channel handles carrying request and response packets to the
// management controller through the driver interface, with sequence checks, time-outs, resets
// and recovery. Channels are created without security until the secure channel is built in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/clock.hpp"
#include "drell/devio.hpp"
#include "drell/drell_errors.hpp"

struct CHANNEL;
using HCHANNEL = CHANNEL*;
using CHANNELPURPOSE = uint32_t;
using DrellInitCallback = int (*)(HCHANNEL channel, void* userData);

#pragma pack(push, 1)
struct DRELLHDR {
  uint16_t length;  // low 14 bits: whole packet, header included
  uint16_t sequence;
  uint16_t command;  // 0xFFFF in a response: error reply
  uint8_t plainOnly;
  uint8_t flags;  // bit 0: encrypted
};
#pragma pack(pop)
static_assert(sizeof(DRELLHDR) == 8);

inline constexpr uint16_t kDrellErrorReply = 0xFFFF;
inline constexpr uint32_t kDrellAccessDeniedCode = 0xFFFF0004;
inline constexpr uint32_t kDrellDefaultExchangeTimeoutMs = 180000;

// Waits and clocks of the channel layer. Tests replace them; the defaults are the real ones.
struct DrellTiming {
  const common::Clock* clock = &common::systemClock();  // every pause and time reading of the layer
  uint32_t readSliceMs = 6000;  // one driver read while waiting for a packet
  uint32_t busyResendMs = 50;
  uint32_t busyReadRetryMs = 1000;
  uint32_t prepareMs = 100;
  uint32_t closeMs = 1000;
  uint32_t createRetryMs = 2000;
  uint32_t resetRetryMs = 1000;

  // Whole seconds on the clock.
  uint64_t nowSeconds() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()).count());
  }
  void sleep(uint32_t ms) const { clock->sleepFor(std::chrono::milliseconds(ms)); }
};
DrellTiming DrellDefaultTiming();
// Replaces the layer's timing (process-wide; set it before channels are used).
void DrellSetTiming(DrellTiming timing);
// The layer's current timing; the controller operations above it pause and read time through it.
const DrellTiming& DrellGetTiming();

int32_t DrellInitialize(uint32_t parameter);
void DrellTerminate();
bool IsInitialized();

int32_t DrellCreate(HCHANNEL* channel);
int32_t DrellCreateSpecial(HCHANNEL* channel, CHANNELPURPOSE purpose);
int32_t DrellClose(HCHANNEL channel);

int32_t DrellPacketExchange(HCHANNEL channel, void* request, void* response,
                            uint32_t responseLength);
int32_t DrellPacketExchangeSpecifyTimeout(HCHANNEL channel, void* request, void* response,
                                          uint32_t responseLength, int32_t timeoutMs);
int32_t DrellSend(HCHANNEL channel, const void* packet);
int32_t DrellRecv(HCHANNEL channel, void* buffer, uint32_t length);
int32_t DrellRecvSpecifyTimeout(HCHANNEL channel, void* buffer, uint32_t length, int32_t timeoutMs);
int32_t DrellPing(HCHANNEL channel);

int32_t DrellReset(HCHANNEL channel);
int32_t DrellResetSpecial(HCHANNEL channel, uint32_t force);
int32_t DrellResetAndVerify(HCHANNEL channel, uint32_t limitSeconds);
int32_t DrellNeedsReset(HCHANNEL channel);
int32_t DrellGetAutoReset(HCHANNEL channel, uint32_t* value);
int32_t DrellSetAutoReset(HCHANNEL channel, uint32_t value);

int32_t DrellGetRecvTimeout(HCHANNEL channel, uint32_t* timeoutMs);
int32_t DrellSetRecvTimeout(HCHANNEL channel, int32_t timeoutMs);
int32_t DrellGetDefaultRecvTimeout(uint32_t* timeoutMs);
int32_t DrellSetDefaultRecvTimeout(int32_t timeoutMs);
void DrellSetAbortEvent(HCHANNEL channel, DevIoEvent event);
int32_t DrellSetInitCallback(HCHANNEL channel, DrellInitCallback callback, void* userData);
int32_t DrellGetSessionKey(HCHANNEL channel, void* key, uint32_t* length);
int32_t DrellGetChannelNumber(HCHANNEL channel);

namespace DRELL {

// The next process-wide sequence number: 1 to 0xFFFE, wrapping, never 0 or 0xFFFF.
uint16_t NextSequenceNumber();

namespace PACKET {
// Zeroes the payload: bytes 8 up to the length in the header.
void ClearPayload(void* packet);
}  // namespace PACKET

class Channel {
 public:
  Channel() = default;
  explicit Channel(CHANNELPURPOSE purpose) { Create(purpose); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() { Close(); }

  int32_t Create(CHANNELPURPOSE purpose);
  int32_t Close();
  // Stamps the next sequence number into the request, then exchanges it.
  int32_t PacketExchange(void* request, void* response, uint32_t responseLength, int32_t timeoutMs);
  HCHANNEL handle() const { return hChannel; }
  int32_t status() const { return lastStatus; }
  void SetStatus(int32_t status) { lastStatus = status; }

 private:
  HCHANNEL hChannel = nullptr;
  int32_t lastStatus = 0;
  bool closeTheHandle = false;
};

}  // namespace DRELL

// Datagrams between the socket device layer and a channel peer. Each datagram is one frame: a
// u32 little-endian kind, then
//   kind 0 (packet): one channel packet;
//   kind 1 (control): u32 control code, then the control's input;
//   kind 2 (control reply): u32 control code, u32 host error (0 = success), then the output;
//   kind 3 (read status): u32 host error the next read reports in place of a packet (a busy
//   device).
#pragma once

#include <cstdint>

inline constexpr uint32_t kFramePacket = 0;
inline constexpr uint32_t kFrameControl = 1;
inline constexpr uint32_t kFrameControlReply = 2;
inline constexpr uint32_t kFrameReadStatus = 3;
inline constexpr uint32_t kFrameMaxSize = 4096 + 16;

// Device controls of the channel driver.
inline constexpr uint32_t MORVADRELL_IOCTL_GET_DRIVER_VERSION = 0x223200;
inline constexpr uint32_t MORVADRELL_IOCTL_GET_STATUS = 0x223204;
inline constexpr uint32_t MORVADRELL_IOCTL_SET_PRIORITY = 0x223208;
inline constexpr uint32_t MORVADRELL_IOCTL_SET_BUFFERS = 0x22320C;
inline constexpr uint32_t MORVADRELL_IOCTL_CREATE_CHANNEL = 0x223210;
inline constexpr uint32_t MORVADRELL_IOCTL_RESET_CHANNEL = 0x223214;

inline void PutU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint32_t GetU32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
         (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
}

// A small Keccak sponge with incremental squeeze. OpenSSL 3.0 finalises an XOF once, but matrix
// expansion and challenge sampling keep reading until rejection sampling is satisfied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace signature::detail {

class Shake {
 public:
  // rate in bytes: 168 for SHAKE128, 136 for SHAKE256.
  explicit Shake(size_t rate) : rate_(rate) {}

  void absorb(std::span<const std::uint8_t> data);
  // The first squeeze closes absorption; later calls continue the same output stream.
  void squeeze(std::span<std::uint8_t> out);

 private:
  void permute();

  std::array<std::uint64_t, 25> state_{};
  size_t rate_;
  size_t offset_ = 0;
  bool squeezing_ = false;
};

inline Shake shake128() { return Shake(168); }
inline Shake shake256() { return Shake(136); }

}  // namespace signature::detail

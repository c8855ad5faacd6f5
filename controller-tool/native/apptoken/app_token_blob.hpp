// The host's application-token record: 770 bytes at the start of one TPM NV index, holding a
// random IV and key material and ten slots of {application id, encrypted token}.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "apptoken/tpm_forms.hpp"
#include "serverlib/ustl_memblock.hpp"
#include "serverlib/ustl_string.hpp"

namespace Morva::VNIC {

inline constexpr uint32_t NV_RECORD_BUFFER = 1024;
inline constexpr uint32_t kBlobSize = 770;
inline constexpr uint32_t kSchemaOffset = 12;
inline constexpr uint32_t kReservedOffset = 14;
inline constexpr uint32_t kIvOffset = 30;
inline constexpr uint32_t kIvSize = 16;
inline constexpr uint32_t kKeyOffset = 46;
inline constexpr uint32_t kKeySize = 32;
inline constexpr uint32_t kSlotsOffset = 78;
inline constexpr uint32_t kSlotCount = 10;
inline constexpr uint32_t kSlotSize = 68;
inline constexpr uint32_t kAppIdSize = 36;
inline constexpr uint32_t kTokenSize = 32;
inline constexpr uint32_t kTrailerOffset = 758;
inline constexpr uint32_t kTagSize = 12;

class AppTokenFixedBlob {
 public:
  bool Initialize(const ustl::string& hostAppId, const Bytes& iv, const Bytes& key);
  bool ParseFixedBlob(const ustl::string& hostAppId, const Bytes& input);
  int SetAppToken(const ustl::string& hostAppId, const Bytes& encryptedToken);
  int GetAppToken(const ustl::string& hostAppId, Bytes& token) const;
  void RemoveAppToken(const ustl::string& appId);
  bool AppIdExistsInBlob(const ustl::string& appId) const;
  int GetAppIdsInBlob(const ustl::string& hostAppId, std::vector<ustl::string>& ids) const;
  void SetAtOffset(const uint8_t* data, uint32_t length, uint32_t position);

  Bytes Iv() const { return Bytes(bytes.begin() + kIvOffset, bytes.begin() + kIvOffset + kIvSize); }
  Bytes Key() const {
    return Bytes(bytes.begin() + kKeyOffset, bytes.begin() + kKeyOffset + kKeySize);
  }

  std::array<uint8_t, kBlobSize> bytes{};

 private:
  // The first slot whose id equals appId byte for byte; kSlotCount when none.
  uint32_t findSlot(const ustl::string& appId, uint32_t from = 0) const;
  bool slotFree(uint32_t slot) const;
};

}  // namespace Morva::VNIC

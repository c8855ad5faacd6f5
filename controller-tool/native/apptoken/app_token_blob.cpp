#include "apptoken/app_token_blob.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "apptoken/constants.hpp"
#include "apptoken/tpm_logger.hpp"

namespace Morva::VNIC {

namespace {

uint32_t slotOffset(uint32_t slot) { return kSlotsOffset + kSlotSize * slot; }

bool allZero(const uint8_t* data, size_t length) {
  return std::all_of(data, data + length, [](uint8_t b) { return b == 0; });
}

TPMLogger blobLogger(const ustl::string& hostAppId, const char* operation) {
  return TPMLogger(hostAppId, APP_TOKEN_FIXED_BLOB, operation);
}

}  // namespace

bool AppTokenFixedBlob::Initialize(const ustl::string& hostAppId, const Bytes& iv,
                                   const Bytes& key) {
  TPMLogger logger = blobLogger(hostAppId, "Initialize");
  if (iv.size() != kIvSize) {
    logger.LogMessage(TPM_ERROR, "Incorrect IV length");
    return false;
  }
  if (key.size() != kKeySize) {
    logger.LogMessage(TPM_ERROR, "Incorrect AES Key length");
    return false;
  }
  bytes.fill(0);
  std::memcpy(bytes.data(), QVX_VNIC_HDR, kTagSize);
  std::memcpy(bytes.data() + kTrailerOffset, QVX_VNIC_TRL, kTagSize);
  std::memcpy(bytes.data() + kSchemaOffset, SCHEMA_VERSION, 2);
  std::memcpy(bytes.data() + kIvOffset, iv.data(), kIvSize);
  std::memcpy(bytes.data() + kKeyOffset, key.data(), kKeySize);
  return true;
}

bool AppTokenFixedBlob::ParseFixedBlob(const ustl::string& hostAppId, const Bytes& input) {
  TPMLogger logger = blobLogger(hostAppId, "ParseFixedBlob");
  if (input.size() > NV_RECORD_BUFFER) {
    logger.LogMessage(TPM_ERROR, "Blob Mismatch: Blob length greater than NV_RECORD_BUFFER");
    return false;
  }
  // A short input would make the tag checks read past it.
  if (input.size() < kBlobSize) {
    logger.LogMessage(TPM_ERROR, "Blob Mismatch: Blob length less than record size");
    return false;
  }
  if (std::memcmp(input.data(), QVX_VNIC_HDR, kTagSize) != 0 ||
      std::memcmp(input.data() + kTrailerOffset, QVX_VNIC_TRL, kTagSize) != 0) {
    logger.LogMessage(TPM_ERROR, "Blob Header Trailer Mismatch");
    return false;
  }
  if (std::memcmp(input.data() + kSchemaOffset, SCHEMA_VERSION, 2) != 0) {
    logger.LogMessage(TPM_ERROR, "Blob Schema version Mismatch");
    return false;
  }
  if (allZero(input.data() + kIvOffset, kIvSize) || allZero(input.data() + kKeyOffset, kKeySize)) {
    logger.LogMessage(TPM_ERROR, "Blob Mismatch : IV or AES Key is empty");
    return false;
  }
  std::copy(input.begin(), input.begin() + kBlobSize, bytes.begin());
  return true;
}

bool AppTokenFixedBlob::slotFree(uint32_t slot) const {
  return allZero(bytes.data() + slotOffset(slot), kAppIdSize);
}

uint32_t AppTokenFixedBlob::findSlot(const ustl::string& appId, uint32_t from) const {
  if (appId.length() != kAppIdSize) return kSlotCount;
  for (uint32_t slot = from; slot < kSlotCount; ++slot) {
    if (std::memcmp(bytes.data() + slotOffset(slot), appId.c_str(), kAppIdSize) == 0) return slot;
  }
  return kSlotCount;
}

int AppTokenFixedBlob::SetAppToken(const ustl::string& hostAppId, const Bytes& encryptedToken) {
  TPMLogger logger = blobLogger(hostAppId, "SetAppToken");
  if (hostAppId.length() != kAppIdSize) {
    logger.LogMessage(TPM_ERROR, "TPM_InvalidSize : HostAppId");
    return QXSRV_RC_InvalidSize;
  }
  if (encryptedToken.size() != kTokenSize) {
    logger.LogMessage(TPM_ERROR, "TPM_InvalidSize : Encrypted AppToken");
    return QXSRV_RC_InvalidSize;
  }
  if (allZero(reinterpret_cast<const uint8_t*>(hostAppId.c_str()), kAppIdSize)) {
    logger.LogMessage(TPM_ERROR, "TPM_InvalidSize : All Zeros HostAppId");
    return QXSRV_RC_InvalidSize;
  }
  for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
    uint8_t* id = bytes.data() + slotOffset(slot);
    bool free = slotFree(slot);
    if (!free && std::memcmp(id, hostAppId.c_str(), kAppIdSize) != 0) continue;
    if (free) std::memcpy(id, hostAppId.c_str(), kAppIdSize);
    std::memcpy(id + kAppIdSize, encryptedToken.data(), kTokenSize);
    return QXSRV_RC_Success;
  }
  logger.LogMessage(TPM_ERROR, "TPM_NoFreeSlotInBlob : All Slots Filled");
  return -47;
}

int AppTokenFixedBlob::GetAppToken(const ustl::string& hostAppId, Bytes& token) const {
  uint32_t slot = findSlot(hostAppId);
  if (slot == kSlotCount) {
    blobLogger(hostAppId, "GetAppToken").LogMessage(TPM_ERROR, "TPM_AppIdNotFoundInBlob");
    return -37;
  }
  const uint8_t* start = bytes.data() + slotOffset(slot) + kAppIdSize;
  token.assign(start, start + kTokenSize);
  return QXSRV_RC_Success;
}

void AppTokenFixedBlob::RemoveAppToken(const ustl::string& appId) {
  for (uint32_t slot = findSlot(appId); slot < kSlotCount; slot = findSlot(appId, slot + 1)) {
    std::memset(bytes.data() + slotOffset(slot), 0, kSlotSize);
  }
}

bool AppTokenFixedBlob::AppIdExistsInBlob(const ustl::string& appId) const {
  return findSlot(appId) != kSlotCount;
}

int AppTokenFixedBlob::GetAppIdsInBlob(const ustl::string& hostAppId,
                                       std::vector<ustl::string>& ids) const {
  try {
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
      if (slotFree(slot)) continue;
      ustl::string id;
      id.assign(reinterpret_cast<const char*>(bytes.data() + slotOffset(slot)), kAppIdSize);
      ids.push_back(std::move(id));
    }
    return QXSRV_RC_Success;
  } catch (const std::exception& error) {
    ustl::string message("Generic Exception ");
    message += error.what();
    blobLogger(hostAppId, "GetAppIdsInBlob").LogMessage(TPM_ERROR, message);
    return QXSRV_RC_Exception;
  }
}

void AppTokenFixedBlob::SetAtOffset(const uint8_t* data, uint32_t length, uint32_t position) {
  if (position > kBlobSize || length > kBlobSize - position) return;  // never past the record
  std::memcpy(bytes.data() + position, data, length);
}

}  // namespace Morva::VNIC

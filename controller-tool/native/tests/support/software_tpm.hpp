// A software TPM (swtpm) per test on a loopback port of its own, with a private state folder,
// the tpm2-tools run against it, and the token store pointed at it and at a private lock file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "apptoken/tpm_utility.hpp"
#include "support/native_support.hpp"

namespace native_testing {

struct ToolResult {
  int status = -1;
  std::string output;
};

class SoftwareTpm {
 public:
  SoftwareTpm();
  ~SoftwareTpm();
  SoftwareTpm(const SoftwareTpm&) = delete;
  SoftwareTpm& operator=(const SoftwareTpm&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& tcti() const { return tcti_; }
  const std::string& lockFile() const { return lockFile_; }
  const TempFolder& folder() const { return folder_; }

  // Runs a tpm2-tools program (e.g. "tpm2_nvdefine") against this TPM.
  ToolResult tool(const std::string& program, const std::vector<std::string>& arguments) const;
  // tool() that must succeed; the output otherwise fails the calling test through the return.
  bool ok(const std::string& program, const std::vector<std::string>& arguments) const;

  // Indexes in the NV range, read with tpm2_getcap.
  std::vector<uint32_t> nvIndexes() const;
  // The index's bytes read with tpm2_nvread and the store's authorisation value.
  Bytes nvRead(uint32_t index, uint32_t size, uint32_t offset = 0) const;
  // Sets owner, endorsement and lockout authorisation values as a provisioned machine has them.
  bool provision(const std::string& ownerAuth) const;
  // Defines `count` indexes of `size` bytes from `first` on with another tool's authorisation
  // value, through the TSS directly (hundreds of tool runs would take half a minute).
  bool defineMany(uint32_t first, uint32_t count, uint16_t size) const;
  // Creates the RSA-2048 attestation key at 0x81010002 (no key authorisation value).
  bool createAttestationKey(const std::string& ownerAuth = "") const;

 private:
  TempFolder folder_;
  pid_t pid_ = -1;
  std::string tcti_;
  std::string lockFile_;
};

// Points the token store at the TPM for the life of the object and restores the settings after.
class TpmStoreScope {
 public:
  explicit TpmStoreScope(const SoftwareTpm& tpm, Morva::VNIC::AutoProvisioning provisioning =
                                                     Morva::VNIC::AutoProvisioning::Disabled);
  ~TpmStoreScope();
  TpmStoreScope(const TpmStoreScope&) = delete;
  TpmStoreScope& operator=(const TpmStoreScope&) = delete;

 private:
  Morva::VNIC::TpmSettings previous_;
  std::string previousLog_;
};

}  // namespace native_testing

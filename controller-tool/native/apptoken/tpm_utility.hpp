// The TPM token store: one NV index in a fixed range holds the host's application-token record.
// Every connection to the TPM is taken under a lock file that all host tools share.
#pragma once

#include <tss2/tss2_esys.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apptoken/app_token_blob.hpp"
#include "apptoken/tpm_forms.hpp"
#include "apptoken/tpm_logger.hpp"
#include "common/clock.hpp"

namespace Morva::VNIC {

// Whether the operating system provisions the TPM by itself.
enum class AutoProvisioning { Disabled, Enabled, QueryFailed, StartFailed };

// Where the TPM and the shared semaphore are found. Read at every connection.
struct TpmSettings {
  std::string tcti;      // TCTI loader configuration, e.g. "device:/dev/tpmrm0"
  std::string lockFile;  // locked with flock: the lock goes with its holder, a killed one too
  std::chrono::milliseconds semaphoreWait{10000};
  // The clock the wait for a busy lock passes on; tests hand in their own.
  const common::Clock* clock = &common::systemClock();
  // This host has no automatic provisioning: the default probe answers Disabled.
  std::function<AutoProvisioning(const TPMLogger&)> autoProvisioning;
};

// The settings header's values, overridden by MORVA_TPM_TCTI and MORVA_TPM_LOCK.
TpmSettings DefaultTpmSettings();
// The lock file of `settings` opened for flock, or -1 with `why` naming the file. Its folder (made
// when missing) may be writable only by root, this account or the TPM device's group; the file
// must be root's or this account's, open to nobody else, and neither may be a link.
int OpenTpmLockFile(const TpmSettings& settings, std::string& why);
TpmSettings CurrentTpmSettings();
// Replaces the process's settings (tests, the installer); returns the previous ones.
TpmSettings SetTpmSettings(TpmSettings settings);

// The TPM's response code without the software stack's layer and without the handle, session
// or parameter number; codes of the software layers come back whole.
uint32_t TpmResponseCode(TSS2_RC rc);
// A short symbolic name ("BAD_AUTH"), or the stack's decoded text for other codes.
std::string TpmResponseName(uint32_t code);
QXSRV_RC MapTPMResponseCode(uint32_t code, QXSRV_RC defaultCode);

class CTPMSemaphore {
 public:
  static constexpr uint32_t kWaitTimeout = 258;
  static constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

  explicit CTPMSemaphore(const TPMLogger* logger = nullptr);
  virtual ~CTPMSemaphore();
  CTPMSemaphore(const CTPMSemaphore&) = delete;
  CTPMSemaphore& operator=(const CTPMSemaphore&) = delete;

  bool IsSemaphoreHandleCreated() const { return handle >= 0; }
  // 0 when taken, 258 when the wait ran out, 0xFFFFFFFF when it failed.
  uint32_t WaitSignal(const TPMLogger* logger);
  void ReleaseSignal(const TPMLogger* logger);

  int handle = -1;  // the open lock file

 private:
  std::chrono::milliseconds wait_;
  const common::Clock* clock_ = nullptr;
};

// Remembers for the life of the process which index holds the record.
class TPMCache {
 public:
  static TPMCache& GetInstance();
  TpmHandle GetNvHandle();
  void SetNvHandle(const TpmHandle& handle);
  bool IsNvHandleCached();
  // Forgets the handle (benchmarks and tests that start a fresh TPM).
  void Forget();

 private:
  TPMCache() = default;
  std::mutex mutex_;
  TpmHandle nvHandle;
  bool cached = false;
};

class TPMUtility {
 public:
  TPMUtility();
  virtual ~TPMUtility();
  TPMUtility(const TPMUtility&) = delete;
  TPMUtility& operator=(const TPMUtility&) = delete;

  virtual void SaveAppToken(SaveAppTokenRespForm& form) = 0;
  virtual void RetrieveAppToken(RetrieveAppTokenRespForm& form) = 0;
  virtual void RemoveAppToken(RemoveAppTokenRespForm& form) = 0;
  virtual void GetAppIdsInBlob(TPMResponseForm& form, std::vector<ustl::string>& ids) = 0;

  bool ConnectTPM(const ustl::string& hostAppId);
  void DisconnectTPM(const ustl::string& hostAppId);
  void CleanUpResource();
  TpmHandle GetOwnerHandle() const;
  void EncryptDecrypt(EncryptDecryptResponseForm& form);

  void Sign(SignResponseForm& form);
  bool EncodeToBase64(const ustl::string& hostAppId, const Bytes& input, Bytes& output);
  void CleanHandlesOfType(const ustl::string& hostAppId, uint8_t type, uint32_t firstOffset,
                          uint32_t endOffset);
  void RecoverTPM(const ustl::string& hostAppId);

  bool IsConnected() const { return connected; }

 protected:
  // The catch-all of a public call: disconnects, then logs the exception in flight; a standard
  // one is logged after prefix and sets form.tpmRc to -35. True for a standard exception.
  bool endOnException(TPMResponseForm& form, const TPMLogger& logger, const char* prefix);

  TSS2_TCTI_CONTEXT* device = nullptr;
  bool connected = false;
  ESYS_CONTEXT* tpm = nullptr;
  TPMCache* cache;
  std::unique_ptr<CTPMSemaphore> semaphore;
  TpmSettings settings_;
};

class TPMUtilityNVImpl : public TPMUtility {
 public:
  static constexpr uint32_t kNvBegin = 0x01000835;
  static constexpr uint32_t kNvCount = 899;

  void SaveAppToken(SaveAppTokenRespForm& form) override;
  void RetrieveAppToken(RetrieveAppTokenRespForm& form) override;
  void RemoveAppToken(RemoveAppTokenRespForm& form) override;
  void GetAppIdsInBlob(TPMResponseForm& form, std::vector<ustl::string>& ids) override;

  int GetTPMStatus(const ustl::string& hostAppId, bool& provisioned, bool& inLockout);
  void FetchBlobHandle(FetchBlobRespForm& form);
  void GetTpmHandlesInRangeUsingCap(std::vector<uint32_t>& handles, TPMResponseForm& form);
  void ReadNvHandleBlob(const TpmHandle& handle, AppTokenFixedBlob& blob, TPMResponseForm& form);
  void GetInitialHandleForNvWrite(TpmHandle& handle, TPMResponseForm& form);

  uint32_t nvBegin = kNvBegin;
  uint32_t nvCount = kNvCount;

 private:
  // Connects and looks up the record for form's host, copying it into blob when there is one.
  // A failure is logged under logger and put in form.tpmRc, and leaves the TPM disconnected; a
  // success leaves it connected only with stayConnected.
  bool connectAndFetch(TPMResponseForm& form, const TPMLogger& logger, bool stayConnected,
                       FetchBlobRespForm& fetch, AppTokenFixedBlob& blob);
  // EncryptDecrypt of input with the record's key and IV and the caller's salt.
  void cipherWithRecord(const AppTokenFixedBlob& blob, const ustl::string& hostAppId,
                        const Bytes& salt, const Bytes& input, bool encrypt,
                        EncryptDecryptResponseForm& cipher);
  // Undefines an index this save defined, with the owner authorisation it was defined with.
  void undefine(const TpmHandle& index);
  TpmHandle definedWith_;  // the owner handle of the last successful define
};

}  // namespace Morva::VNIC

#include "drell/security.hpp"

#include <atomic>
#include <cstring>

#include "crypto/crypto.hpp"
#include "serverlib/debug_log.hpp"

namespace {

struct SecurityState {
  std::atomic<bool> disabled{false};
  std::atomic<uint32_t> generation{0};
  std::atomic<uint32_t> firmwareVersion{0};
  std::atomic<uint32_t> securityState{0};
  std::atomic<uint32_t> privileges{0};
  QXSRV_CREDENTIALS loaded;  // callers set credentials before they use channels
};

SecurityState& state() {
  static SecurityState* instance = new SecurityState();
  return *instance;
}

void log(uint32_t level, const wchar_t* format, ...) {
  if (!_DebugPrintEnabled(level)) return;
  va_list args;
  va_start(args, format);
  _DebugPrintV(format, args);
  va_end(args);
}

}  // namespace

int32_t DrellSec_Initialize() {
  if (qxsrv::crypto::Initialize() != 0) {
    state().disabled = true;
    log(qxsrv::kDebugError,
        L"DrellSec_Initialize: Crypto services aren't available and PRAMO Security isn't supported.\n");
  } else {
    state().disabled = false;
  }
  return 0;
}

void DrellSec_Terminate() { FreeLoadedCredentials(&state().loaded); }

int32_t DRELLSEC::UpdateStatus(HCHANNEL channel) {
  uint8_t request[8] = {};
  DRELLHDR header{8, 0xFF01, 2, 0, 0};
  std::memcpy(request, &header, sizeof(header));
  uint8_t reply[100] = {};
  int32_t rc = DrellPacketExchangeSpecifyTimeout(channel, request, reply, sizeof(reply),
                                                 static_cast<int32_t>(kDrellDefaultExchangeTimeoutMs));
  if (rc != 0) return rc;
  uint32_t status = 0;
  std::memcpy(&status, reply + 8, 4);
  if (status != 0) return DRELLERR_CommandFailed;
  DRELLHDR answer;
  std::memcpy(&answer, reply, sizeof(answer));
  DrellControllerStatus parsed;
  // Only the bytes the reply says it carries are read.
  if (!DrellSec_ParseStatusReply(reply, answer.length & 0x3FFF, parsed)) return DRELLERR_InvalidData;
  SecurityState& s = state();
  s.generation = parsed.generation;
  s.firmwareVersion = parsed.firmwareVersion;
  s.securityState = parsed.securityState;
  return 0;
}

int32_t DRELLSEC::UpdateStatus() {
  HCHANNEL channel = nullptr;
  int32_t rc = DrellCreateSpecial(&channel, 8);
  if (rc != 0) return rc;
  rc = UpdateStatus(channel);
  DrellClose(channel);
  return rc;
}

int DrellIsSecuritySupported() {
  SecurityState& s = state();
  if (s.disabled) return 0;
  if (s.generation == 0) {
    DRELLSEC::UpdateStatus();
    log(qxsrv::kDebugDetail, L"DrellIsSecuritySupported: Generation = %d\n", static_cast<int>(s.generation.load()));
  }
  uint32_t generation = s.generation;
  if (generation == 0) return -1;
  return generation >= 5 ? 1 : 0;
}

int DrellIsSecurityRequired() {
  SecurityState& s = state();
  uint32_t generation = s.generation;
  if (s.disabled || (generation >= 1 && generation <= 4)) return 0;
  if (DRELLSEC::UpdateStatus() != 0 && s.generation == 0) return -1;
  if (s.securityState > 3) {
    log(qxsrv::kDebugInfo, L"DrellIsSecurityRequired: Security is required (%d)\n",
        static_cast<int>(s.securityState.load()));
    return 1;
  }
  return 0;
}

int DrellGetSecuritySupport() {
  SecurityState& s = state();
  if (s.disabled) return 1;
  if (DrellIsSecurityRequired() == 1) return 3;
  uint32_t generation = s.generation;
  if (generation > 4) return 2;
  if (generation >= 1) return 1;
  return 0;
}

void DrellDisableSecurity() { state().disabled = true; }
void DrellEnableSecurity() { state().disabled = false; }
bool IsDrellDisableSecurity() { return state().disabled; }

bool DrellHasCredentials() {
  SecurityState& s = state();
  uint32_t generation = s.generation;
  if (s.disabled || (generation >= 1 && generation <= 4)) return true;
  return s.loaded.type != 0;
}

int32_t DrellUseCredentials(const QXSRV_CREDENTIALS* credentials) {
  if (credentials == nullptr) return DRELLERR_InvalidParameter;
  SecurityState& s = state();
  FreeLoadedCredentials(&s.loaded);
  s.privileges = 0;
  return TranslateErrorCode(ProcessCredentials(credentials, &s.loaded));
}

DrellControllerStatus DrellGetControllerStatus() {
  SecurityState& s = state();
  DrellControllerStatus status;
  status.generation = s.generation;
  status.firmwareVersion = s.firmwareVersion;
  status.securityState = s.securityState;
  return status;
}

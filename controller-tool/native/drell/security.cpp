#include "drell/security.hpp"

#include <atomic>
#include <cstring>
#include <vector>

#include "crypto/crypto.hpp"
#include "crypto/public_key.hpp"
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

}  // namespace

int32_t DrellSec_Initialize() {
  if (qxsrv::crypto::Initialize() != 0) {
    state().disabled = true;
    _DebugPrintLevel(
        qxsrv::kDebugError,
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
  int32_t rc = DrellPacketExchangeSpecifyTimeout(
      channel, request, reply, sizeof(reply), static_cast<int32_t>(kDrellDefaultExchangeTimeoutMs));
  if (rc != 0) return rc;
  uint32_t status = 0;
  std::memcpy(&status, reply + 8, 4);
  if (status != 0) return DRELLERR_CommandFailed;
  DRELLHDR answer;
  std::memcpy(&answer, reply, sizeof(answer));
  DrellControllerStatus parsed;
  // Only the bytes the reply says it carries are read.
  if (!DrellSec_ParseStatusReply(reply, answer.length & 0x3FFF, parsed))
    return DRELLERR_InvalidData;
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
    _DebugPrintLevel(qxsrv::kDebugDetail, L"DrellIsSecuritySupported: Generation = %d\n",
                     static_cast<int>(s.generation.load()));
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
    _DebugPrintLevel(qxsrv::kDebugInfo, L"DrellIsSecurityRequired: Security is required (%d)\n",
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

namespace {

constexpr int32_t kSecTimeoutMs = static_cast<int32_t>(kDrellDefaultExchangeTimeoutMs);

void putHeader(uint8_t* packet, uint16_t length, uint16_t sequence, uint16_t command,
               uint8_t flags) {
  DRELLHDR header{length, sequence, command, 0, flags};
  std::memcpy(packet, &header, sizeof(header));
}

uint32_t readU32(const uint8_t* at) {
  uint32_t value = 0;
  std::memcpy(&value, at, 4);
  return value;
}

uint16_t readU16(const uint8_t* at) {
  uint16_t value = 0;
  std::memcpy(&value, at, 2);
  return value;
}

// Zeroes a secret in a way the optimiser keeps.
void wipeZero(void* data, size_t size) {
  volatile auto* bytes = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

}  // namespace

int32_t DrellSec_CreateChannel(DRELLSEC_CONTEXT& context) {
  context.key.SetAlgorithm(qxsrv::crypto::Algorithm::AES_256_GCM);
  context.cipher.SetKey(&context.key);
  return 0;
}

void DrellSec_CloseChannel(HCHANNEL channel, DRELLSEC_CONTEXT& context) {
  DRELLSEC::Logout(channel, context.sessionKey);
  wipeZero(context.sendIv, sizeof(context.sendIv));
  wipeZero(context.recvIv, sizeof(context.recvIv));
  wipeZero(context.sessionKey, sizeof(context.sessionKey));
  wipeZero(context.agreementDigest, sizeof(context.agreementDigest));
  uint8_t zero[32] = {};
  context.key.SetKeyBytes(zero);
}

int32_t DrellSec_NegotiateEncryption(HCHANNEL channel, DRELLSEC_CONTEXT& context) {
  using namespace qxsrv::crypto;
  int32_t rc = DRELLSEC::UpdateStatus(channel);
  if (rc != 0) return rc;
  DrellControllerStatus status = DrellGetControllerStatus();
  if (DrellSec_SuiteBNeedsNewerFirmware(status)) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"DrellSec_NegotiateEncryption: SuiteB/CNSA requires Morva 5 v1.40 or "
                     L"later, returning "
                     L"DRELLERR_AccessDenied (%d)\n",
                     DRELLERR_AccessDenied);
    return DRELLERR_AccessDenied;
  }
  if (status.generation < 5) return DRELLERR_NotSupported;

  std::vector<uint8_t> certRequest(10, 0);
  putHeader(certRequest.data(), 10, 0xFF03, 320, 1);
  certRequest[8] = 1;
  std::vector<uint8_t> cert(3602, 0);
  rc = DrellPacketExchangeSpecifyTimeout(channel, certRequest.data(), cert.data(), 3602,
                                         kSecTimeoutMs);
  if (rc != 0) return rc;
  if (readU32(&cert[8]) != 0) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"DrellSec_NegotiateEncryption: GetCertificate command failed "
                     L"(%08lX)\n",
                     static_cast<unsigned long>(readU32(&cert[8])));
    return DRELLERR_CommandFailed;
  }
  // The length fields are checked against their fixed areas before use.
  uint16_t certLength = readU16(&cert[12]);
  uint16_t keyLength = readU16(&cert[3086]);
  uint16_t signatureLength = readU16(&cert[3344]);
  if (certLength > 3072 || keyLength > 256 || signatureLength > 256) {
    _DebugPrintLevel(qxsrv::kDebugError, L"DrellSec_NegotiateEncryption: Certificate reply "
                                         L"fields out of range\n");
    return DRELLERR_AccessDenied;
  }
  PublicKeyContext certificate;
  int prc = certificate->ImportCertificate(&cert[14], certLength, Encoding::DER);
  if (prc != 0) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"DrellSec_NegotiateEncryption: Certificate parse failed (%d)\n", prc);
    return DRELLERR_AccessDenied;
  }
  int validation = certificate->ValidateCertificate();
  if (validation == -25) {
    _DebugPrintLevel(qxsrv::kDebugWarning, L"DrellSec_NegotiateEncryption: Certificate is "
                                           L"self-signed and can't be validated\n");
  } else if (validation == -26) {
    _DebugPrintLevel(qxsrv::kDebugWarning, L"DrellSec_NegotiateEncryption: Default Morva "
                                           L"certificate can't be validated\n");
  } else if (validation != 0) {
    _DebugPrintLevel(qxsrv::kDebugWarning,
                     L"DrellSec_NegotiateEncryption: Unable to validate certificate (%d)\n",
                     validation);
  }

  std::memset(context.sendIv, 0, sizeof(context.sendIv));
  if (GenerateRandomBytes(context.sendIv, 12) != 0) return DRELLERR_AccessDenied;

  CryptoBuffer<64> keyDigest;
  if (_CreateMsgDigest(Algorithm::SHA512, &cert[3088], keyLength, keyDigest.data, 64, nullptr, 0) !=
          0 ||
      certificate->VerifyMsgDigest(Algorithm::SHA512, keyDigest.data, 64, &cert[3346],
                                   signatureLength) != 0) {
    _DebugPrintLevel(qxsrv::kDebugError, L"DrellSec_NegotiateEncryption: Unable to verify "
                                         L"Morva's ECDH public key\n");
    return DRELLERR_AccessDenied;
  }

  std::vector<uint8_t> agreement(901, 0);
  putHeader(agreement.data(), 901, 0xFF04, 321, 1);
  {
    ECDH ecdh;
    size_t hostKeyLength = 256;
    if (ecdh.SetCurve(Algorithm::ECDH_P384) != 0 || ecdh.GenerateKeyPair() != 0 ||
        ecdh.ExportOurPublicKey(&agreement[10], &hostKeyLength) != 0 || hostKeyLength > 256 ||
        ecdh.ImportPeerPublicKey(&cert[3088], keyLength) != 0 || ecdh.ComputeSharedSecret() != 0 ||
        ecdh.DeriveKey(Algorithm::KDF_PRAMO, &context.key) != 0) {
      _DebugPrintLevel(qxsrv::kDebugError, L"DrellSec_NegotiateEncryption: Key agreement failed\n");
      return DRELLERR_AccessDenied;
    }
    auto length16 = static_cast<uint16_t>(hostKeyLength);
    std::memcpy(&agreement[8], &length16, 2);
  }
  context.cipher.SetKey(&context.key);
  std::memcpy(&agreement[884], context.sendIv, 16);
  agreement[900] = 1;
  uint8_t reply[28] = {};
  rc = DrellPacketExchangeSpecifyTimeout(channel, agreement.data(), reply, sizeof(reply),
                                         kSecTimeoutMs);
  if (rc != 0) return rc;
  if (readU32(reply + 8) != 0) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"DrellSec_NegotiateEncryption: KeyAgreement command failed (%08lX)\n",
                     static_cast<unsigned long>(readU32(reply + 8)));
    return DRELLERR_CommandFailed;
  }
  MsgDigest digest(Algorithm::SHA384);
  digest.Update(&agreement[8], 893);
  digest.Update(reply + 8, 20);
  if (digest.Finish(context.agreementDigest, 48) != 0) return DRELLERR_AccessDenied;
  std::memcpy(context.recvIv, reply + 12, 16);
  return 0;
}

int32_t DrellSec_Authenticate(HCHANNEL channel, DRELLSEC_CONTEXT& context) {
  wipeZero(context.sessionKey, sizeof(context.sessionKey));
  SecurityState& s = state();
  s.privileges = 0;
  switch (s.loaded.type) {
  case DRELL_CredentialType_Default:
  case DRELL_CredentialType_None:
  case DRELL_CredentialType_SystemService: return 0;
  case DRELL_CredentialType_ObscuredUserAndPassword:
  case DRELL_CredentialType_PublicKey:
    return DRELLSEC::Login(channel, context.agreementDigest, context.sessionKey);
  default:
    _DebugPrintLevel(qxsrv::kDebugError, L"DrellSec_Authenticate: Invalid CredentialType\n");
    return DRELLERR_AccessDenied;
  }
}

int32_t DRELLSEC::Login(HCHANNEL channel, uint8_t* digest, uint8_t* sessionKey) {
  SecurityState& s = state();
  int32_t rc = 0;
  if (s.loaded.type == DRELL_CredentialType_ObscuredUserAndPassword) {
    char* user = DecodeCredentialData(s.loaded.userName());
    char* password = DecodeCredentialData(s.loaded.password());
    rc = user == nullptr || password == nullptr
             ? DRELLERR_AccessDenied
             : LoginWithPassword(channel, user, password, sessionKey);
    FreeCredentialDataBuffer(user);
    FreeCredentialDataBuffer(password);
  } else if (s.loaded.type == DRELL_CredentialType_PublicKey) {
    rc = LoginWithCertificate(channel, s.loaded.publicKey(), digest, sessionKey);
  } else {
    rc = DRELLERR_NotSupported;
  }
  if (rc == DRELLERR_CommandFailed) rc = DRELLERR_AccessDenied;
  if (rc == 0) {
    _DebugPrintLevel(qxsrv::kDebugInfo, L"DrellSecurity: CHANNEL %p (%d): Created session\n",
                     static_cast<void*>(channel), DrellGetChannelNumber(channel));
  }
  return rc;
}

int32_t DRELLSEC::LoginWithPassword(HCHANNEL channel, const char* user, const char* password,
                                    uint8_t* sessionKey) {
  if (state().generation < 5) return DRELLERR_NotSupported;
  qxsrv::crypto::CryptoBuffer<268> request;
  putHeader(request.data, 268, 0xFF05, 120, 1);
  // At most 127 characters each, so the fields stay NUL-terminated.
  std::memcpy(request.data + 12, user, strnlen(user, 127));
  std::memcpy(request.data + 140, password, strnlen(password, 127));
  uint8_t reply[56] = {};
  int32_t rc =
      DrellPacketExchangeSpecifyTimeout(channel, request.data, reply, sizeof(reply), kSecTimeoutMs);
  wipeZero(request.data, sizeof(request.data));
  if (rc == 0 && readU32(reply + 8) != 0) {
    _DebugPrintLevel(qxsrv::kDebugError, L"LoginWithPassword: Login command failed (%08lX)\n",
                     static_cast<unsigned long>(readU32(reply + 8)));
    rc = DRELLERR_CommandFailed;
  }
  if (rc == 0) {
    std::memcpy(sessionKey, reply + 24, 32);
    state().privileges = readU32(reply + 20);
  }
  wipeZero(reply, sizeof(reply));
  return rc;
}

int32_t DRELLSEC::LoginWithCertificate(HCHANNEL channel,
                                       qxsrv::crypto::PublicKeyContext* certificate,
                                       uint8_t* digest, uint8_t* sessionKey) {
  using namespace qxsrv::crypto;
  if (state().generation < 5) return DRELLERR_NotSupported;
  if (certificate == nullptr || !(*certificate)->HasCertificate() ||
      !(*certificate)->HasPublicKey() || !(*certificate)->HasPrivateKey()) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"LoginWithCertificate: Client certificate private key is required\n");
    return DRELLERR_AccessDenied;
  }
  std::vector<uint8_t> request(3600, 0);
  putHeader(request.data(), 3600, 0xFF07, 330, 1);
  size_t certLength = 3064;
  if ((*certificate)->ExportCertificate(&request[536], &certLength, Encoding::DER) != 0 ||
      certLength > 3064) {
    _DebugPrintLevel(qxsrv::kDebugError, L"LoginWithCertificate: Can't get client certificate\n");
    return DRELLERR_AccessDenied;
  }
  size_t signatureLength = 512;
  if ((*certificate)
              ->SignMsgDigest(Algorithm::SHA384, digest, 48, &request[24], &signatureLength) != 0 ||
      signatureLength > 512) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"LoginWithCertificate: Can't sign with client certificate\n");
    return DRELLERR_AccessDenied;
  }
  auto certField = static_cast<uint32_t>(certLength);
  auto signatureField = static_cast<uint32_t>(signatureLength);
  std::memcpy(&request[16], &certField, 4);
  std::memcpy(&request[20], &signatureField, 4);
  uint8_t reply[44] = {};
  int32_t rc = DrellPacketExchangeSpecifyTimeout(channel, request.data(), reply, sizeof(reply),
                                                 kSecTimeoutMs);
  wipeZero(request.data(), request.size());
  wipeZero(digest, 48);
  if (rc == 0 && readU32(reply + 8) != 0) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"LoginWithCertificate: LoginWithCert command failed (%08lX)\n",
                     static_cast<unsigned long>(readU32(reply + 8)));
    rc = DRELLERR_CommandFailed;
  }
  if (rc == 0) {
    std::memcpy(sessionKey, reply + 12, 32);
    state().privileges = 0x7FFFFFFF;
  }
  wipeZero(reply, sizeof(reply));
  return rc;
}

void DRELLSEC::Logout(HCHANNEL channel, const uint8_t* sessionKey) {
  if (state().generation < 5 || sessionKey[0] == 0 || DrellNeedsReset(channel) != 0) return;
  uint8_t request[268] = {};
  putHeader(request, 268, 0xFF06, 120, 1);
  uint32_t one = 1;
  std::memcpy(request + 8, &one, 4);
  uint8_t reply[56] = {};
  int32_t rc =
      DrellPacketExchangeSpecifyTimeout(channel, request, reply, sizeof(reply), kSecTimeoutMs);
  if (rc != 0) {
    _DebugPrintLevel(qxsrv::kDebugWarning, L"Logout: Logout transaction failed (%lu)\n",
                     static_cast<unsigned long>(rc));
  } else if (readU32(reply + 8) != 0) {
    _DebugPrintLevel(qxsrv::kDebugWarning,
                     L"Logout: Logout command failed (%08lX), DRELLERR_CommandFailed(%d)\n",
                     static_cast<unsigned long>(readU32(reply + 8)), DRELLERR_CommandFailed);
  }
}

int32_t DrellVerifyCredentials() {
  if (state().disabled) return DRELLERR_NotSupported;
  if (DrellIsSecuritySupported() == 0) return 0;
  HCHANNEL channel = nullptr;
  int32_t rc = DrellCreateSpecial(&channel, 1);
  if (rc != 0) return rc;
  uint8_t request[8] = {};
  putHeader(request, 8, 0xFF02, 292, 0);
  uint8_t reply[24] = {};
  rc = DrellPacketExchangeSpecifyTimeout(channel, request, reply, sizeof(reply), kSecTimeoutMs);
  if (rc == 0) {
    _DebugPrintLevel(qxsrv::kDebugInfo, L"DrellVerifyCredentials: Credentials are valid\n");
  } else if (rc == DRELLERR_AccessDenied || rc == DRELLERR_CommandFailed) {
    _DebugPrintLevel(qxsrv::kDebugError, L"DrellVerifyCredentials: Credentials ARE NOT valid\n");
    rc = DRELLERR_AccessDenied;
  } else {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"DrellVerifyCredentials: Can't communicate with BMC (%d)\n", rc);
  }
  DrellClose(channel);
  return rc;
}

int32_t DrellGetUserPrivileges(uint32_t* bits) {
  if (bits == nullptr) return DRELLERR_InvalidParameter;
  if (state().privileges == 0) {
    int32_t rc = DrellVerifyCredentials();
    if (rc != 0) return rc;
  }
  *bits = state().privileges;
  return 0;
}

#include "serverlib/status_codes.hpp"

#include "drell/drell_errors.hpp"
#include "serverlib/debug_log.hpp"

namespace {

// Texts of the failure codes, -1 first.
constexpr const char* kFailureTexts[] = {
    "General failure.",                                                       // -1
    "Invalid parameter.",                                                     // -2
    "Invalid data format.",                                                   // -3
    "Request is not supported.",                                              // -4
    "Driver is not installed.",                                               // -5
    "Server name is invalid.",                                                // -6
    "Can't connect to remote server.",                                        // -7
    "Access denied.",                                                         // -8
    "Must use certificate credentials.",                                      // -9
    "Must use Smart Card credentials.",                                       // -10
    "Not connected.",                                                         // -11
    "HTTP server returned error status.",                                     // -12
    "I/O error.",                                                             // -13
    "Missing parameter.",                                                     // -14
    "Conflicting options were specified.",                                    // -15
    "Invalid data.",                                                          // -16
    "Invalid size.",                                                          // -17
    "Buffer too small.",                                                      // -18
    "Invalid algorithm.",                                                     // -19
    "Invalid operation.",                                                     // -20
    "Incorrect GCM tag.",                                                     // -21
    "Incorrect signature.",                                                   // -22
    "Incorrect password.",                                                    // -23
    "Public and private keys doesn't match.",                                 // -24
    "Self-signed certificates can't be validated.",                           // -25
    "Default certificates can't be validated.",                               // -26
    "Can't validate certificate CA chain.",                                   // -27
    "Certificate has expired.",                                               // -28
    "Certificate has been revoked.",                                          // -29
    "Operation timed out.",                                                   // -30
    "Canceled by user.",                                                      // -31
    "Private key isn't available.",                                           // -32
    "Not found.",                                                             // -33
    "End of file.",                                                           // -34
    "Exception Caught.",                                                      // -35
    "EncryptDecrypt Method Failed.",                                          // -36
    "AppId Not Found In Blob",                                                // -37
    "TPM NV_Define API Failed.",                                              // -38
    "TPM NV_Write API Failed.",                                               // -39
    "TPM GetCapability API Failed.",                                          // -40
    "Type Casting Failed",                                                    // -41
    "Parse NV Blob Failed",                                                   // -42
    "TPM No Free NV Slot left between NV_BEGIN and NV_END.",                  // -43
    "TPM System IAK ReadPublic API Failed.",                                  // -44
    "TPM Sign API Failed.",                                                   // -45
    "Encode to Base 64 failed.",                                              // -46
    "No free slot in Blob.",                                                  // -47
    "TPM NV_READ API Failed.",                                                // -48
    "TPM HASH API Failed.",                                                   // -49
    "VNIC Connect Failure, Enable VNIC and restart Server.",                  // -50
    "Init Blob creation Failed.",                                             // -51
    "TPM Connect API Failed.",                                                // -52
    "AppId Present in TPM",                                                   // -53
    "AppId Present in MORVA",                                                 // -54
    "AppId already Registered",                                               // -55
    "Invalid Vital File Path.",                                               // -56
    "Vital File Read Failed.",                                                // -57
    "Vital File Write Failed.",                                               // -58
    "Vital File Open Failed.",                                                // -59
    "User with Insufficient Privileges.",                                     // -60
    "JOVWrite rate limit exceeded. Please try again after sometime.",         // -61
    "Inactive app account. Please active account using ReactivateAppToken.",  // -62
    "TPM is provisioned owner auth is required for TPM operations.",          // -63
    "TPM authorization failed.",                                              // -64
    "TPM authorization failed with invalid authorization value provided.",    // -65
    "TPM NV access is locked.",                                               // -66
    "TPM is in DA lockout mode.",                                             // -67
    "AppId Not Present in MORVA",                                             // -68
};
static_assert(sizeof(kFailureTexts) / sizeof(kFailureTexts[0]) == -QXSRV_RC_LastCode);

}  // namespace

const char* QXSRV_GetMessage(QXSRV_RC code) {
  if (code == QXSRV_RC_Success) return "No error.";
  if (code == QXSRV_RC_AutoProvisioning) {
    return "Auto Provisioning is enabled on the system. If the Owner Authorization value specified for NV Index "
           "creation will not be honored.";
  }
  if (code < 0 && code >= QXSRV_RC_LastCode) return kFailureTexts[-static_cast<int64_t>(code) - 1];
  return "UNKNOWN";
}

int32_t TranslateErrorCode(QXSRV_RC code) {
  int32_t channel;
  switch (code) {
  case QXSRV_RC_Success: channel = DRELLERR_Success; break;
  case QXSRV_RC_Canceled: channel = DRELLERR_NotReady; break;
  case QXSRV_RC_ConflictingOptions:
  case QXSRV_RC_InvalidData: channel = DRELLERR_InvalidData; break;
  case QXSRV_RC_InvalidParameter:
  case QXSRV_RC_MissingParameter: channel = DRELLERR_InvalidParameter; break;
  case QXSRV_RC_AccessDenied: channel = DRELLERR_AccessDenied; break;
  case QXSRV_RC_NotSupported: channel = DRELLERR_NotSupported; break;
  default: channel = DRELLERR_GeneralFailure; break;
  }
  if (_DebugPrintEnabled(qxsrv::kDebugInfo)) {
    _DebugPrint(L"TranslateErrorCode: %d (%hs) -> %d\n", code, QXSRV_GetMessage(code), channel);
  }
  return channel;
}

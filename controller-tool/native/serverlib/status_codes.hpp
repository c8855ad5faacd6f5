// Status codes of the server library: 0 success, 1 success with a warning, negative failures.
#pragma once

#include <cstdint>

using QXSRV_RC = int32_t;

inline constexpr QXSRV_RC QXSRV_RC_Success = 0;
inline constexpr QXSRV_RC QXSRV_RC_AutoProvisioning = 1;
inline constexpr QXSRV_RC QXSRV_RC_GeneralFailure = -1;
inline constexpr QXSRV_RC QXSRV_RC_InvalidParameter = -2;
inline constexpr QXSRV_RC QXSRV_RC_InvalidDataFormat = -3;
inline constexpr QXSRV_RC QXSRV_RC_NotSupported = -4;
inline constexpr QXSRV_RC QXSRV_RC_DriverNotInstalled = -5;
inline constexpr QXSRV_RC QXSRV_RC_InvalidServerName = -6;
inline constexpr QXSRV_RC QXSRV_RC_CannotConnect = -7;
inline constexpr QXSRV_RC QXSRV_RC_AccessDenied = -8;
inline constexpr QXSRV_RC QXSRV_RC_CertificateRequired = -9;
inline constexpr QXSRV_RC QXSRV_RC_SmartCardRequired = -10;
inline constexpr QXSRV_RC QXSRV_RC_NotConnected = -11;
inline constexpr QXSRV_RC QXSRV_RC_HttpErrorStatus = -12;
inline constexpr QXSRV_RC QXSRV_RC_IOError = -13;
inline constexpr QXSRV_RC QXSRV_RC_MissingParameter = -14;
inline constexpr QXSRV_RC QXSRV_RC_ConflictingOptions = -15;
inline constexpr QXSRV_RC QXSRV_RC_InvalidData = -16;
inline constexpr QXSRV_RC QXSRV_RC_InvalidSize = -17;
inline constexpr QXSRV_RC QXSRV_RC_BufferTooSmall = -18;
inline constexpr QXSRV_RC QXSRV_RC_InvalidAlgorithm = -19;
inline constexpr QXSRV_RC QXSRV_RC_InvalidOperation = -20;
inline constexpr QXSRV_RC QXSRV_RC_IncorrectGcmTag = -21;
inline constexpr QXSRV_RC QXSRV_RC_IncorrectSignature = -22;
inline constexpr QXSRV_RC QXSRV_RC_IncorrectPassword = -23;
inline constexpr QXSRV_RC QXSRV_RC_KeyMismatch = -24;
inline constexpr QXSRV_RC QXSRV_RC_SelfSignedCertificate = -25;
inline constexpr QXSRV_RC QXSRV_RC_DefaultCertificate = -26;
inline constexpr QXSRV_RC QXSRV_RC_CertificateChain = -27;
inline constexpr QXSRV_RC QXSRV_RC_CertificateExpired = -28;
inline constexpr QXSRV_RC QXSRV_RC_CertificateRevoked = -29;
inline constexpr QXSRV_RC QXSRV_RC_Timeout = -30;
inline constexpr QXSRV_RC QXSRV_RC_Canceled = -31;
inline constexpr QXSRV_RC QXSRV_RC_NoPrivateKey = -32;
inline constexpr QXSRV_RC QXSRV_RC_NotFound = -33;
inline constexpr QXSRV_RC QXSRV_RC_EndOfFile = -34;
inline constexpr QXSRV_RC QXSRV_RC_Exception = -35;
inline constexpr QXSRV_RC QXSRV_RC_EncryptDecryptFailed = -36;
inline constexpr QXSRV_RC QXSRV_RC_LastCode = -68;

// The fixed English text of a code; "UNKNOWN" for codes outside the table. Never freed.
const char* QXSRV_GetMessage(QXSRV_RC code);

// The channel code (DRELLERR_*) a status code stands for; logged at level 8.
int32_t TranslateErrorCode(QXSRV_RC code);

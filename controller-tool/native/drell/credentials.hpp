// Credentials of the channel's logins: the record callers fill, the process-wide loaded form, the
// reversible scrambler that keeps user names and passwords out of memory in clear, the credentials
// file and the command-line switches.
#pragma once

#include <cstdint>

#include "serverlib/status_codes.hpp"

namespace qxsrv::crypto {
class PublicKeyContext;
}

inline constexpr uint32_t DRELL_CredentialType_Default = 0;
inline constexpr uint32_t DRELL_CredentialType_None = 1;
inline constexpr uint32_t DRELL_CredentialType_SystemService = 2;
inline constexpr uint32_t DRELL_CredentialType_Stored = 3;
inline constexpr uint32_t DRELL_CredentialType_UserAndPassword = 4;
inline constexpr uint32_t DRELL_CredentialType_ObscuredUserAndPassword = 5;
inline constexpr uint32_t DRELL_CredentialType_Certificate = 6;
inline constexpr uint32_t DRELL_CredentialType_SmartCard = 7;
inline constexpr uint32_t DRELL_CredentialType_PublicKey = 8;
inline constexpr uint32_t DRELL_CredentialType_SessionToken = 9;

inline constexpr uint32_t kMaxSessionTokenLength = 96;

// All zero after construction. Which fields mean what depends on the type.
struct QXSRV_CREDENTIALS {
  uint32_t type = 0;
  uint32_t tokenLength = 0;  // type 9
  union {
    struct {
      void* first;  // 4, 5: user name (char*); 6: certificate name (wchar_t*); 8: PublicKeyContext*
      void*
          second;  // 4, 5: password (char*); 6: PFX file (wchar_t*); loaded 8: 1 = borrowed context
      wchar_t* certificateFile;
      wchar_t* privateKeyFile;
      char* keyPassword;
      uint8_t* pfxData;
      uint64_t pfxLength;
      uint8_t* certificateData;
      uint64_t certificateLength;
      uint8_t* privateKeyData;
      uint64_t privateKeyLength;
    } fields;
    char token[kMaxSessionTokenLength + 1];  // 9: the token itself, NUL-terminated
  };

  QXSRV_CREDENTIALS() : fields() {}

  char* userName() const { return static_cast<char*>(fields.first); }
  char* password() const { return static_cast<char*>(fields.second); }
  wchar_t* certificateName() const { return static_cast<wchar_t*>(fields.first); }
  wchar_t* pfxFile() const { return static_cast<wchar_t*>(fields.second); }
  qxsrv::crypto::PublicKeyContext* publicKey() const {
    return static_cast<qxsrv::crypto::PublicKeyContext*>(fields.first);
  }
};

// Loads `record` into `loaded` (zeroed first) by the record's type.
QXSRV_RC ProcessCredentials(const QXSRV_CREDENTIALS* record, QXSRV_CREDENTIALS* loaded);
// Releases what a loaded record (or one filled by the file or command-line readers) owns, then
// zeroes it. A borrowed public-key context is left alone.
void FreeLoadedCredentials(QXSRV_CREDENTIALS* record);
inline void DrellFreeLoadedCredentials(QXSRV_CREDENTIALS* record) { FreeLoadedCredentials(record); }

// Scrambled text: Base64 of text, 32-bit check, 4 non-zero key bytes, all but the key XORed with
// the key. Null for null or empty text. Released with FreeCredentialDataBuffer.
char* EncodeCredentialData(const char* text);
// The clear text, or null when the text is not Base64, too short or fails its check.
char* DecodeCredentialData(const char* scrambled);
// Overwrites the text with 0xFF up to its terminator, then frees it; null is ignored.
void FreeCredentialDataBuffer(char* text);
uint8_t RandomByte();
char* ustrdup(const char* text);
wchar_t* ustrdup(const wchar_t* text);

QXSRV_RC LoadCredentialsFromFile(QXSRV_CREDENTIALS* record, const wchar_t* path);
QXSRV_RC SaveCredentialsToFile(const QXSRV_CREDENTIALS* record, const wchar_t* path);
int32_t DrellLoadCredentialsFromFile(QXSRV_CREDENTIALS* record, const wchar_t* path);
int32_t DrellSaveCredentialsToFile(const QXSRV_CREDENTIALS* record, const wchar_t* path);

// Fills `record` from credential switches and removes them from the arguments (argument 0
// stays). On success *argc and *argv name a new vector of the kept arguments (released with
// ufree); on failure both are unchanged. Bits of `mask` turn off short switch names.
QXSRV_RC ParseCredentialsOnCmdLine(QXSRV_CREDENTIALS* record, int* argc, wchar_t*** argv,
                                   uint32_t mask);

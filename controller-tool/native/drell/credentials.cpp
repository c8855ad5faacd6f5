#include "drell/credentials.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "crypto/public_key.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/heap.hpp"
#include "serverlib/utilities.hpp"
#include "serverlib/wide_text.hpp"
#include "common/credentials.hpp"
#include "settings/native_settings.hpp"

namespace {

using qxsrv::crypto::PublicKeyContext;

void wipe(void* data, size_t size) {
  volatile auto* bytes = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

void replaceText(char*& slot, char* value) {
  FreeCredentialDataBuffer(slot);
  slot = value;
}

char* narrowCopy(const wchar_t* text) {
  std::string utf8 = qxsrv::WideToUtf8(text != nullptr ? text : L"");
  char* copy = ustrdup(utf8.c_str());
  wipe(utf8.data(), utf8.size());
  return copy;
}

bool readWhole(const wchar_t* path, qxsrv::BinaryFileData& data) {
  return path != nullptr && data.Load(path);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Scrambler

uint8_t RandomByte() {
  thread_local std::mt19937 generator{std::random_device{}()};
  for (;;) {
    auto byte = static_cast<uint8_t>(generator() & 0xFF);
    if (byte != 0) return byte;
  }
}

char* ustrdup(const char* text) {
  if (text == nullptr) text = "";
  size_t n = std::strlen(text);
  auto* copy = static_cast<char*>(umalloc(n + 1));
  std::memcpy(copy, text, n + 1);
  return copy;
}

wchar_t* ustrdup(const wchar_t* text) {
  if (text == nullptr) text = L"";
  size_t n = std::wcslen(text);
  auto* copy = static_cast<wchar_t*>(umalloc((n + 1) * sizeof(wchar_t)));
  std::wmemcpy(copy, text, n + 1);
  return copy;
}

char* EncodeCredentialData(const char* text) {
  if (text == nullptr || *text == 0) return nullptr;
  std::array<uint8_t, 4> key{};
  for (uint8_t& byte : key) byte = RandomByte();
  std::vector<uint8_t> block = common::credentials::scramble(text, key);
  char* encoded = Base64Encode(block.data(), block.size(), nullptr);
  wipe(block.data(), block.size());
  wipe(key.data(), key.size());
  return encoded;
}

char* DecodeCredentialData(const char* scrambled) {
  if (scrambled == nullptr) return nullptr;
  size_t total = 0;
  uint8_t* block = Base64Decode(scrambled, std::strlen(scrambled), &total);
  if (block == nullptr) return nullptr;
  if (common::credentials::unscramble(block, total) != common::credentials::Unscrambled::kOk) {
    wipe(block, total);
    ufree(block);
    return nullptr;
  }
  std::memset(block + total - common::credentials::kTrailerSize, 0,
              common::credentials::kTrailerSize);  // terminates the text
  return reinterpret_cast<char*>(block);
}

void FreeCredentialDataBuffer(char* text) {
  if (text == nullptr) return;
  volatile char* p = text;
  while (*p != 0) *p++ = static_cast<char>(0xFF);
  ufree(text);
}

// ---------------------------------------------------------------------------------------------
// Records

void FreeLoadedCredentials(QXSRV_CREDENTIALS* record) {
  if (record == nullptr) return;
  auto& f = record->fields;
  switch (record->type) {
  case DRELL_CredentialType_UserAndPassword:
  case DRELL_CredentialType_ObscuredUserAndPassword:
    FreeCredentialDataBuffer(record->userName());
    FreeCredentialDataBuffer(record->password());
    break;
  case DRELL_CredentialType_Certificate:
    // Only the file and command-line readers leave a type-6 record behind; they own its texts.
    ufree(f.first);
    ufree(f.second);
    ufree(f.certificateFile);
    ufree(f.privateKeyFile);
    FreeCredentialDataBuffer(f.keyPassword);
    break;
  case DRELL_CredentialType_PublicKey:
    if (f.second != reinterpret_cast<void*>(1)) delete record->publicKey();
    break;
  default: break;
  }
  wipe(record, sizeof(*record));
  *record = QXSRV_CREDENTIALS();
}

namespace {

QXSRV_RC loadCertificate(const QXSRV_CREDENTIALS& record, PublicKeyContext& context) {
  const auto& f = record.fields;
  if (record.certificateName() != nullptr)
    return context->ImportCertificateByName(record.certificateName());
  if (record.pfxFile() != nullptr) {
    qxsrv::BinaryFileData pfx;
    if (!readWhole(record.pfxFile(), pfx)) return QXSRV_RC_IOError;
    return context->ImportPFX(pfx.data(), pfx.size(), f.keyPassword,
                              qxsrv::crypto::Encoding::Detect);
  }
  if (f.pfxData != nullptr && f.pfxLength != 0) {
    return context->ImportPFX(f.pfxData, f.pfxLength, f.keyPassword,
                              qxsrv::crypto::Encoding::Detect);
  }
  if (f.certificateFile != nullptr && f.privateKeyFile != nullptr) {
    qxsrv::BinaryFileData certificate;
    qxsrv::BinaryFileData key;
    if (!readWhole(f.certificateFile, certificate)) return QXSRV_RC_IOError;
    int rc = context->ImportCertificate(certificate.data(), certificate.size(),
                                        qxsrv::crypto::Encoding::Detect);
    if (rc != QXSRV_RC_Success) return rc;
    if (!readWhole(f.privateKeyFile, key)) return QXSRV_RC_IOError;
    return context->ImportPrivateKey(key.data(), key.size(), f.keyPassword,
                                     qxsrv::crypto::Encoding::Detect);
  }
  if (f.certificateData != nullptr && f.certificateLength != 0 && f.privateKeyData != nullptr &&
      f.privateKeyLength != 0) {
    int rc = context->ImportCertificate(f.certificateData, f.certificateLength,
                                        qxsrv::crypto::Encoding::Detect);
    if (rc != QXSRV_RC_Success) return rc;
    return context->ImportPrivateKey(f.privateKeyData, f.privateKeyLength, f.keyPassword,
                                     qxsrv::crypto::Encoding::Detect);
  }
  _DebugPrintLevel(qxsrv::kDebugError, L"ProcessCredentials: Invalid certificate parameters\n");
  return QXSRV_RC_InvalidParameter;
}

}  // namespace

QXSRV_RC ProcessCredentials(const QXSRV_CREDENTIALS* record, QXSRV_CREDENTIALS* loaded) {
  if (record == nullptr || loaded == nullptr) return QXSRV_RC_InvalidParameter;
  *loaded = QXSRV_CREDENTIALS();
  switch (record->type) {
  case DRELL_CredentialType_Default:
  case DRELL_CredentialType_None: loaded->type = DRELL_CredentialType_None; return QXSRV_RC_Success;
  case DRELL_CredentialType_SystemService:
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"ProcessCredentials: System Service credentials aren't supported\n");
    loaded->type = DRELL_CredentialType_SystemService;
    return QXSRV_RC_NotSupported;
  case DRELL_CredentialType_Stored:
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"ProcessCredentials: Stored credentials aren't supported\n");
    loaded->type = DRELL_CredentialType_Stored;
    return QXSRV_RC_NotSupported;
  case DRELL_CredentialType_UserAndPassword:
  case DRELL_CredentialType_ObscuredUserAndPassword: {
    if (record->userName() == nullptr) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"ProcessCredentials: Invalid parameter: pszUserName == NULL\n");
      return QXSRV_RC_InvalidParameter;
    }
    if (record->password() == nullptr) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"ProcessCredentials: Invalid parameter: pszPassword == NULL\n");
      return QXSRV_RC_InvalidParameter;
    }
    bool clear = record->type == DRELL_CredentialType_UserAndPassword;
    char* user = clear ? EncodeCredentialData(record->userName()) : ustrdup(record->userName());
    char* password = clear ? EncodeCredentialData(record->password()) : ustrdup(record->password());
    loaded->type = DRELL_CredentialType_ObscuredUserAndPassword;
    loaded->fields.first = user;
    loaded->fields.second = password;
    return QXSRV_RC_Success;
  }
  case DRELL_CredentialType_Certificate:
  case DRELL_CredentialType_SmartCard: {
    auto* context = new PublicKeyContext();
    loaded->type = DRELL_CredentialType_PublicKey;
    loaded->fields.first = context;
    QXSRV_RC rc = record->type == DRELL_CredentialType_Certificate
                      ? loadCertificate(*record, *context)
                      : (*context)->ImportCertificateUI();
    if (rc == QXSRV_RC_Success) return rc;
    FreeLoadedCredentials(loaded);
    if (record->type == DRELL_CredentialType_SmartCard) {
      if (rc == QXSRV_RC_NotSupported) {
        _DebugPrintLevel(qxsrv::kDebugError,
                         L"ProcessCredentials: Smart Card credentials aren't supported\n");
        return QXSRV_RC_NotSupported;
      }
      if (rc == QXSRV_RC_Canceled) {
        _DebugPrintLevel(qxsrv::kDebugError, L"ProcessCredentials: User cancel\n");
        return QXSRV_RC_Canceled;
      }
    } else {
      if (rc == QXSRV_RC_InvalidParameter) return rc;
      if (rc == QXSRV_RC_NotSupported) {
        _DebugPrintLevel(qxsrv::kDebugError,
                         L"ProcessCredentials: Unsupported certificate options\n");
        return rc;
      }
    }
    _DebugPrintLevel(qxsrv::kDebugError, L"ProcessCredentials: Failed to use certificate\n");
    return QXSRV_RC_AccessDenied;
  }
  case DRELL_CredentialType_PublicKey:
    loaded->type = DRELL_CredentialType_PublicKey;
    loaded->fields.first = record->fields.first;
    loaded->fields.second = reinterpret_cast<void*>(1);  // borrowed from the caller
    return QXSRV_RC_Success;
  case DRELL_CredentialType_SessionToken:
    std::memcpy(static_cast<void*>(loaded), record, sizeof(*loaded));
    loaded->token[kMaxSessionTokenLength] = 0;
    return QXSRV_RC_Success;
  default:
    _DebugPrintLevel(qxsrv::kDebugError, L"ProcessCredentials: Invalid credential type (%d)\n",
                     static_cast<int>(record->type));
    return QXSRV_RC_InvalidParameter;
  }
}

// ---------------------------------------------------------------------------------------------
// Credentials file

QXSRV_RC LoadCredentialsFromFile(QXSRV_CREDENTIALS* record, const wchar_t* path) {
  if (record == nullptr) return QXSRV_RC_InvalidParameter;
  qxsrv::TextFileReader reader;
  if (path == nullptr || !reader.Load(path)) {
    _DebugPrintLevel(qxsrv::kDebugError, L"LoadCredentialsFromFile: Can't open %s\n",
                     path != nullptr ? path : L"(null)");
    return QXSRV_RC_GeneralFailure;
  }
  FreeLoadedCredentials(record);
  record->type = DRELL_CredentialType_UserAndPassword;
  char* user = nullptr;
  char* password = nullptr;
  while (char* line = reader.ReadLine()) {
    while (*line == ' ' || *line == '\t') ++line;
    if (*line == 0 || *line == '#' || *line == ';') continue;
    char* directive = nullptr;
    char* value = nullptr;
    if (!qxsrv::TextFileReader::Split(line, &directive, &value)) continue;
    if (strcasecmp(directive, "credfmt") == 0) {
      if (strcasecmp(value, "plain") == 0) {
        record->type = DRELL_CredentialType_UserAndPassword;
      } else if (strcasecmp(value, "encoded") == 0) {
        record->type = DRELL_CredentialType_ObscuredUserAndPassword;
      } else {
        _DebugPrintLevel(qxsrv::kDebugError,
                         L"LoadCredentialsFromFile: Invalid credential format\n");
      }
    } else if (strcasecmp(directive, "user") == 0) {
      replaceText(user, ustrdup(value));
    } else if (strcasecmp(directive, "password") == 0) {
      replaceText(password, ustrdup(value));
    } else {
      _DebugPrintLevel(qxsrv::kDebugError, L"LoadCredentialsFromFile: Invalid directive\n");
    }
    wipe(value, std::strlen(value));  // the reader's buffer held the value in clear
  }
  record->fields.first = user;
  record->fields.second = password;
  if (user == nullptr || password == nullptr) {
    FreeLoadedCredentials(record);
    return QXSRV_RC_InvalidData;
  }
  return QXSRV_RC_Success;
}

QXSRV_RC SaveCredentialsToFile(const QXSRV_CREDENTIALS* record, const wchar_t* path) {
  if (record == nullptr || (record->type != DRELL_CredentialType_UserAndPassword &&
                            record->type != DRELL_CredentialType_ObscuredUserAndPassword)) {
    _DebugPrintLevel(qxsrv::kDebugError, L"SaveCredentialsToFile: Unsupported credential type\n");
    return QXSRV_RC_InvalidData;
  }
  if (path == nullptr || record->userName() == nullptr || record->password() == nullptr) {
    return QXSRV_RC_InvalidParameter;
  }
  bool clear = record->type == DRELL_CredentialType_UserAndPassword;
  char* user = clear ? EncodeCredentialData(record->userName()) : ustrdup(record->userName());
  char* password = clear ? EncodeCredentialData(record->password()) : ustrdup(record->password());
  std::string text = "# Management processor credentials\r\ncredfmt=encoded\r\n";
  text += "user=";
  text += user != nullptr ? user : "";
  text += "\r\npassword=";
  text += password != nullptr ? password : "";
  text += "\r\n";
  FreeCredentialDataBuffer(user);
  FreeCredentialDataBuffer(password);

  std::string name = qxsrv::WideToUtf8(path);
  QXSRV_RC rc = QXSRV_RC_Success;
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    _DebugPrintLevel(qxsrv::kDebugError, L"SaveCredentialsToFile: Can't create %s\n", path);
    rc = QXSRV_RC_GeneralFailure;
  } else {
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written != static_cast<ssize_t>(text.size())) {
      _DebugPrintLevel(qxsrv::kDebugError, L"SaveCredentialsToFile: Can't write %s\n", path);
      rc = QXSRV_RC_GeneralFailure;
    }
    if (::close(fd) != 0 && rc == QXSRV_RC_Success) rc = QXSRV_RC_GeneralFailure;
  }
  wipe(text.data(), text.size());
  if (rc == QXSRV_RC_Success)
    _DebugPrintLevel(qxsrv::kDebugInfo, L"SaveCredentialsToFile: Saved to %s\n", path);
  return rc;
}

int32_t DrellLoadCredentialsFromFile(QXSRV_CREDENTIALS* record, const wchar_t* path) {
  return TranslateErrorCode(LoadCredentialsFromFile(record, path));
}

int32_t DrellSaveCredentialsToFile(const QXSRV_CREDENTIALS* record, const wchar_t* path) {
  return TranslateErrorCode(SaveCredentialsToFile(record, path));
}

// ---------------------------------------------------------------------------------------------
// Command line

namespace {

enum class Action {
  kUser,
  kPassword,
  kCertificateFile,
  kKeyFile,
  kPfxFile,
  kCertificateName,
  kKeyPassword,
  kSmartCard,
  kToken,
  kCredentialFile,
  kFormat,
  kEncoded,
  kNoSecurity
};

struct SwitchName {
  const wchar_t* name;
  int maskBit;  // the bit that turns this short name off; -1 for names that always work
};

struct Switch {
  Action action;
  bool parameter;
  SwitchName names[4];
};

constexpr Switch kSwitches[] = {
    {Action::kUser, true, {{L"U", 1}, {L"USER", 2}, {L"MORVAUSER", -1}, {L"BMCUSER", -1}}},
    {Action::kPassword, true, {{L"P", 1}, {L"PW", 3}, {L"MORVAPW", -1}, {L"BMCPW", -1}}},
    {Action::kCertificateFile,
     true,
     {{L"CERT", 4}, {L"CERTFILE", 4}, {L"MORVACERT", -1}, {L"BMCCERT", -1}}},
    {Action::kKeyFile, true, {{L"KEY", 5}, {L"MORVAKEY", -1}, {L"BMCKEY", -1}, {nullptr, -1}}},
    {Action::kPfxFile, true, {{L"PFX", 6}, {L"MORVAPFX", -1}, {L"BMCPFX", -1}, {nullptr, -1}}},
    {Action::kCertificateName,
     true,
     {{L"NC", 7}, {L"NAMEDCERT", -1}, {nullptr, -1}, {nullptr, -1}}},
    {Action::kKeyPassword, true, {{L"KP", 8}, {L"MORVAKP", -1}, {L"BMCKP", -1}, {nullptr, -1}}},
    {Action::kSmartCard, false, {{L"CAC", 9}, {L"SMARTCARD", -1}, {nullptr, -1}, {nullptr, -1}}},
    {Action::kToken, true, {{L"ST", 10}, {L"AUTHTOKEN", -1}, {L"SESSIONTOKEN", -1}, {nullptr, -1}}},
    {Action::kCredentialFile,
     true,
     {{L"C", 11}, {L"CREDFILE", -1}, {L"MORVACRED", -1}, {L"BMCCRED", -1}}},
    {Action::kFormat,
     true,
     {{L"CREDFMT", -1}, {L"MORVACREDFMT", -1}, {L"BMCCREDFMT", -1}, {nullptr, -1}}},
    {Action::kEncoded, false, {{L"ENC", 12}, {nullptr, -1}, {nullptr, -1}, {nullptr, -1}}},
    {Action::kNoSecurity, false, {{L"NOSEC", 13}, {nullptr, -1}, {nullptr, -1}, {nullptr, -1}}},
};

const Switch* findSwitch(const wchar_t* argument, uint32_t mask) {
  const wchar_t* name = nullptr;
  if (argument[0] == L'-' && argument[1] == L'-') {
    name = argument + 2;
  } else if (argument[0] == L'-' && (mask & 1u) == 0) {
    name = argument + 1;
  } else if (argument[0] == L'/') {
    name = argument + 1;
  }
  if (name == nullptr || *name == 0) return nullptr;
  for (const Switch& entry : kSwitches) {
    for (const SwitchName& candidate : entry.names) {
      if (candidate.name == nullptr) break;
      if (candidate.maskBit >= 0 && (mask & (1u << candidate.maskBit)) != 0) continue;
      if (wcscasecmp(name, candidate.name) == 0) return &entry;
    }
  }
  return nullptr;
}

void RemoveArgText(wchar_t* argument) {
  for (wchar_t* p = argument; *p != 0; ++p) *p = L'X';
}

class CommandLineParser {
 public:
  CommandLineParser(QXSRV_CREDENTIALS* record) : record_(record) {}

  QXSRV_RC apply(const Switch& entry, const wchar_t* name, wchar_t* parameter) {
    auto& f = record_->fields;
    switch (entry.action) {
    case Action::kUser:
    case Action::kPassword: {
      QXSRV_RC rc = setType(encoded_ ? DRELL_CredentialType_ObscuredUserAndPassword
                                     : DRELL_CredentialType_UserAndPassword);
      if (rc != QXSRV_RC_Success) return rc;
      void*& slot = entry.action == Action::kUser ? f.first : f.second;
      FreeCredentialDataBuffer(static_cast<char*>(slot));
      slot = narrowCopy(parameter);
      if (entry.action == Action::kUser) {
        _DebugPrintLevel(qxsrv::kDebugDetail, L"ParseCredentials: %s %s\n", name, parameter);
      } else {
        _DebugPrintLevel(qxsrv::kDebugDetail, L"ParseCredentials: %s (hidden)\n", name);
      }
      RemoveArgText(parameter);
      return QXSRV_RC_Success;
    }
    case Action::kCertificateFile:
    case Action::kKeyFile:
    case Action::kPfxFile:
    case Action::kCertificateName: {
      QXSRV_RC rc = setType(DRELL_CredentialType_Certificate);
      if (rc != QXSRV_RC_Success) return rc;
      void** slot = entry.action == Action::kCertificateFile
                        ? reinterpret_cast<void**>(&f.certificateFile)
                    : entry.action == Action::kKeyFile ? reinterpret_cast<void**>(&f.privateKeyFile)
                    : entry.action == Action::kPfxFile ? &f.second
                                                       : &f.first;
      ufree(*slot);
      *slot = ustrdup(parameter);
      _DebugPrintLevel(qxsrv::kDebugDetail, L"ParseCredentials: %s %s\n", name, parameter);
      return QXSRV_RC_Success;
    }
    case Action::kKeyPassword: {
      QXSRV_RC rc = setType(DRELL_CredentialType_Certificate);
      if (rc != QXSRV_RC_Success) return rc;
      replaceText(f.keyPassword, narrowCopy(parameter));
      _DebugPrintLevel(qxsrv::kDebugDetail, L"ParseCredentials: %s (hidden)\n", name);
      RemoveArgText(parameter);
      return QXSRV_RC_Success;
    }
    case Action::kSmartCard: return setType(DRELL_CredentialType_SmartCard);
    case Action::kToken: {
      std::string token = qxsrv::WideToUtf8(parameter);
      if (token.size() > kMaxSessionTokenLength) {
        wipe(token.data(), token.size());
        _DebugPrintLevel(qxsrv::kDebugError, L"ParseCredentials: Token is too large\n");
        return QXSRV_RC_InvalidParameter;
      }
      QXSRV_RC rc = setType(DRELL_CredentialType_SessionToken);
      if (rc == QXSRV_RC_Success) {
        std::memset(record_->token, 0, sizeof(record_->token));
        std::memcpy(record_->token, token.data(), token.size());
        record_->tokenLength = static_cast<uint32_t>(token.size());
        _DebugPrintLevel(qxsrv::kDebugDetail, L"ParseCredentials: %s (hidden)\n", name);
        RemoveArgText(parameter);
      }
      wipe(token.data(), token.size());
      return rc;
    }
    case Action::kCredentialFile: return LoadCredentialsFromFile(record_, parameter);
    case Action::kFormat:
      if (wcscasecmp(parameter, L"encoded") == 0) return chooseEncoded();
      if (wcscasecmp(parameter, L"plain") == 0)
        return encoded_ ? QXSRV_RC_ConflictingOptions : QXSRV_RC_Success;
      return QXSRV_RC_InvalidParameter;
    case Action::kEncoded: return chooseEncoded();
    case Action::kNoSecurity:
      if (record_->type != 0) return QXSRV_RC_ConflictingOptions;
      record_->type = DRELL_CredentialType_None;
      _DebugPrintLevel(qxsrv::kDebugInfo, L"ParseCredentials: Credentials disabled\n");
      return QXSRV_RC_Success;
    }
    return QXSRV_RC_InvalidParameter;
  }

  QXSRV_RC finish() const {
    if (record_->type != DRELL_CredentialType_Certificate) return QXSRV_RC_Success;
    const auto& f = record_->fields;
    bool pfx = f.second != nullptr;
    bool certificate = f.certificateFile != nullptr;
    bool key = f.privateKeyFile != nullptr;
    bool named = f.first != nullptr;
    if (certificate && !key && !pfx && !named) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"ParseCredentials: Private key is required for certificate\n");
      return QXSRV_RC_ConflictingOptions;
    }
    int sources = (pfx ? 1 : 0) + (certificate || key ? 1 : 0) + (named ? 1 : 0);
    if (sources != 1 || (key && !certificate)) {
      _DebugPrintLevel(qxsrv::kDebugError, L"ParseCredentials: Conflicting certificate options\n");
      return QXSRV_RC_ConflictingOptions;
    }
    return QXSRV_RC_Success;
  }

 private:
  QXSRV_RC setType(uint32_t type) {
    if (record_->type == 0) record_->type = type;
    return record_->type == type ? QXSRV_RC_Success : QXSRV_RC_ConflictingOptions;
  }
  QXSRV_RC chooseEncoded() {
    encoded_ = true;
    if (record_->type == DRELL_CredentialType_UserAndPassword) {
      record_->type = DRELL_CredentialType_ObscuredUserAndPassword;
    }
    return QXSRV_RC_Success;
  }

  QXSRV_CREDENTIALS* record_;
  bool encoded_ = false;
};

}  // namespace

QXSRV_RC ParseCredentialsOnCmdLine(QXSRV_CREDENTIALS* record, int* argc, wchar_t*** argv,
                                   uint32_t mask) {
  if (record == nullptr || argc == nullptr || argv == nullptr || *argv == nullptr || *argc < 0) {
    return QXSRV_RC_InvalidParameter;
  }
  int count = *argc;
  wchar_t** arguments = *argv;
  auto** kept =
      static_cast<wchar_t**>(umalloc((static_cast<size_t>(count) + 1) * sizeof(wchar_t*)));
  int keptCount = 0;
  if (count > 0) kept[keptCount++] = arguments[0];
  CommandLineParser parser(record);
  QXSRV_RC rc = QXSRV_RC_Success;
  for (int i = 1; i < count && rc == QXSRV_RC_Success; ++i) {
    wchar_t* argument = arguments[i];
    const Switch* entry = argument != nullptr ? findSwitch(argument, mask) : nullptr;
    if (entry == nullptr) {
      kept[keptCount++] = argument;
      continue;
    }
    wchar_t* parameter = nullptr;
    if (entry->parameter) {
      if (i + 1 >= count || arguments[i + 1] == nullptr) {
        _DebugPrintLevel(qxsrv::kDebugError,
                         L"ParseCredentials: Missing parameter after %s switch\n", argument);
        rc = QXSRV_RC_MissingParameter;
        break;
      }
      parameter = arguments[++i];
    }
    rc = parser.apply(*entry, argument, parameter);
  }
  if (rc == QXSRV_RC_Success) rc = parser.finish();
  if (rc != QXSRV_RC_Success) {
    ufree(kept);
    FreeLoadedCredentials(record);
    return rc;
  }
  kept[keptCount] = nullptr;
  *argc = keptCount;
  *argv = kept;
  return QXSRV_RC_Success;
}

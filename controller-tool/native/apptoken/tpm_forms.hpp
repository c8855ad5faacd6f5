// Request and result records of the TPM token store, and the string and byte-list helpers the
// application-token service shares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serverlib/status_codes.hpp"
#include "serverlib/ustl_string.hpp"
#include "serverlib/utilities.hpp"

namespace Morva::VNIC {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t TPM_RH_NULL = 0x40000007;
// The owner hierarchy, under which record indexes are defined and undefined.
inline constexpr uint32_t TPM_RH_OWNER = 0x40000001;

// A TPM handle with the authorisation value and name that go with it.
struct TpmHandle {
  // TPM_RH_NULL marks a handle that names nothing yet; undefine() returns at once on it.
  uint32_t handle = TPM_RH_NULL;
  Bytes authValue;
  Bytes name;
};

// The part that the store's operations share: who asks, with which owner authorisation, and how it
// ended. The methods return nothing and report through tpmRc.
class TPMResponseForm {
 public:
  virtual ~TPMResponseForm() = default;
  // Not virtual: a call through a TPMResponseForm reference clears the base fields alone.
  void Reset();

  ustl::string hostAppId;
  ustl::string ownerAuth;
  // Starts as a failure, so a method that returns before setting it, as FetchBlobHandle does
  // without a connection, is read as failed.
  QXSRV_RC tpmRc = QXSRV_RC_GeneralFailure;
};

class SignResponseForm : public TPMResponseForm {
 public:
  void Reset();

  Bytes dataToSign;
  Bytes signature;
  Bytes signatureBase64;
  // False together with a successful tpmRc means that the TPM has no signing key.
  bool keyPresent = false;
};

class FetchBlobRespForm : public TPMResponseForm {
 public:
  void Reset();

  TpmHandle nvHandle;
  // connectAndFetch copies kBlobSize bytes from here when blobFound is set, so the list must not
  // be shorter than that.
  Bytes blob = Bytes(770, 0);
  // A tpmRc of 0 with false here means that no record exists yet, which is no error.
  bool blobFound = false;
};

class SaveAppTokenRespForm : public TPMResponseForm {
 public:
  ~SaveAppTokenRespForm() override;
  void Reset();

  Bytes salt;
  Bytes appToken;
};

class RemoveAppTokenRespForm : public TPMResponseForm {
 public:
  void Reset();
};

class SetupOwnerAuthRespForm : public TPMResponseForm {
 public:
  void Reset();

  ustl::string authValue;
};

class RetrieveAppTokenRespForm : public TPMResponseForm {
 public:
  ~RetrieveAppTokenRespForm() override;
  void Reset();

  Bytes salt;
  // Tells a missing record, where tpmRc is 0 as well, from a token that was read.
  bool tokenFound = false;
  Bytes appToken;
};

// One cipher run in either direction. The destructor wipes the key, salt, input and output, so a
// caller that keeps the output must copy it first, as RetrieveAppToken does.
class EncryptDecryptResponseForm : public TPMResponseForm {
 public:
  ~EncryptDecryptResponseForm() override;
  void Reset();

  Bytes blobKey;
  Bytes spare;
  Bytes salt;
  Bytes iv;
  Bytes input;
  bool encrypt = false;
  Bytes output;
};

// Overwrites the bytes with zeros before emptying them: forms carry tokens, salts and keys.
void WipeBytes(Bytes& bytes);
void WipeText(ustl::string& text);

class TPMStringUtil {
 public:
  static ustl::string MaskString(const ustl::string& text, uint32_t count);
  static Bytes CStrAToVector(const ustl::string& text);
  static ustl::string StringToCStrA(const std::string& text);
  static ustl::string VectorToCStrA(const Bytes& bytes);
  static void ConvertGUIDToCStrA(const qxsrv::GUID& guid, ustl::string& out);
  static std::wstring VectorToWideString(const Bytes& bytes);
  static Bytes WideStringToVector(const std::wstring& text);
  static std::wstring GetCStrWZerosString(int count);
  static void InsertNewLineAfterEvery64Chars(Bytes& bytes);
  static void PrintHex(const Bytes& bytes);
  static int SafeStoi(const ustl::string& text, int& value);
};

}  // namespace Morva::VNIC

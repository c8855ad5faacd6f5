/*
 * Empties the request and result forms of the token store and converts between the text, byte-list
 * and wide-string types used around them. The form destructors and Reset methods hand tokens,
 * salts, keys and authorisation values to WipeBytes and WipeText, which overwrite before they
 * empty. The string helpers hold no state. Some of their results end up in stored data: the GUID
 * text becomes part of the token cipher's key and the 64-character wrapping shapes the signature
 * text.
 */
#include "apptoken/tpm_forms.hpp"

#include <openssl/crypto.h>

#include <climits>
#include <cstdio>

#include "serverlib/debug_log.hpp"

namespace Morva::VNIC {

// OPENSSL_cleanse is used because a plain memset just before clear() may be dropped by the
// optimiser.
void WipeBytes(Bytes& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

// A linked text is not written to, only cleared.
void WipeText(ustl::string& text) {
  if (!text.empty() && !text.is_linked()) {
    for (uint32_t i = 0; i < text.length(); ++i) text[i] = 0;
  }
  text.clear();
}

// The result code goes back to a failure, so a form that no operation has finished never reads as
// success.
void TPMResponseForm::Reset() {
  hostAppId.clear();
  WipeText(ownerAuth);
  tpmRc = QXSRV_RC_GeneralFailure;
}

void SignResponseForm::Reset() {
  dataToSign.clear();
  WipeText(ownerAuth);
  signatureBase64.clear();
  signature.clear();
  keyPresent = false;
}

void FetchBlobRespForm::Reset() {
  WipeText(ownerAuth);
  blobFound = false;
}

// Runs on exception paths too, so a form that leaves scope early does not leave its token or salt
// on the heap.
SaveAppTokenRespForm::~SaveAppTokenRespForm() {
  WipeBytes(salt);
  WipeBytes(appToken);
  WipeText(ownerAuth);
}

void SaveAppTokenRespForm::Reset() {
  WipeBytes(salt);
  WipeBytes(appToken);
  WipeText(ownerAuth);
}

void RemoveAppTokenRespForm::Reset() { WipeText(ownerAuth); }

void SetupOwnerAuthRespForm::Reset() {
  WipeText(ownerAuth);
  WipeText(authValue);
}

RetrieveAppTokenRespForm::~RetrieveAppTokenRespForm() {
  WipeBytes(salt);
  WipeBytes(appToken);
}

void RetrieveAppTokenRespForm::Reset() {
  WipeBytes(salt);
  WipeText(ownerAuth);
  WipeBytes(appToken);
  tokenFound = false;
}

EncryptDecryptResponseForm::~EncryptDecryptResponseForm() {
  WipeBytes(blobKey);
  WipeBytes(salt);
  WipeBytes(input);
  WipeBytes(output);
}

void EncryptDecryptResponseForm::Reset() {
  WipeBytes(blobKey);
  spare.clear();
  WipeBytes(salt);
  iv.clear();
  WipeBytes(input);
  WipeBytes(output);
  WipeText(ownerAuth);
  encrypt = false;
}

// Returns the last count characters, or the whole text if it has no more than that: "0123456789"
// with 4 gives "6789".
ustl::string TPMStringUtil::MaskString(const ustl::string& text, uint32_t count) {
  if (text.length() <= count) return text;
  ustl::string tail;
  tail.assign(text.c_str() + (text.length() - count), count);
  return tail;
}

Bytes TPMStringUtil::CStrAToVector(const ustl::string& text) {
  return Bytes(reinterpret_cast<const uint8_t*>(text.c_str()),
               reinterpret_cast<const uint8_t*>(text.c_str()) + text.length());
}

// The copy ends at the first zero byte, as no length is passed; VectorToCStrA passes one.
ustl::string TPMStringUtil::StringToCStrA(const std::string& text) {
  ustl::string out;
  if (!text.empty()) out.assign(text.c_str());
  return out;
}

ustl::string TPMStringUtil::VectorToCStrA(const Bytes& bytes) {
  ustl::string out;
  if (!bytes.empty()) {
    out.assign(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  }
  return out;
}

// The text has 36 characters and its terminator, which fit the 40. EncryptDecrypt hashes it into
// the token key, so a change of case or hyphens would make stored tokens unreadable.
void TPMStringUtil::ConvertGUIDToCStrA(const qxsrv::GUID& guid, ustl::string& out) {
  char text[40];
  std::snprintf(text, sizeof(text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid.Data1,
                guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  out.assign(text);
}

std::wstring TPMStringUtil::VectorToWideString(const Bytes& bytes) {
  return std::wstring(bytes.begin(), bytes.end());
}

// Keeps the low eight bits of a character, so 0x141 becomes 0x41; it reverses VectorToWideString,
// which widens bytes without decoding them.
Bytes TPMStringUtil::WideStringToVector(const std::wstring& text) {
  Bytes out;
  out.reserve(text.size());
  for (wchar_t c : text) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(c) & 0xFF));
  return out;
}

std::wstring TPMStringUtil::GetCStrWZerosString(int count) {
  return count <= 0 ? std::wstring() : std::wstring(static_cast<size_t>(count), L'0');
}

// The step is 65 because an inserted newline shifts the rest by one: 130 bytes get newlines at 64
// and 129. Exactly 64 or 128 bytes get none at the end.
void TPMStringUtil::InsertNewLineAfterEvery64Chars(Bytes& bytes) {
  for (size_t position = 64; position < bytes.size(); position += 65) {
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(position), 0x0A);
  }
}

void TPMStringUtil::PrintHex(const Bytes& bytes) {
  if (!_DebugPrintEnabled(qxsrv::kDebugInfo)) return;
  std::string hex;
  hex.reserve(bytes.size() * 2);
  static const char kDigits[] = "0123456789ABCDEF";
  for (uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  _DebugPrint(L"%hs\n", hex.c_str());
}

// Reads blanks, one sign and then digits up to the first other character. The result is 0 even for
// text without digits, which gives the value 0.
int TPMStringUtil::SafeStoi(const ustl::string& text, int& value) {
  const char* p = text.c_str();
  const char* end = p + text.length();
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  long long magnitude = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    // Growth stops once the magnitude passes 2147483648, so it cannot overflow however many digits
    // follow; "99999999999" ends as INT_MAX.
    if (magnitude <= static_cast<long long>(INT_MAX) + 1) magnitude = magnitude * 10 + (*p - '0');
  }
  if (negative) {
    value =
        magnitude > static_cast<long long>(INT_MAX) + 1 ? INT_MIN : static_cast<int>(-magnitude);
  } else {
    value = magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
  }
  return 0;
}

}  // namespace Morva::VNIC

#include "redfishlib/internal/sessionstore/session_store_json.hpp"

#include "common/json.hpp"
#include "redfishlib/internal/sessionstore/session_store.hpp"

namespace morvarest::sessionstore {

OSTREL_JSON_FIELDS(SessionRecord, field("token", &SessionRecord::Token),
                   field("sessionLocation", &SessionRecord::SessionLocation),
                   field("createdAt", &SessionRecord::CreatedAt),
                   field("hostURL", &SessionRecord::HostURL, omitEmpty))

OSTREL_JSON_FIELDS(EncryptedFileEnvelope, field("version", &EncryptedFileEnvelope::Version),
                   field("keyFingerprint", &EncryptedFileEnvelope::KeyFingerprint),
                   field("nonce", &EncryptedFileEnvelope::Nonce),
                   field("ciphertext", &EncryptedFileEnvelope::Ciphertext))

std::string encodeSessionRecord(const SessionRecord& record) {
  return common::json::encode(record);
}

common::Result<SessionRecord> decodeSessionRecord(std::string_view json) {
  return common::json::decode<SessionRecord>(json);
}

std::string encodeEnvelope(const EncryptedFileEnvelope& envelope) {
  return common::json::encode(envelope);
}

common::Result<EncryptedFileEnvelope> decodeEnvelope(std::string_view json) {
  return common::json::decode<EncryptedFileEnvelope>(json);
}

std::string encodeJsonString(std::string_view text) {
  return common::json::encode(std::string(text));
}

common::Result<std::string> decodeJsonString(std::string_view json) {
  return common::json::decode<std::string>(json);
}

}  // namespace morvarest::sessionstore

/*
 * Brings up the server's keys from the master key and keeps the wrapped data key in the database.
 * SetUpKeys derives two keys, looks up the row of the running version, and then either unwraps it,
 * carries over the row with the highest version, or generates and stores a new data key. StoreRows
 * supplies the rows, and its search for the highest version relies on versionLess.
 */
#include "app/server/crypto/dek.hpp"

#include <fmt/format.h>

#include "app/server/database/compliance_repository.hpp"
#include "app/server/logger/logger.hpp"
#include "common/text.hpp"

namespace fm::crypto {
namespace {

class StoreRows : public DataKeyRows {
 public:
  // Holds a reference to the caller's database handle, which must outlive this object.
  explicit StoreRows(database::DBTX& db) : db_(db), repository_(db) {}

  Result<std::string> GetDEK(const std::string& version) override {
    return repository_.GetDEK({}, version);
  }
  Status StoreDEK(const std::string& version, const std::string& wrapped) override {
    return repository_.StoreDEK({}, version, wrapped);
  }
  Result<std::optional<std::pair<std::string, std::string>>> Newest() override {
    // The whole table is read without an ORDER BY because versions are ranked by versionLess; as
    // plain text, "20.9.1" would sort above "20.10.0".
    auto rows = db_.QueryContext({}, "SELECT version, encrypted_dek FROM app");
    if (!rows) return common::Error::wrap("list data keys", rows.error());
    if (rows->err()) return common::Error::wrap("list data keys", *rows->err());
    std::optional<std::pair<std::string, std::string>> newest;
    for (const auto& values : rows->rows()) {
      std::string version;
      std::string wrapped;
      database::RowScanner scan(values);
      scan(version)(wrapped);
      if (Status read = scan.done(); !read)
        return common::Error::wrap("list data keys", read.error());
      if (!newest || versionLess(newest->first, version)) newest = std::pair{version, wrapped};
    }
    return newest;
  }

 private:
  database::DBTX& db_;
  database::appRepository repository_;
};

}  // namespace

std::unique_ptr<DataKeyRows> NewStoreDataKeyRows(database::DBTX& db) {
  return std::make_unique<StoreRows>(db);
}

// Takes one dot-separated part from each side per round and stops at the first difference. For
// "20.9.1" and "20.10.0" the first parts are equal, then 9 < 10 gives true. If either part is not
// a number, both are compared as text. Equal versions give false, as a strict ordering needs.
bool versionLess(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    auto take = [](std::string_view& text) {
      size_t dot = text.find('.');
      std::string_view part = text.substr(0, dot);
      text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
      return part;
    };
    std::string_view left = take(a);
    std::string_view right = take(b);
    auto leftNumber = common::text::parseUint64(left);
    auto rightNumber = common::text::parseUint64(right);
    if (leftNumber && rightNumber) {
      if (*leftNumber != *rightNumber) return *leftNumber < *rightNumber;
    } else if (left != right) {
      return left < right;
    }
  }
  return false;
}

Result<ServerKeys> SetUpKeys(std::string masterKey, DataKeyRows& rows, const std::string& version) {
  ServerKeys keys;
  keys.masterKey = std::move(masterKey);
  // The labels keep the derived keys apart although they share one master key. Changing a label or
  // the master key changes the KEK, and the rows already stored would no longer unwrap.
  auto kek = hkdfExpand(EVP_sha256(), keys.masterKey, kLabelKEK, 32);
  if (!kek) return common::Error::wrap("Failed to derive KEK", kek.error());
  auto tokenKey = hkdfExpand(EVP_sha256(), keys.masterKey, kLabelJWT, 48);
  if (!tokenKey) return common::Error::wrap("Failed to derive JWT key", tokenKey.error());
  keys.tokenKey = std::move(tokenKey).value();

  auto wrapped = rows.GetDEK(version);
  // Only a missing row may lead on to the steps that store a key. Any other query error stops
  // start-up, since the version may well have a key that could not be read.
  if (!wrapped && !wrapped.error().is(database::kErrNoRows)) {
    return common::Error::wrap("Failed to query wrapped DEK", wrapped.error());
  }
  if (!wrapped) {
    auto newest = rows.Newest();
    if (!newest) return common::Error::wrap("Failed to query wrapped DEK", newest.error());
    if (*newest) {
      // Credentials were sealed under the older version's key: keep using that key.
      auto dek = UnwrapDEK((*newest)->second, *kek);
      if (!dek)
        return common::Error::wrap("Failed to unwrap DEK (KEK mismatch or data corruption)",
                                   dek.error());
      // The wrapped text is copied unchanged: the KEK depends on the master key and not on the
      // version, so the same envelope opens under both rows.
      if (Status stored = rows.StoreDEK(version, (*newest)->second); !stored) {
        return common::Error::wrap("Failed to store wrapped DEK", stored.error());
      }
      logger::Info("Credential DEK of version {} carried over to version {}", (*newest)->first,
                   version);
      keys.dek = std::move(dek).value();
      OPENSSL_cleanse(kek->data(), kek->size());
      return keys;
    }
    auto dek = GenerateDEK();
    if (!dek) return common::Error::wrap("Failed to generate DEK", dek.error());
    auto envelope =
        Encrypt(std::string_view(reinterpret_cast<const char*>(dek->data()), dek->size()), *kek);
    if (!envelope) return common::Error::wrap("Failed to wrap DEK", envelope.error());
    // The new key is returned only after its row is stored. Otherwise credentials could be sealed
    // under a key that the next start cannot find.
    if (Status stored = rows.StoreDEK(version, *envelope); !stored) {
      return common::Error::wrap("Failed to store wrapped DEK", stored.error());
    }
    logger::Info("New credential DEK generated and stored for version {}", version);
    keys.dek = std::move(dek).value();
  } else {
    auto dek = UnwrapDEK(*wrapped, *kek);
    if (!dek)
      return common::Error::wrap("Failed to unwrap DEK (KEK mismatch or data corruption)",
                                 dek.error());
    logger::Debug("Credential DEK loaded for version {}", version);
    keys.dek = std::move(dek).value();
  }
  OPENSSL_cleanse(kek->data(), kek->size());
  return keys;
}

}  // namespace fm::crypto

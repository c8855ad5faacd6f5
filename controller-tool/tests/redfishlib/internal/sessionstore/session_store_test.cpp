#include "redfishlib/internal/sessionstore/session_store.hpp"

#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvarest::sessionstore;

using ::common::testing::TempFolder;

SessionRecord record(const std::string& token) {
  return {token, "/redfish/v1/SessionService/Sessions/1", "2026-12-17T18:00:00.5Z", ""};
}

TEST(NormalizeHostKey, Cases) {
  struct Case {
    const char* input;
    const char* key;    // expected key, or null when an error is expected
    const char* error;  // expected error text
  };
  const Case cases[] = {
      {"HTTPS://HostA:8443/redfish/v1/", "https://hosta:8443", nullptr},
      {"  https://User:pw@Host.Example  ", "https://host.example", nullptr},
      {"https://hosta:443", "https://hosta:443", nullptr},  // an explicit port stays distinct
      {"hosta", nullptr, "host URL must include scheme and host"},
      {"   ", nullptr, "host URL is empty"},
      {"10.0.0.1:443", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto key = NormalizeHostKey(c.input);
    if (c.key != nullptr) {
      ASSERT_TRUE(key.ok()) << c.input << ": " << key.error().text();
      EXPECT_EQ(*key, c.key);
    } else {
      ASSERT_FALSE(key.ok()) << c.input;
      if (c.error != nullptr) {
        EXPECT_EQ(key.error().text(), c.error);
      }
    }
  }
  auto invalid = NormalizeHostKey("10.0.0.1:443");
  EXPECT_EQ(invalid.error().text().rfind("invalid host URL \"10.0.0.1:443\": ", 0), 0u)
      << invalid.error().text();
}

TEST(NormalizeIdentifier, SeparatorsFoldButCaseDoesNot) {
  auto a = NormalizeIdentifier("C:\\cache\\");
  auto b = NormalizeIdentifier("C:/cache");
  auto c = NormalizeIdentifier("c:/cache");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_EQ(a->rfind("identifier:", 0), 0u);
  EXPECT_EQ(a->size(), std::string("identifier:").size() + 64);
  EXPECT_EQ(NormalizeIdentifier(" ").error().text(), "identifier is empty");
}

TEST(EncryptedFileStore, StoreLoadLastHostAndDelete) {
  TempFolder folder;
  auto store = NewEncryptedFileSessionStore(folder.path().string());
  EXPECT_EQ(store->Backend(), "encrypted-file");
  EXPECT_TRUE(store->GetLastHostKey().error().is(ErrNotFound));
  EXPECT_TRUE(store->Load("https://a").error().is(ErrNotFound));

  ASSERT_TRUE(store->Store("https://a", record("tok-a")).ok());
  ASSERT_TRUE(store->Store("https://b", record("tok-b")).ok());
  auto loaded = store->Load("https://a");
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ(loaded->Token, "tok-a");
  EXPECT_EQ(loaded->HostURL, "https://a");
  EXPECT_EQ(*store->GetLastHostKey(), "https://b");

  ASSERT_TRUE(store->Delete("https://a").ok());  // not the last host: last-host entry stays
  EXPECT_EQ(*store->GetLastHostKey(), "https://b");
  ASSERT_TRUE(store->Delete("https://b").ok());
  EXPECT_TRUE(store->GetLastHostKey().error().is(ErrNotFound));
  EXPECT_TRUE(store->Delete("https://never-stored").ok());

  // Only the key and no plaintext token on disk, all owner-only.
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
    EXPECT_EQ(common::readWholeFile(entry.path())->find("tok-"), std::string::npos);
  }
}

TEST(EncryptedFileStore, IdentifierFilesLeaveLastHostAlone) {
  TempFolder home;
  TempFolder cache;
  auto store = NewEncryptedFileSessionStore(home.path().string());
  ASSERT_TRUE(store->Store("https://a", record("tok-a")).ok());
  ASSERT_TRUE(
      store->StoreByIdentifier(cache.path().string() + "/", "https://c", record("tok-c")).ok());
  EXPECT_TRUE(fs::exists(cache.path() / ".MorvaRest" / "sessionstore" / "session.json.enc"));
  EXPECT_EQ(*store->GetLastHostKey(), "https://a");
  auto loaded = store->Load(cache.path().string());
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ(loaded->HostURL, "https://c");
  for (const char* blank : {" ", " . "}) {
    EXPECT_EQ(store->StoreByIdentifier(blank, "https://c", record("x")).error().text(),
              "cache-dir identifier is empty");
  }
}

TEST(EncryptedFileStore, NewKeyDropsOldFiles) {
  TempFolder folder;
  auto store = NewEncryptedFileSessionStore(folder.path().string());
  ASSERT_TRUE(store->Store("https://a", record("tok-a")).ok());
  fs::path sessionFile = folder.path() / (common::sha256Hex("https://a") + ".json.enc");
  ASSERT_TRUE(fs::exists(sessionFile));
  auto key = common::randomBytes(32);
  ASSERT_TRUE(
      common::replaceFileAtomically(folder.path() / "master.key", common::base64Encode(*key) + "\n")
          .ok());
  EXPECT_TRUE(store->Load("https://a").error().is(ErrNotFound));
  EXPECT_FALSE(fs::exists(sessionFile));
}

TEST(EncryptedFileStore, BrokenKeyAndEnvelopeErrors) {
  TempFolder folder;
  auto store = NewEncryptedFileSessionStore(folder.path().string());
  ASSERT_TRUE(store->Store("https://a", record("tok-a")).ok());
  fs::path sessionFile = folder.path() / (common::sha256Hex("https://a") + ".json.enc");

  // A newer envelope version is an error, and the file stays.
  std::string envelope = *common::readWholeFile(sessionFile);
  std::string bumped = envelope;
  bumped.replace(bumped.find("\"version\":1"), 11, "\"version\":2");
  ASSERT_TRUE(common::replaceFileAtomically(sessionFile, bumped).ok());
  EXPECT_EQ(store->Load("https://a").error().text(), "unsupported encrypted-file version 2");
  EXPECT_TRUE(fs::exists(sessionFile));

  // A damaged ciphertext reads as not found and is dropped.
  std::string damaged = envelope;
  size_t at = damaged.find("\"ciphertext\":\"") + 14;
  damaged[at] = damaged[at] == 'A' ? 'B' : 'A';
  ASSERT_TRUE(common::replaceFileAtomically(sessionFile, damaged).ok());
  EXPECT_TRUE(store->Load("https://a").error().is(ErrNotFound));
  EXPECT_FALSE(fs::exists(sessionFile));

  auto shortKey = common::randomBytes(16);
  ASSERT_TRUE(
      common::replaceFileAtomically(folder.path() / "master.key", common::base64Encode(*shortKey))
          .ok());
  EXPECT_EQ(store->Store("https://a", record("x")).error().text(),
            "encrypted-file key must be 32 bytes, got 16");
  EXPECT_EQ(store->GetLastHostKey().error().text(), "encrypted-file key must be 32 bytes, got 16");
}

TEST(EncryptedFileStore, SurvivesANewProcessStore) {
  TempFolder folder;
  ASSERT_TRUE(NewEncryptedFileSessionStore(folder.path().string())
                  ->Store("https://a", record("tok-a"))
                  .ok());
  auto again = NewEncryptedFileSessionStore(folder.path().string())->Load("https://a");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Token, "tok-a");
}

class FakeKeyring final : public KeyringClient {
 public:
  explicit FakeKeyring(std::map<std::string, std::string>& entries, bool refuseWrites = false)
      : entries_(entries), refuseWrites_(refuseWrites) {}
  common::Status Delete(const std::string& service, const std::string& user) override {
    return entries_.erase(service + "::" + user) == 1 ? common::Status()
                                                      : common::Status(errKeyNotFound);
  }
  common::Result<std::string> Get(const std::string& service, const std::string& user) override {
    auto found = entries_.find(service + "::" + user);
    if (found == entries_.end()) return errKeyNotFound;
    return found->second;
  }
  common::Status Set(const std::string& service, const std::string& user,
                     const std::string& value) override {
    if (refuseWrites_) return common::Error("access denied");
    entries_[service + "::" + user] = value;
    return {};
  }

 private:
  std::map<std::string, std::string>& entries_;
  bool refuseWrites_;
};

TEST(KeyringStore, UsesKeyringWhenProbeWorks) {
  std::map<std::string, std::string> entries;
  auto store = NewKeyringSessionStore("", {}, [&entries](const std::string&) {
    return common::Result<std::unique_ptr<KeyringClient>>(std::make_unique<FakeKeyring>(entries));
  });
  EXPECT_EQ(store->Backend(), "keyring");
  EXPECT_TRUE(entries.empty());  // the probe entry is removed again
  ASSERT_TRUE(store->Store("https://a", record("tok-a")).ok());
  EXPECT_EQ(entries["morvarest.redfish.session::__last_host__"], "https://a");
  EXPECT_EQ(store->Load("https://a")->Token, "tok-a");
  ASSERT_TRUE(store->Delete("https://a").ok());
  EXPECT_TRUE(store->GetLastHostKey().error().is(ErrNotFound));
  EXPECT_TRUE(store->Load("https://a").error().is(ErrNotFound));
}

TEST(KeyringStore, FallsBackToFilesWithOneInfoLine) {
  std::map<std::string, std::string> entries;
  int infoLines = 0;
  auto store = NewKeyringSessionStore(
      "svc",
      [&infoLines](StoreLogLevel level, std::string_view message, std::string_view field,
                   std::string_view) {
        if (level == StoreLogLevel::kInfo) {
          ++infoLines;
          EXPECT_EQ(
              message,
              "Failed to initialize keyring client, falling back to file-based session store");
          EXPECT_EQ(field, "error");
        }
      },
      [&entries](const std::string&) {
        return common::Result<std::unique_ptr<KeyringClient>>(
            std::make_unique<FakeKeyring>(entries, true));
      });
  EXPECT_EQ(store->Backend(), "encrypted-file");
  EXPECT_EQ(infoLines, 1);
  EXPECT_EQ(NewSessionStore()->Backend(), "encrypted-file");  // no keyring on this platform
}

}  // namespace

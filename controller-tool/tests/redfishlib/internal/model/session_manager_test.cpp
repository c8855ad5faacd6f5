/*
 * Checks how a session manager keeps one current session in memory and moves it to and from a
 * store, which is an encrypted file under a scratch folder or a keyring faked by a map. Entries
 * are kept under a normalised host key or an identifier, and the tests reach the same entry
 * through differently written forms of it. With a store, Set has to come before Persist. The last
 * test is separate and decodes login settings from a flat JSON object.
 */
#include <gtest/gtest.h>

#include <map>

#include "redfishlib/internal/model/session_manager.hpp"
#include "support/redfish_harness.hpp"

namespace morvarest::model {
namespace {

using sessionstore::ErrNotFound;

// An in-memory keyring, so the keyring back-end can be exercised on a host without one.
class MemoryKeyring : public sessionstore::KeyringClient {
 public:
  // The map is shared with the caller, so its entries outlive this client and are there for the
  // next one.
  explicit MemoryKeyring(std::shared_ptr<std::map<std::string, std::string>> entries)
      : entries_(std::move(entries)) {}
  common::Status Delete(const std::string&, const std::string& user) override {
    // erase returns how many entries it removed, so 0 means that nothing was stored for this user.
    if (entries_->erase(user) == 0) return sessionstore::errKeyNotFound;
    return common::okStatus();
  }
  common::Result<std::string> Get(const std::string&, const std::string& user) override {
    auto found = entries_->find(user);
    if (found == entries_->end()) return sessionstore::errKeyNotFound;
    return found->second;
  }
  common::Status Set(const std::string&, const std::string& user,
                     const std::string& value) override {
    (*entries_)[user] = value;
    return common::okStatus();
  }

 private:
  std::shared_ptr<std::map<std::string, std::string>> entries_;
};

// Builds a store whose opener makes a new MemoryKeyring on each call. They all share the map
// captured by the lambda, so one client reads what another wrote, while each call of this function
// starts with an empty map.
std::shared_ptr<sessionstore::SessionStore> keyringStore() {
  auto entries = std::make_shared<std::map<std::string, std::string>>();
  auto opener =
      [entries](
          const std::string&) -> common::Result<std::unique_ptr<sessionstore::KeyringClient>> {
    return std::unique_ptr<sessionstore::KeyringClient>(std::make_unique<MemoryKeyring>(entries));
  };
  return sessionstore::NewKeyringSessionStore("test.service", {}, opener);
}

TEST(SessionManager, PersistNeedsACurrentSession) {
  testing::ScratchDir home;
  auto store = std::shared_ptr<sessionstore::SessionStore>(
      sessionstore::NewEncryptedFileSessionStore(home.str()));
  auto manager = NewSessionManager(store);
  EXPECT_EQ(manager->Persist("https://host").error().text(), "session is not set");
  EXPECT_EQ(manager->PersistWithIdentifier(home.str(), "https://host").error().text(),
            "session is not set");
  // The refused calls must not have left a host key behind either.
  EXPECT_TRUE(store->GetLastHostKey().error().is(ErrNotFound));
}

TEST(SessionManager, StoredSessionSurvivesARestartUnderItsHostKey) {
  testing::ScratchDir home;
  {
    auto manager = NewSessionManager(sessionstore::NewEncryptedFileSessionStore(home.str()));
    manager->Set(SessionInfo{"tok-1", "/redfish/v1/SessionService/Sessions/1/"});
    ASSERT_TRUE(manager->Persist("HTTPS://Host.Example:8443/redfish/v1/").ok());
  }
  // A new store over the same folder, as in the tool's next run.
  auto store = std::shared_ptr<sessionstore::SessionStore>(
      sessionstore::NewEncryptedFileSessionStore(home.str()));
  EXPECT_EQ(*store->GetLastHostKey(), "https://host.example:8443");
  auto manager = NewSessionManager(store);
  auto loaded = manager->Load("https://host.example:8443");
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ((*loaded)->Token, "tok-1");
  // Load also makes the loaded session the current one.
  EXPECT_EQ(manager->Current()->SessionLocation, "/redfish/v1/SessionService/Sessions/1/");
  // ":443" written out is another key.
  EXPECT_TRUE(manager->Load("https://host.example:443").error().is(ErrNotFound));
}

TEST(SessionManager, FailuresKeepTheCurrentSession) {
  testing::ScratchDir home;
  auto manager = NewSessionManager(sessionstore::NewEncryptedFileSessionStore(home.str()));
  manager->Set(SessionInfo{"current", ""});
  EXPECT_TRUE(manager->Load("https://nothing-stored").error().is(ErrNotFound));
  // A key with nothing stored, a URL without a scheme and a blank URL fail for different reasons,
  // but none of them may touch the session given to Set.
  EXPECT_EQ(manager->Clear("hosta").error().text(), "host URL must include scheme and host");
  EXPECT_EQ(manager->Load("   ").error().text(), "host URL is empty");
  EXPECT_EQ(manager->Current()->Token, "current");

  ASSERT_TRUE(manager->Persist("https://hosta").ok());
  // The upper-case host and the trailing slash lead to the key that Persist used, so the stored
  // entry and the current session both go.
  ASSERT_TRUE(manager->Clear("https://HOSTA/").ok());
  EXPECT_FALSE(manager->Current());
  EXPECT_TRUE(manager->Load("https://hosta").error().is(ErrNotFound));
}

TEST(SessionManager, IdentifierKeysPerBackend) {
  testing::ScratchDir home;
  testing::ScratchDir cache;
  auto file = NewSessionManager(sessionstore::NewEncryptedFileSessionStore(home.str()));
  file->Set(SessionInfo{"tok-file", ""});
  EXPECT_EQ(file->PersistWithIdentifier("  ", "https://h").error().text(),
            "cache-dir identifier is empty");
  ASSERT_TRUE(file->PersistWithIdentifier(cache.str(), "https://H:1").ok());
  // The file store takes the identifier as a folder and creates its entry inside it, so a fresh
  // manager finds the session again by naming that folder.
  EXPECT_TRUE(std::filesystem::exists(cache.path() / ".MorvaRest"));
  auto loaded = NewSessionManager(sessionstore::NewEncryptedFileSessionStore(home.str()))
                    ->LoadByIdentifier(cache.str());
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ((*loaded)->Token, "tok-file");

  auto keyring = NewSessionManager(keyringStore());
  keyring->Set(SessionInfo{"tok-key", ""});
  EXPECT_EQ(keyring->PersistWithIdentifier("  ", "https://h").error().text(),
            "identifier is empty");
  ASSERT_TRUE(keyring->PersistWithIdentifier("C:\\cache\\", "https://h").ok());
  ASSERT_TRUE(keyring->LoadByIdentifier("C:/cache").ok());
  ASSERT_TRUE(keyring->ClearByIdentifier("C:/cache").ok());
  EXPECT_FALSE(keyring->Current());
  EXPECT_TRUE(keyring->LoadByIdentifier("C:/cache").error().is(ErrNotFound));
}

TEST(SessionManager, WithoutAStoreEverythingSucceedsInMemory) {
  auto manager = NewSessionManager(nullptr);
  EXPECT_TRUE(manager->Persist("https://h").ok());
  // The result is ok but holds a null session.
  EXPECT_FALSE(*manager->Load("https://h"));
  manager->Set(SessionInfo{"t", ""});
  // Without a store the host URL is not checked, so even this text clears the current session.
  EXPECT_TRUE(manager->Clear("not a url").ok());
  EXPECT_FALSE(manager->Current());
}

TEST(Auth, DecodesTheFlatObject) {
  // The parsed value ends with the lambda, so the decoded result must not point into it. The text
  // has to be valid JSON, because the parse result is used unchecked.
  auto decode = [](const char* text) {
    auto parsed = json::Value::Parse(text);
    return DecodeAuth(parsed->get());
  };
  auto session = decode(R"({"type":"session","session_key":"abc"})");
  ASSERT_TRUE(session.ok());
  ASSERT_NE(session->session(), nullptr);
  EXPECT_EQ(session->session()->Token, "abc");
  auto basic = decode(R"({"type":"basic","password":"p"})");
  ASSERT_TRUE(basic.ok());
  ASSERT_NE(basic->basic(), nullptr);
  EXPECT_EQ(basic->basic()->Username, "");
  // An unknown type is no decoding error. Both accessors return null, even though a session_key is
  // present.
  auto other = decode(R"({"type":"token","session_key":"abc"})");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->basic(), nullptr);
  EXPECT_EQ(other->session(), nullptr);
}

}  // namespace
}  // namespace morvarest::model

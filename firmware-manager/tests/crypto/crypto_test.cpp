/*
 * Checks how secrets are sealed and how the keys behind them are made, stored and found again at
 * start-up. The keys form a chain: a host secret file seals the master key file, the master key
 * wraps the data key kept in the database under a version, and the data key encrypts credentials.
 * The envelope and derivation tests work on plain values, while the two fixtures place the key
 * files or a database under a temporary folder. The failure tests expect an error that tells the
 * cause, and stored material left as it was, since replacing a key would make what it sealed
 * unreadable.
 */
#include "app/server/crypto/crypto.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <sys/stat.h>

#include <functional>
#include <vector>

#include "app/server/crypto/dek.hpp"
#include "app/server/crypto/master_key.hpp"
#include "app/server/database/schema.hpp"
#include "app/server/morvaadapter/models/models.hpp"
#include "common/text.hpp"
#include "support/process.hpp"

namespace fm::crypto {
namespace {

using fm::testing::TempFolder;
using fm::testing::writeFile;
using ::testing::HasSubstr;

Bytes key32(std::uint8_t fill) { return Bytes(32, fill); }

TEST(Envelope, RoundTripsAndRefusesDamage) {
  const Bytes key = key32(7);
  auto empty = Encrypt("", key);
  ASSERT_TRUE(empty.ok());
  // The 7 characters are the "aes256:" prefix. An empty plaintext still carries a 12-byte nonce
  // and a 16-byte GCM tag, 28 bytes in all, and base64 turns 28 bytes into 40 characters. As 28
  // leaves a remainder of 1 when divided by 3, the text ends in two padding signs.
  EXPECT_EQ(empty->size(), 7u + 40u);
  EXPECT_EQ(empty->substr(empty->size() - 2), "==");
  EXPECT_EQ(*Decrypt(*empty, key), "");

  auto first = Encrypt("s3cret", key);
  auto second = Encrypt("s3cret", key);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second) << "a fresh nonce every time";
  EXPECT_EQ(*Decrypt(*first, key), "s3cret");

  std::string flipped = *first;
  // Index 10 is the fourth character after the prefix, so the change lands in the nonce. Swapping
  // one base64 letter for another keeps the text decodable, which makes the authentication tag,
  // not the decoder, the thing that must refuse it.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string text;
    Bytes key;
    const char* expected;
  };
  // The rows follow the checks of Decrypt, and the message tells which one stopped the text. The
  // length limit is probed from both sides: 11 bytes cannot hold a nonce and are too short, while
  // 12 bytes pass that check and fail only when GCM looks for a tag.
  const Case cases[] = {
      {"prefix alone", "aes256:", key, "ciphertext too short"},
      {"short payload", "aes256:" + common::base64Encode(std::string(11, 'x')), key,
       "ciphertext too short"},
      {"not base64", "aes256:@@@", key, "base64 decode: "},
      {"other case", "AES256:" + first->substr(7), key, "decrypt: missing \"aes256:\" prefix"},
      {"other key", *first, key32(8), "gcm open: "},
      {"tampered", flipped, key, "gcm open: "},
      {"nonce only", "aes256:" + common::base64Encode(std::string(12, 'x')), key, "gcm open: "},
      {"short key", *first, Bytes(20, 1), "create cipher: "},
  };
  for (const Case& c : cases) {
    auto opened = Decrypt(c.text, c.key);
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_THAT(opened.error().text(), ::testing::StartsWith(c.expected)) << c.name;
  }
  // AES takes keys of 16, 24 or 32 bytes, so a 20-byte key is refused on the way in as well as on
  // the way out.
  EXPECT_THAT(Encrypt("x", Bytes(20, 1)).error().text(), ::testing::StartsWith("create cipher: "));
}

TEST(Envelope, CredentialsWithoutThePrefixGoToTheLegacyDecoder) {
  const Bytes dek = key32(3);
  EXPECT_EQ(*DecryptCredential(*Encrypt("admin", dek), dek), "admin");
  // An empty credential means none was set, so it comes back empty and is not an error.
  EXPECT_EQ(*DecryptCredential("", dek), "");
  EXPECT_EQ(*DecryptCredential(morvaadapter::models::EncodeCredential("older"), dek), "older");
  // Another case of the prefix is no envelope, and is no valid older text either.
  EXPECT_FALSE(DecryptCredential("AES256:abc", dek).ok());
  EXPECT_FALSE(DecryptCredential("aes256:abc", dek).ok()) << "a prefixed text never falls back";
  std::string tampered = morvaadapter::models::EncodeCredential("older");
  // The older encoding must notice damage too: a changed first character has to give an error, not
  // a wrong password.
  tampered[0] = tampered[0] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(DecryptCredential(tampered, dek).ok());
}

TEST(Hkdf, ExpandOnlyWithTheLengthLimit) {
  auto long32 = hkdfExpand(EVP_sha256(), "k", "label", 32);
  auto long48 = hkdfExpand(EVP_sha256(), "k", "label", 48);
  auto other = hkdfExpand(EVP_sha256(), "k", "other", 32);
  ASSERT_TRUE(long32.ok() && long48.ok() && other.ok());
  // The output length is no input to HKDF-Expand, so a shorter result is a prefix of a longer one
  // with the same key and label. Here 48 bytes take two SHA-256 blocks, and the first 32 bytes are
  // the whole first block.
  EXPECT_TRUE(std::equal(long32->begin(), long32->end(), long48->begin()));
  EXPECT_NE(*long32, *other);
  // HKDF allows at most 255 blocks, and with SHA-256 that is 255 * 32 = 8160 bytes. One byte more
  // must be an error, because the block counter is a single byte.
  EXPECT_TRUE(hkdfExpand(EVP_sha256(), "k", "x", 8160).ok());
  EXPECT_EQ(hkdfExpand(EVP_sha256(), "k", "x", 8161).error().text(),
            "hkdf: requested length 8161 exceeds maximum 8160");
  // RFC 5869 test case 1, expand step (PRK given).
  std::string prk;
  // Each pass reads two digits and moves on by two, so the text needs an even number of digits to
  // meet its terminator. The 64 digits here give the 32 bytes of the key.
  for (const char* hex = "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5"; *hex;
       hex += 2) {
    prk.push_back(
        static_cast<char>(*common::text::parseUint64(std::string_view(hex, 2), {.base = 16})));
  }
  std::string info;
  for (int i = 0xf0; i <= 0xf9; ++i) info.push_back(static_cast<char>(i));
  // 42 bytes take one full block of 32 and 10 bytes of a second, so the chaining from block to
  // block is checked as well.
  auto okm = hkdfExpand(EVP_sha256(), prk, info, 42);
  ASSERT_TRUE(okm.ok());
  EXPECT_EQ(common::hexLower(okm->data(), okm->size()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

// Gives a key as text that can be compared. The public point follows from the private number, so
// equal results mean equal private keys on the same curve. An uncompressed P-384 point takes 1 + 2
// * 48 = 97 bytes, well within the buffer.
std::string publicKeyHex(EVP_PKEY* key) {
  unsigned char buffer[200];
  size_t size = 0;
  EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buffer, sizeof buffer, &size);
  return common::hexLower(buffer, size);
}

// The CA key is computed from the master key and the profile name, so it can be made again without
// being stored. If the derivation changed, the same installation would come up with another CA
// key, and certificates signed by the earlier one would no longer match it.
TEST(CAKey, DerivedDeterministicallyPerProfile) {
  const std::string master(64, 'a');
  auto p256 = DeriveCAKeyForProfile(master, "p256");
  auto again = DeriveCAKeyForProfile(master, "p256");
  // The profile name is compared with its case: "P384" is not refused but gives the very key that
  // "p256" gives.
  auto upper = DeriveCAKeyForProfile(master, "P384");
  auto p384 = DeriveCAKeyForProfile(master, "p384");
  ASSERT_TRUE(p256.ok() && again.ok() && upper.ok() && p384.ok());
  EXPECT_EQ(publicKeyHex(p256->get()), publicKeyHex(again->get()));
  EXPECT_EQ(publicKeyHex(p256->get()), publicKeyHex(upper->get())) << "only \"p384\" selects P-384";
  EXPECT_EQ(EVP_PKEY_get_bits(p256->get()), 256);
  EXPECT_EQ(EVP_PKEY_get_bits(p384->get()), 384);
  EXPECT_NE(publicKeyHex(p256->get()),
            publicKeyHex(DeriveCAKeyForProfile(std::string(64, 'b'), "p256")->get()));
}

class MasterKeyTest : public ::testing::Test {
 protected:
  // All four locations point into the temporary folder, so the real key stores of the machine are
  // not touched. Only the machine id file is created here; the key folders and the host secret do
  // not exist yet, and the code under test has to make them.
  void SetUp() override {
    writeFile(root.path() / "machine-id", kMachineID);
    options.systemFolder = root.path() / "etc" / "keys";
    options.userFolder = root.path() / "home" / ".config" / "ostrel";
    options.hostSecretFile = root.path() / "var" / "lib" / "ostrel" / "host.key";
    options.legacyHostSecretFile = root.path() / "machine-id";
  }
  // The file ends in a newline, but the tests pass the id without it when they seal or open a key
  // directly. The re-sealing test works only because the loader drops the newline before using the
  // id.
  static constexpr const char* kMachineID = "0123456789abcdef0123456789abcdef\n";
  TempFolder root;
  MasterKeyStoreOptions options;
};

TEST_F(MasterKeyTest, MadeOnceThenLoaded) {
  auto first = LoadOrCreateMasterKey(options);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->size(), 64u);
  struct stat info {};
  ASSERT_EQ(::stat(options.systemFolder.c_str(), &info), 0);
  // The mask removes the file type bits that stat puts in the same field, leaving the permissions.
  // The folder is open to its owner alone, and so are the two files checked below.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((options.systemFolder / "master_key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(fm::testing::readFile(options.systemFolder / "master_key").find(*first),
            std::string::npos)
      << "never stored in the clear";
  ASSERT_EQ(::stat(options.hostSecretFile.c_str(), &info), 0) << "the host secret is made once";
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string secret = fm::testing::readFile(options.hostSecretFile);
  // The secret is 64 hexadecimal digits and a newline.
  EXPECT_EQ(secret.size(), 65u);
  EXPECT_FALSE(loadMasterKeyFrom(options.systemFolder, "0123456789abcdef0123456789abcdef").ok())
      << "no longer sealed with the world-readable machine id";
  // The second call finds both files and must take the loading path: the same key comes back and
  // the host secret is not written again.
  auto second = LoadOrCreateMasterKey(options);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(fm::testing::readFile(options.hostSecretFile), secret);
}

// Covers the move from the older sealing. The key file exists, sealed with the machine id, and
// there is no host secret yet. The load must open it the old way, make a host secret, seal the
// same key under it and replace the file, after which the machine id no longer opens it.
TEST_F(MasterKeyTest, AKeySealedWithTheMachineIDIsResealedUnderANewHostSecret) {
  const std::string key(64, 'e');
  ASSERT_TRUE(storeMasterKeyIn(options.systemFolder, "0123456789abcdef0123456789abcdef", key).ok());
  auto loaded = LoadOrCreateMasterKey(options);
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ(*loaded, key);
  ASSERT_TRUE(std::filesystem::exists(options.hostSecretFile));
  EXPECT_FALSE(loadMasterKeyFrom(options.systemFolder, "0123456789abcdef0123456789abcdef").ok());
  // Later starts open it with the host secret alone.
  std::filesystem::remove(root.path() / "machine-id");
  EXPECT_EQ(*LoadOrCreateMasterKey(options), key);
}

// Once a key is sealed under the host secret, a lost or damaged secret must stop the start. Making
// a new secret or a new master key would cut off what the old key protects, so the error names the
// file for the operator to restore.
TEST_F(MasterKeyTest, ABadHostSecretStopsStartUpNamingItAndChangesNothing) {
  ASSERT_TRUE(LoadOrCreateMasterKey(options).ok());
  const auto keyFile = options.systemFolder / "master_key";
  const std::string blob = fm::testing::readFile(keyFile);
  const std::string secret = fm::testing::readFile(options.hostSecretFile);
  struct Case {
    const char* name;
    // Damages the secret file in one way. It runs inside the loop, after the row before it has
    // been undone, so the rows do not affect one another.
    std::function<void()> spoil;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"missing", [&] { std::filesystem::remove(options.hostSecretFile); }, "is missing"},
      {"unreadable",
       [&] {
         // A folder in the file's place exists but cannot be read as a file. Unlike removed
         // permission bits, this also works when the tests run as root.
         std::filesystem::remove(options.hostSecretFile);
         std::filesystem::create_directory(options.hostSecretFile);
       },
       "cannot be read"},
      {"truncated", [&] { writeFile(options.hostSecretFile, secret.substr(0, 20)); }, "is damaged"},
      {"not hexadecimal", [&] { writeFile(options.hostSecretFile, std::string(64, 'Z')); },
       "is damaged"},
      {"another host's", [&] { writeFile(options.hostSecretFile, std::string(64, 'a') + "\n"); },
       "cannot be opened with the host secret"},
  };
  for (const Case& c : cases) {
    c.spoil();
    auto key = LoadOrCreateMasterKey(options);
    ASSERT_FALSE(key.ok()) << c.name;
    EXPECT_THAT(key.error().text(), HasSubstr(c.expected)) << c.name;
    EXPECT_THAT(key.error().text(), HasSubstr(options.hostSecretFile.string())) << c.name;
    EXPECT_EQ(fm::testing::readFile(keyFile), blob) << c.name << ": the stored key is kept";
    // The name is a plain character pointer, so it is turned into a string to compare the text and
    // not the address.
    if (std::string(c.name) == "missing") {
      EXPECT_FALSE(std::filesystem::exists(options.hostSecretFile)) << "no new secret is made";
    }
    // One row leaves a folder at this path, which has to go before the file can be written again.
    std::filesystem::remove_all(options.hostSecretFile);
    writeFile(options.hostSecretFile, secret);
  }
  // With the original secret back, the untouched key file opens again.
  EXPECT_TRUE(LoadOrCreateMasterKey(options).ok());
}

TEST_F(MasterKeyTest, FallsBackToTheAccountStoreAndFailsWhenNothingCanHoldIt) {
  // A regular file named "etc" makes it impossible to create "etc/keys", whatever rights the test
  // runs with. The key must then go to the account's folder, and the next call must find it there.
  writeFile(root.path() / "etc", "a file where the folder should be");
  auto key = LoadOrCreateMasterKey(options);
  ASSERT_TRUE(key.ok()) << key.error().text();
  EXPECT_TRUE(std::filesystem::exists(options.userFolder / "master_key"));
  EXPECT_EQ(*LoadOrCreateMasterKey(options), *key);

  // Now both folders lie below a regular file, so neither can be created. A key held only in
  // memory would be lost at exit together with what it had encrypted, hence the error.
  options.userFolder = root.path() / "etc" / "user";
  std::filesystem::remove_all(root.path() / "home");
  auto unstorable = LoadOrCreateMasterKey(options);
  ASSERT_FALSE(unstorable.ok()) << "a key that cannot be stored must stop start-up";
  EXPECT_THAT(unstorable.error().text(), HasSubstr("store master key"));
}

TEST_F(MasterKeyTest, CorruptOrForeignKeysAreFatalAndKept) {
  ASSERT_TRUE(LoadOrCreateMasterKey(options).ok());
  const auto file = options.systemFolder / "master_key";
  std::string blob = fm::testing::readFile(file);
  // Flips one bit; the same operation further down flips it back and restores the file exactly.
  blob[20] ^= 1;
  writeFile(file, blob);
  auto corrupt = LoadOrCreateMasterKey(options);
  ASSERT_FALSE(corrupt.ok());
  EXPECT_THAT(corrupt.error().text(), HasSubstr("unseal"));
  EXPECT_EQ(fm::testing::readFile(file), blob) << "never overwritten";

  blob[20] ^= 1;
  writeFile(file, blob);
  // This secret has the right form but is the wrong one, and the machine id changes too, so
  // neither the present nor the older way of sealing can open the key.
  writeFile(options.hostSecretFile, std::string(64, 'b') + "\n");
  writeFile(root.path() / "machine-id", "another host\n");
  EXPECT_FALSE(LoadOrCreateMasterKey(options).ok()) << "sealed to its host";

  std::filesystem::remove(file);
  // A key file that cannot be read must not be taken for one that is absent, because absence leads
  // to a new key.
  std::filesystem::create_directory(file);  // unreadable as a file
  auto unreadable = LoadOrCreateMasterKey(options);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_THAT(unreadable.error().text(), HasSubstr("open "));
}

class DataKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Uses a real database file. The tables must exist before the rows are read, as SetUpKeys
    // looks for a stored data key first.
    auto opened = database::DB::Open((root.path() / "ostrel.db").string());
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    db = std::move(opened).value();
    ASSERT_TRUE(database::CreateAllTables(*db).ok());
    rows = NewStoreDataKeyRows(*db);
  }
  TempFolder root;
  std::unique_ptr<database::DB> db;
  // Declared after the database it was made from, so it is destroyed before it.
  std::unique_ptr<DataKeyRows> rows;
};

TEST_F(DataKeyTest, FirstStartStoresSecondLoadsOtherMasterKeyStops) {
  const std::string master(64, 'c');
  auto first = SetUpKeys(master, *rows, "20.1.0");
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->dek.size(), 32u);
  EXPECT_EQ(first->tokenKey.size(), 48u);
  auto second = SetUpKeys(master, *rows, "20.1.0");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->dek, first->dek);
  EXPECT_EQ(second->tokenKey, first->tokenKey);

  // The stored row was wrapped under another master key. It has to be reported and not replaced by
  // a fresh data key, which could not decrypt the credentials already stored.
  auto other = SetUpKeys(std::string(64, 'd'), *rows, "20.1.0");
  ASSERT_FALSE(other.ok());
  EXPECT_THAT(other.error().text(),
              ::testing::StartsWith("Failed to unwrap DEK (KEK mismatch or data corruption): "));
}

TEST_F(DataKeyTest, AnUpgradeKeepsTheDataKeySoStoredCredentialsStayReadable) {
  const std::string master(64, 'e');
  auto old = SetUpKeys(master, *rows, "20.1.0");
  ASSERT_TRUE(old.ok());
  const std::string stored = *Encrypt("controller-password", old->dek);
  // There is no row for 20.10.0 yet. The set-up must take the key of the older version and store
  // it under the new one; generating a key here would lose the stored password.
  auto upgraded = SetUpKeys(master, *rows, "20.10.0");
  ASSERT_TRUE(upgraded.ok());
  EXPECT_EQ(*DecryptCredential(stored, upgraded->dek), "controller-password");
  EXPECT_TRUE(rows->GetDEK("20.10.0").ok()) << "carried over under the new version";
  // Versions compare number by number: 9 is less than 10, although as text "20.10.0" would sort
  // before "20.9.1". The order is strict, so a version is not less than itself.
  EXPECT_TRUE(versionLess("20.9.1", "20.10.0"));
  EXPECT_FALSE(versionLess("20.1.0", "20.1.0"));
}

}  // namespace
}  // namespace fm::crypto

/*
 * Exercises the file-backed service credential against real files in temporary folders, from
 * creation and loading to matching and path lookup. Most cases put a file in a chosen state on
 * disk, call load, and check either the secret or the kind of error that comes back. Results are
 * tested with ok() before the value or error is read, and a failed ASSERT ends the test there. One
 * ownership check runs only as root, and the path test changes environment variables through
 * scoped guards.
 */
#include "common/service_credential.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/scoped_env.hpp"
#include "common/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

using common::ServiceCredential;

// The stream is a temporary, destroyed at the end of its statement, so the text is on file before
// the mode changes. The explicit chmod matters because the umask would otherwise decide the
// permission bits.
void writeFile(const fs::path& file, const std::string& text, mode_t mode) {
  std::ofstream(file) << text;
  ::chmod(file.c_str(), mode);
}

const std::string kDigits(64, 'a');

TEST(ServiceCredential, CreateMakesAPrivateSecretAndNeverReplacesOne) {
  common::testing::TempFolder folder;
  const fs::path file = folder.path() / "service.credential";
  auto made = ServiceCredential::create(file);
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(made->secret().size(), 64U);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);

  // A second create on the same path must succeed and hand back the first secret; a fresh one
  // would lock out whoever had already read the file.
  auto again = ServiceCredential::create(file);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->secret(), made->secret());
  auto loaded = ServiceCredential::load(file);
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->secret(), made->secret());
}

TEST(ServiceCredential, LoadRefusesFilesItCannotTrust) {
  common::testing::TempFolder folder;
  const fs::path good = folder.path() / "good";
  // The link target is itself a loadable file, so the link case can only fail for being a link.
  writeFile(good, kDigits + "\n", 0600);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const common::Error& kind;
  } cases[] = {
      {"missing", [](const fs::path&) {}, common::serviceCredentialMissingError()},
      {"link", [&](const fs::path& f) { fs::create_symlink(good, f); },
       common::serviceCredentialUnsafeError()},
      {"group readable", [](const fs::path& f) { writeFile(f, kDigits, 0640); },
       common::serviceCredentialUnsafeError()},
      {"folder",
       [](const fs::path& f) {
         // Mode 0700 gives group and others no access, which leaves the file type as the reason
         // for refusal.
         fs::create_directory(f);
         ::chmod(f.c_str(), 0700);
       },
       common::serviceCredentialUnsafeError()},
      {"fifo", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); },
       common::serviceCredentialUnsafeError()},
      {"short", [](const fs::path& f) { writeFile(f, "abcd\n", 0600); },
       common::serviceCredentialMalformedError()},
      {"not hex", [](const fs::path& f) { writeFile(f, std::string(64, 'z'), 0600); },
       common::serviceCredentialMalformedError()},
      {"empty", [](const fs::path& f) { writeFile(f, "", 0600); },
       common::serviceCredentialMalformedError()},
  };
  for (const Case& c : cases) {
    const fs::path file = folder.path() / (std::string("case-") + c.name);
    c.make(file);
    auto loaded = ServiceCredential::load(file);
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_TRUE(loaded.error().is(c.kind)) << c.name << ": " << loaded.error().text();
    EXPECT_NE(loaded.error().text().find(file.string()), std::string::npos) << c.name;
    // This has force in the link and group readable cases, where the secret really is behind the
    // path: the message names the file but must not quote its content.
    EXPECT_EQ(loaded.error().text().find(kDigits), std::string::npos) << c.name;
  }
  if (::geteuid() == 0) {  // only root can hand a file to another account
    const fs::path foreign = folder.path() / "foreign";
    writeFile(foreign, kDigits, 0600);
    // Content and mode stay valid here, so the foreign owner alone must trigger the refusal.
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    auto loaded = ServiceCredential::load(foreign);
    ASSERT_FALSE(loaded.ok());
    EXPECT_TRUE(loaded.error().is(common::serviceCredentialUnsafeError()));
  }
}

TEST(ServiceCredential, MatchesOnlyTheWholeSecret) {
  common::testing::TempFolder folder;
  const fs::path file = folder.path() / "service.credential";
  writeFile(file, kDigits + "\n", 0600);
  auto credential = ServiceCredential::load(file);
  ASSERT_TRUE(credential.ok());
  EXPECT_TRUE(credential->matches(kDigits));
  // One wrong value per way to be nearly right: empty, 63 digits, 65 digits, a different last
  // digit, and upper case. The last has the same hex value but still fails, so the comparison is
  // on characters.
  for (const std::string& wrong : {std::string(), kDigits.substr(1), kDigits + "a",
                                   std::string(63, 'a') + "b", std::string(64, 'A')}) {
    EXPECT_FALSE(credential->matches(wrong)) << wrong;
  }
  common::http::Headers headers;
  EXPECT_FALSE(credential->accepts(headers));
  headers.add(std::string(common::kServiceCredentialHeader), kDigits);
  EXPECT_TRUE(credential->accepts(headers));
}

TEST(ServiceCredential, PathFromEnvironmentElseDataRoot) {
  {
    common::testing::ScopedEnv env(common::kServiceCredentialEnv, "/srv/secret");
    EXPECT_EQ(common::serviceCredentialPath(), fs::path("/srv/secret"));
  }
  // The override has to be absent here, since it would win over PROGRAMDATA.
  common::testing::ScopedEnv unset(common::kServiceCredentialEnv, nullptr);
  common::testing::ScopedEnv data("PROGRAMDATA", "/data");
  EXPECT_EQ(common::serviceCredentialPath(), fs::path("/data/OSTREL/service.credential"));
}

}  // namespace

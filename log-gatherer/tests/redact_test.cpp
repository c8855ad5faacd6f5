#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

#include "common/files.hpp"
#include "redact.hpp"
#include "support/fixture.hpp"

namespace sweepkit {
namespace {

struct Case {
  const char* in;
  const char* out;
};

TEST(Redact, RulesApplyInOrder) {
  const Case cases[] = {
      {"password: hunter2\n", "password: ***REDACTED***\n"},
      {"db password=hunter2 more words\n", "db password=***REDACTED*** more words\n"},
      {"  token: several words of value\n", "  token: ***REDACTED***\n"},
      {"Authorization: Bearer abc.def.ghi trailing",
       "Authorization: Bearer ***REDACTED*** trailing"},
      {"authorization: basic dXNlcjpwdw==", "authorization: basic ***REDACTED***"},
      {"PASSWD : x1 y", "PASSWD : ***REDACTED***"},
      {"api-key=k1 apikey:k2 API_KEY = k3", "api-key=***REDACTED*** apikey:***REDACTED*** "
                                            "API_KEY = ***REDACTED***"},
      {"Secret=s1", "Secret=***REDACTED***"},
      {"run tool\t-u admin -p pw1 next", "run tool -u ***REDACTED*** -p ***REDACTED*** next"},
      {"-u admin at start", "-u admin at start"},
      {"credential: a b\r\nnext\r\n", "credential: ***REDACTED***\nnext\r\n"},
      {"auth: x\nauthor: y\n", "auth: ***REDACTED***\nauthor: y\n"},
      {"nothing to see here\n", "nothing to see here\n"},
      {R"({"password": "x y", "user": "u"})", R"({"password": "***REDACTED***", "user": "u"})"},
      {R"({"Token":"a \"quoted\" b","api_key" : "k"})",
       R"({"Token":"***REDACTED***","api_key" : "***REDACTED***"})"},
      {"db password=\"two words\" next", "db password=***REDACTED*** next"},
      {"secret='a b' tail", "secret=***REDACTED*** tail"},
      {"login --password 's3 cret' --user u", "login --password ***REDACTED*** --user u"},
      {"login --PASSWD pw --token=abc", "login --PASSWD ***REDACTED*** --token=***REDACTED***"},
      {"fetch https://admin:pw@host/x ok", "fetch https://admin:***REDACTED***@host/x ok"},
      {"redis://:pw@127.0.0.1:6379", "redis://:***REDACTED***@127.0.0.1:6379"},
      {"http://host:8080/a@b and ftp://user@host", "http://host:8080/a@b and ftp://user@host"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactText(c.in), c.out) << c.in;
}

// Keys whose names only contain a secret word, in each form a product file writes them.
TEST(Redact, KeysThatContainASecretWordInEveryForm) {
  const Case cases[] = {
      // JSON
      {R"({"NewPassword":"p1","user":"u"})", R"({"NewPassword":"***REDACTED***","user":"u"})"},
      {R"({"db_password": "two words"})", R"({"db_password": "***REDACTED***"})"},
      {R"({"accessToken" : "a.b.c", "client_secret":"s"})",
       R"({"accessToken" : "***REDACTED***", "client_secret":"***REDACTED***"})"},
      {R"({"Credentials": {"user": "u"}, "apiKeyId": 42})",
       R"({"Credentials": {"user": "u"}, "apiKeyId": "***REDACTED***"})"},
      {"{\n  \"refresh_token\": \"r \\\"q\\\" t\"\n}",
       "{\n  \"refresh_token\": \"***REDACTED***\"\n}"},
      {R"({"message": "bad token", "tokenless": "x"})",
       R"({"message": "bad token", "tokenless": "***REDACTED***"})"},
      // YAML
      {"db_password: hunter2\n", "db_password: ***REDACTED***\n"},
      {"  clientSecret: two words\r\nname: n\n", "  clientSecret: ***REDACTED***\nname: n\n"},
      {"- API-KEY: k\n", "- API-KEY: ***REDACTED***\n"},
      {"'db_passwd': x\n", "'db_passwd': \"***REDACTED***\"\n"},
      {"credentials:\n  user: u\n", "credentials:\n  user: u\n"},
      // INI
      {"[db]\nDbPassword = hunter2\n", "[db]\nDbPassword = ***REDACTED***\n"},
      {"ClientSecret=\"a b\"\n", "ClientSecret=***REDACTED***\n"},
      // key=value
      {"connect user=u db_passwd=p2 host=h", "connect user=u db_passwd=***REDACTED*** host=h"},
      {"accessToken=t1&next=1 Credential_File=f",
       "accessToken=***REDACTED*** Credential_File=***REDACTED***"},
      {"MYAPIKEY='k k' rest", "MYAPIKEY=***REDACTED*** rest"},
      {"tokens are fine here", "tokens are fine here"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactText(c.in), c.out) << c.in;
}

TEST(Redact, FilesWithZeroBytesOrNoMatchAreNotRewritten) {
  using namespace std::string_literals;
  common::testing::TempFolder folder;
  auto wide = [](std::string_view text, bool bigEndian) {
    std::string out;
    for (char c : text) {
      if (bigEndian) out += '\0';
      out += c;
      if (!bigEndian) out += '\0';
    }
    return out;
  };
  struct ZeroCase {
    const char* name;
    std::string in;
    std::string out;  // empty: refused and left as it is
  };
  const ZeroCase cases[] = {
      {"utf16le.log", wide("password: x\n", false), wide("password: ***REDACTED***\n", false)},
      {"utf16be.log", "\xfe\xff" + wide("token=t\n", true),
       "\xfe\xff" + wide("token=***REDACTED***\n", true)},
      {"surrogates.log",
       "\xff\xfe" + wide("a=", false) + "\x3d\xd8\x00\xde\x00\xdc"s + wide(" secret=s", false),
       "\xff\xfe" + wide("a=", false) + "\x3d\xd8\x00\xde\x00\xdc"s +
           wide(" secret=***REDACTED***", false)},
      {"padded.log", "secret=s\n\0\0\0\0"s, "secret=***REDACTED***\n\0\0\0\0"s},
      {"stray.log", "a\0b token=t\n"s, "a\0b token=***REDACTED***\n"s},
      {"image.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR password=p"s, ""},
      {"config.tar", "system.yaml"s + std::string(89, '\0') + "0000644\0"s + std::string(149, '\0') +
                         "ustar\0" + "00" + std::string(243, '\0') + "password: p\n"s,
       ""},
      {"fields.bin", "a\0b\0c\0d\0e\0f\0g\0h\0i\0 token=t"s, ""},
  };
  for (const ZeroCase& c : cases) {
    const auto path = folder.write(c.name, c.in);
    auto changed = redactFile(path);
    if (c.out.empty()) {
      ASSERT_FALSE(changed) << c.name;
      EXPECT_EQ(changed.error().text(), "binary content (zero bytes), copied without redaction");
      EXPECT_EQ(*common::readWholeFile(path), c.in) << c.name;
    } else {
      ASSERT_TRUE(changed) << c.name << ": " << changed.error().text();
      EXPECT_EQ(*common::readWholeFile(path), c.out) << c.name;
    }
  }
  const auto plain = folder.write("plain.log", "all quiet\n");
  const auto secret = folder.write("secret.log", "token=abc\n");
  const auto old = testing::fixedNow();
  testing::setModified(plain, old);
  EXPECT_FALSE(*redactFile(plain));
  EXPECT_TRUE(*redactFile(secret));
  EXPECT_EQ(*common::readWholeFile(secret), "token=***REDACTED***\n");
  struct stat info {};
  ASSERT_EQ(::stat(plain.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1735787045);
  ASSERT_FALSE(redactFile(folder.path() / "missing.log"));
}

TEST(Redact, EveryCopiedTextFileIsRewrittenButTheDatabase) {
  common::testing::TempFolder work;
  const char* const redacted[] = {"keld/installer/keld.log",
                                  "kivra/logs/state.json",
                                  "os/storage/processes.txt",
                                  "ostrel/config/user.yaml",
                                  "ostrel/depot/x/manifest/pkg_details.json",
                                  "ostrel/install-logs/install.log",
                                  "ostrel/logs/20_1_0/a.log",
                                  "ostrel/service-logs/s.log"};
  for (const char* path : redacted) work.write(path, "secret: s\n");
  for (const char* path : {"ostrel/database/ostrel.db", "ostrel/database/backups/b.db"})
    work.write(path, "secret: s\n");
  std::ostringstream out;
  Result result = redactWorkDir(Log(out, true), work.path());
  EXPECT_TRUE(result.errors.empty());
  EXPECT_TRUE(result.files.empty());
  std::string lines;
  for (const char* path : redacted) {
    EXPECT_EQ(*common::readWholeFile(work.path() / path), "secret: ***REDACTED***\n") << path;
    lines += "      redacted " + work.str() + "/" + path + "\n";
  }
  for (const char* path : {"ostrel/database/ostrel.db", "ostrel/database/backups/b.db"}) {
    EXPECT_EQ(*common::readWholeFile(work.path() / path), "secret: s\n") << path;
  }
  EXPECT_EQ(out.str(), lines);
}

TEST(Redact, UnreadableFilesAreRecordedAndTheWalkGoesOn) {
  common::testing::TempFolder work;
  work.write("ostrel/logs/b.log", "token=y\n");
  const auto dangling = work.path() / "ostrel/logs/a.log";
  std::filesystem::create_symlink(work.path() / "gone", dangling);
  std::ostringstream out;
  Result result = redactWorkDir(Log(out, false), work.path());
  ASSERT_EQ(result.errors.size(), 1u);
  EXPECT_EQ(result.errors[0].rfind("redact " + dangling.string() + ": ", 0), 0u);
  EXPECT_EQ(*common::readWholeFile(work.path() / "ostrel/logs/b.log"), "token=***REDACTED***\n");
}

}  // namespace
}  // namespace sweepkit

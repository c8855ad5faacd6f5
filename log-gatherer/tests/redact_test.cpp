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

TEST(Redact, FilesWithZeroBytesOrNoMatchAreNotRewritten) {
  common::testing::TempFolder folder;
  const std::string utf16("p\0a\0s\0s\0w\0o\0r\0d\0:\0 \0x\0", 22);
  const auto wide = folder.write("wide.log", utf16);
  const auto plain = folder.write("plain.log", "all quiet\n");
  const auto secret = folder.write("secret.log", "token=abc\n");
  const auto old = testing::fixedNow();
  testing::setModified(plain, old);
  EXPECT_FALSE(*redactFile(wide));
  EXPECT_FALSE(*redactFile(plain));
  EXPECT_TRUE(*redactFile(secret));
  EXPECT_EQ(*common::readWholeFile(wide), utf16);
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

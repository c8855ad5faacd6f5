#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "redfishlib/internal/commands/common/command_kinds.hpp"
#include "redfishlib/internal/commands/common/file_system.hpp"
#include "support/core_support.hpp"

namespace morvarest::helpers {
namespace {

TEST(OsFileSystem, ErrorTextsNameThePath) {
  testing::TempDir dir;
  OsFileSystem fs;
  std::string missing = (dir.path() / "missing").string();
  EXPECT_EQ(fs.CanRead(missing).error().text(), "file does not exist: " + missing);
  EXPECT_EQ(fs.OpenRead(missing).error().text(), "file does not exist: " + missing);
  EXPECT_EQ(fs.FileSize(dir.str()).error().text(),
            "path " + dir.str() + " is a directory, not a file");
  EXPECT_EQ(fs.FileSize(missing).error().text(),
            "failed to stat file " + missing + ": stat " + missing + ": no such file or directory");
  // Errors passed on from the system read as the system words them: "op path: reason".
  EXPECT_EQ(fs.ReadDir(missing).error().text(), "open " + missing + ": no such file or directory");
  EXPECT_EQ(fs.ReadFile(missing).error().text(), "open " + missing + ": no such file or directory");
  EXPECT_TRUE(fs.Remove(missing).ok());
  std::string file = (dir.path() / "file").string();
  testing::WriteText(file, "x");
  EXPECT_EQ(fs.CanRead(file + "/inner").error().text(),
            "cannot read file " + file + "/inner: open " + file + "/inner: not a directory");
  EXPECT_EQ(fs.OpenRead(file + "/inner").error().text(),
            "failed to open file " + file + "/inner: open " + file + "/inner: not a directory");

  if (::geteuid() != 0) {  // root reads everything
    std::string locked = (dir.path() / "locked").string();
    testing::WriteText(locked, "x");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(fs.CanRead(locked).error().text(), "permission denied reading file: " + locked);
  }
}

TEST(OsFileSystem, DirectoriesAndFiles) {
  testing::TempDir dir;
  OsFileSystem fs;
  testing::WriteText(dir.path() / "b", "bb");
  testing::WriteText(dir.path() / "a", "a");
  ASSERT_TRUE(fs.Mkdir((dir.path() / "c").string(), 0755).ok());
  EXPECT_EQ(*fs.ReadDir(dir.str()), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(fs.PathExists((dir.path() / "c").string()));
  EXPECT_FALSE(fs.PathExists((dir.path() / "a").string()));
  EXPECT_EQ(*fs.FileSize((dir.path() / "b").string()), 2);

  std::string target = (dir.path() / "w.txt").string();
  ASSERT_TRUE(fs.WriteFile(target, "hello", 0640).ok());
  EXPECT_EQ(*fs.ReadFile(target), "hello");
  ASSERT_TRUE(fs.MkdirAll((dir.path() / "x/y/z").string(), 0755).ok());
  EXPECT_TRUE(fs.PathExists((dir.path() / "x/y/z").string()));

  auto temp = fs.CreateTemp(dir.str(), "upload-*.bin");
  ASSERT_TRUE(temp.ok());
  std::string name = std::filesystem::path(temp->path).filename().string();
  EXPECT_EQ(name.rfind("upload-", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 4), ".bin");
  EXPECT_NE(name, "upload-*.bin");
  auto plain = fs.CreateTemp(dir.str(), "plain");
  ASSERT_TRUE(plain.ok());
  EXPECT_GT(std::filesystem::path(plain->path).filename().string().size(), 5u);
}

class WriteOnly : public output::ResponseWriter {
 public:
  common::Status Write(const output::ExecutionResponse&) override { return common::okStatus(); }
};

TEST(ReadPrompt, NeedsAReadingWriter) {
  EXPECT_EQ(ReadPrompt(nullptr, "?").error().text(), "Writer is nil");
  WriteOnly writeOnly;
  EXPECT_EQ(ReadPrompt(&writeOnly, "?").error().text(), "No read implementation found");

  std::istringstream input("y\r\n");
  std::ostringstream out;
  output::Reader reader(&out, input);
  output::DataWriter writer(out, &reader);
  EXPECT_EQ(*ReadPrompt(&writer, "Reboot now? "), "y");
  EXPECT_EQ(ReadPrompt(&writer, "Again? ").error().text(), "EOF");
  EXPECT_EQ(out.str(), "Reboot now? Again? ");
}

TEST(CommandKinds, Classification) {
  for (const char* name : {"login", " LOGIN ", "appaccount", "detectmorva", "logconfig"}) {
    EXPECT_TRUE(IsUnauthenticatedCommand(name)) << name;
  }
  EXPECT_FALSE(IsUnauthenticatedCommand("rawget"));
  EXPECT_TRUE(IsLogCommand("logconfig"));
  EXPECT_FALSE(IsLogCommand("login"));
}

}  // namespace
}  // namespace morvarest::helpers

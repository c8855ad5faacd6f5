#include "redfishlib/internal/commands/uploadcomp/uploadcomp.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "support/core_support.hpp"
#include "support/firmware_support.hpp"

namespace morvarest::commands::uploadcomp {
namespace {

namespace fs = std::filesystem;
using morvarest::testing::Flag;
using morvarest::testing::ScriptedWriter;
using morvarest::testing::Text;
using morvarest::testing::WriteText;

class UploadcompTest : public morvarest::testing::SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    token = morvarest::testing::OpenSession(*sim);
    ASSERT_FALSE(token.empty());
    WriteText(dir.path() / "fw.bin", "firmware");
    WriteText(dir.path() / "fw.compsig", "signature");
  }
  model::CommandOutcome run(model::Args args, ScriptedWriter& writer, int generation = 6,
                            const std::string& session = "use") {
    auto context =
        morvarest::testing::FirmwareContext(*sim, session == "use" ? token : session, "uploadcomp",
                                            std::move(args), generation, &writer, log.logger);
    return UploadcompCommand().Execute(context);
  }
  model::Args binArgs() const {
    return {{"component", Text((dir.path() / "fw.bin").string())},
            {"compsig", Text((dir.path() / "fw.compsig").string())}};
  }
  size_t posts() const { return sim->countRequests("POST", "/redfish/v1/UpdateService/upload/"); }

  std::string token;
  morvarest::testing::ScratchDir dir;
};

TEST_F(UploadcompTest, UploadsASignedComponentIntoTheRepository) {
  ScriptedWriter writer;
  auto outcome = run(binArgs(), writer);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(outcome.result.Status, "success");
  EXPECT_EQ(outcome.message.rfind("Uploading took 00 hour(s) 00 minute(s)", 0), 0U)
      << outcome.message;
  bool stored = false;
  for (const auto& component : sim->components())
    stored = stored || (component.filename == "fw.bin" && component.has_signature);
  EXPECT_TRUE(stored);
  EXPECT_TRUE(writer.printed("Successfully checked 'fw.bin'."));
}

TEST_F(UploadcompTest, GatesComeBeforeAnyRequest) {
  ScriptedWriter writer;
  auto noSession = run(binArgs(), writer, 6, "");
  EXPECT_EQ(noSession.result.ErrorCode(), 30);
  EXPECT_EQ(noSession.error->text(), std::string(helpers::kSessionExpiredMessage));
  auto oldController = run(binArgs(), writer, 4);
  EXPECT_EQ(oldController.result.ErrorCode(), 54);
  EXPECT_EQ(oldController.error->text(),
            "ERROR: Morva Repository commands are only available on Morva 5.");
  EXPECT_EQ(posts(), 0U);
}

TEST_F(UploadcompTest, SameNameAsksBeforeOverwriting) {
  ScriptedWriter first;
  ASSERT_FALSE(run(binArgs(), first).error);
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    int code;
    size_t prompts;
    bool uploaded;
  };
  const Case cases[] = {
      {"no stops", {"n"}, 103, 1, false},
      {"yes is asked again, Y with a blank accepts", {"yes", "Y "}, 0, 2, true},
      {"end of input", {}, 255, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWriter writer(c.answers);
    size_t before = posts();
    auto outcome = run(binArgs(), writer);
    EXPECT_EQ(outcome.result.ErrorCode(), c.code);
    EXPECT_EQ(writer.prompts().size(), c.prompts);
    EXPECT_EQ(
        writer.prompts().front(),
        "A component with the same name (fw.bin) has been found. Would you like to upload and overwrite this file? "
        "(y/n)");
    EXPECT_EQ(posts() > before, c.uploaded);
  }
  ScriptedWriter eof;
  run(binArgs(), eof);
  EXPECT_TRUE(eof.printed("ERROR:"));
}

TEST_F(UploadcompTest, LockedComponentOnlyFlashesWithForceUpload) {
  ScriptedWriter first;
  ASSERT_FALSE(run(binArgs(), first).error);
  ASSERT_TRUE(morvarest::testing::LockComponent(*sim, "fw.bin"));

  ScriptedWriter refused({"y"});
  auto locked = run(binArgs(), refused);
  EXPECT_EQ(locked.result.ErrorCode(), 103);
  EXPECT_TRUE(
      refused.printed("Error: Component is currently locked by a taskqueue task or installset."));

  ScriptedWriter quiet;
  model::Args force = binArgs();
  force["forceupload"] = Flag();
  size_t before = posts();
  auto skipped = run(force, quiet);
  EXPECT_FALSE(skipped.error);
  EXPECT_EQ(posts(), before);

  force["update_target"] = Flag();
  auto flashed = run(force, quiet);
  ASSERT_FALSE(flashed.error);
  auto requests = sim->requests();
  std::string parameters;
  for (const auto& request : requests) {
    if (request.method == "POST" && request.parts.size() > 1) parameters = request.parts[1].text;
  }
  EXPECT_NE(parameters.find(R"("UpdateRepository":false,"UpdateTarget":true)"), std::string::npos)
      << parameters;
}

TEST_F(UploadcompTest, LargeSignedComponentIsSentInParts) {
  morvarest::testing::ScratchDir cache;
  {
    std::ofstream big(dir.path() / "big.bin", std::ios::binary);
    std::string block(1024 * 1024, 'x');
    for (int i = 0; i < 32; ++i)
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    big.write("y", 1);
  }
  WriteText(dir.path() / "big.compsig", "signature");
  WriteText(dir.path() / "big_part1.compsig", "signature 1");
  WriteText(dir.path() / "big_part2.compsig", "signature 2");
  ScriptedWriter writer;
  auto outcome = run({{"component", Text((dir.path() / "big.bin").string())},
                      {"compsig", Text((dir.path() / "big.compsig").string())},
                      {"cache-dir", Text(cache.str())}},
                     writer);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(posts(), 2U);
  std::uintmax_t size = 0;
  for (const auto& component : sim->components()) {
    if (component.filename == "big.bin") size = component.size;
  }
  EXPECT_EQ(size, 33554433U);
  EXPECT_TRUE(fs::is_empty(cache.path())) << "the split folder is removed";
  EXPECT_TRUE(writer.printed("Component is more than 32MB in size."));
}

TEST_F(UploadcompTest, SplitIntoACacheDirThatIsAFileFails) {
  auto split = checkAndSplitFiles((dir.path() / "fw.bin").string(),
                                  (dir.path() / "fw.compsig").string(), helpers::OsFileSystem(),
                                  (dir.path() / "fw.bin").string(), log.logger, nullptr);
  EXPECT_FALSE(split.Err.has_value()) << "small files are not split";
  EXPECT_EQ(split.Chunks.size(), 1U);
  auto missing = checkAndSplitFiles((dir.path() / "none.bin").string(), "", helpers::OsFileSystem(),
                                    "", log.logger, nullptr);
  ASSERT_TRUE(missing.Err.has_value());
  EXPECT_EQ(missing.RC, 7);
  EXPECT_EQ(missing.Err->text(), "Error: The file '" + (dir.path() / "none.bin").string() +
                                     "' could not be opened for upload");
  auto path = tempDirPath((dir.path() / "fw.bin").string(), tempDirName(), helpers::OsFileSystem());
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().text(),
            "The provided cache-dir does not exist: " + (dir.path() / "fw.bin").string());
}

TEST_F(UploadcompTest, PackageIsPreparedThenUploadedWhole) {
  morvarest::testing::WriteZip(
      dir.path() / "pkg.fwpkg",
      {{"payload.json",
        R"({"Devices":{"Device":[{"FirmwareImages":[{"FileName":"a.bin","DirectFlashOK":true}]}]}})"},
       {"a.bin", "A"}});
  morvarest::testing::ScopedTempFolder temp;
  ScriptedWriter writer;
  auto outcome = run({{"component", Text((dir.path() / "pkg.fwpkg").string())}}, writer);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  bool stored = false;
  for (const auto& component : sim->components())
    stored = stored || component.filename == "pkg.fwpkg";
  EXPECT_TRUE(stored);
  EXPECT_TRUE(temp.empty()) << "the unpacking folder is removed";
}

TEST_F(UploadcompTest, APackageThatIsNoArchiveIsRefusedWithTheReason) {
  std::ofstream(dir.path() / "broken.fwpkg") << "not an archive";
  ScriptedWriter writer;
  auto outcome = run({{"component", Text((dir.path() / "broken.fwpkg").string())}}, writer);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.result.ErrorCode(), 7);
  EXPECT_EQ(outcome.error->text().rfind("Unable to unpack file. ", 0), 0u) << outcome.error->text();
  EXPECT_TRUE(sim->components().empty());
}

TEST_F(UploadcompTest, ValidateRequiresTheComponentAndUsableHostAuth) {
  struct Case {
    const char* name;
    model::Args args;
    std::optional<model::Auth> auth;
    std::string url;
    const char* error;
  };
  const Case cases[] = {
      {"no component",
       {},
       std::nullopt,
       "https://h",
       "uploadcomp: error: the following arguments are required: --component"},
      {"session without url",
       {{"component", Text("x")}},
       model::Auth{model::kAuthSession, model::SessionAuth{"t"}},
       "",
       "argument --url: expected one argument"},
      {"session without token",
       {{"component", Text("x")}},
       model::Auth{model::kAuthSession, model::SessionAuth{""}},
       "https://h",
       "session token is expected"},
      {"basic without password",
       {{"component", Text("x")}},
       model::Auth{model::kAuthBasic, model::BasicAuth{"u", ""}},
       "https://h",
       "Out-of-band mode requires credentials."},
      {"unknown option",
       {{"component", Text("x")}, {"bogus", Flag()}},
       std::nullopt,
       "https://h",
       "uploadcomp: error: The option bogus is not available for uploadcomp"},
      {"url only passes", {{"component", Text("x")}}, std::nullopt, "https://h", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::CommandContext context;
    context.Command = std::make_shared<model::Command>();
    context.Command->args = c.args;
    context.Host = std::make_shared<model::Host>();
    context.Host->URL = c.url;
    context.Host->auth = c.auth;
    auto status = UploadcompCommand().Validate(context);
    EXPECT_EQ(status.ok() ? std::string() : status.error().text(), c.error);
  }
}

}  // namespace
}  // namespace morvarest::commands::uploadcomp

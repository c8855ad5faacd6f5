#include "redfishlib/internal/commands/downloadcomp/downloadcomp.hpp"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include <filesystem>

#include "support/core_support.hpp"
#include "support/firmware_command_fixture.hpp"

namespace morvarest::testing {
namespace {

using commands::downloadcomp::DownloadCompCommand;

class DownloadcompTest : public FirmwareCommandTest {
 protected:
  // Stores a file in the controller's repository the way a push upload does.
  void upload(const std::string& filename, const std::string& content) {
    const std::string boundary = "test-boundary-7d2";
    std::string body =
        "--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"parameters\"\r\nContent-Type: application/json\r\n\r\n"
        "{\"UpdateRepository\":true,\"UpdateTarget\":false}\r\n--" +
        boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
        "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary +
        "--\r\n";
    restclient::RequestContext post;
    post.RedfishUrl = "/redfish/v1/UpdateService/upload/";
    post.RequestData = restclient::NewRequestData(sessionHost());
    post.ContextLogger = log.logger;
    auto answer = post.DoPostMultipart(restclient::Context::Background(), body,
                                       "multipart/form-data; boundary=" + boundary);
    ASSERT_TRUE(answer.Err.ok()) << answer.Response.RawBody;
  }
  CommandRun download(const std::string& component, const std::string& outdir) {
    model::Args a{{"component", Text(component)}};
    if (!outdir.empty()) a["outdir"] = Text(outdir);
    return run(command, "downloadcomp", std::move(a));
  }
  DownloadCompCommand command;
  ScratchDir scratch;
};

TEST(DownloadcompPathTest, RepositoryPaths) {
  using commands::downloadcomp::repositoryPath;
  EXPECT_EQ(repositoryPath("comp.exe"), "/fwrepo/comp.exe");
  EXPECT_EQ(repositoryPath("fwrepo/comp.exe"), "/fwrepo/comp.exe");
  EXPECT_EQ(repositoryPath("/fwrepo/comp.exe"), "/fwrepo/comp.exe");
  EXPECT_EQ(repositoryPath("sub/comp.exe"), "/fwrepo/sub/comp.exe");
  EXPECT_EQ(repositoryPath("myfwrepo.bin"), "/myfwrepo.bin");
}

TEST_F(DownloadcompTest, DownloadsIntoTheFolderAndReplacesAnOldFile) {
  upload("comp.exe", std::string(70000, 'x') + "end");
  WriteText(scratch.path() / "comp.exe", "old content that is longer than nothing");
  CommandRun done = download("/fwrepo/comp.exe", scratch.str());
  ASSERT_EQ(done.code, 0) << done.reason();
  EXPECT_EQ(ReadText(scratch.path() / "comp.exe"), std::string(70000, 'x') + "end");
  EXPECT_TRUE(RE2::FullMatch(
      done.progress,
      "Downloading component, this may take a while...\n\\[200\\] The operation completed "
      "successfully.\nDownload complete\n00 hour\\(s\\) 00 minute\\(s\\) \\d\\d second\\(s\\)\n"))
      << done.progress;
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / ".write_test"));

  ScopedCwd cwd(scratch.path());
  std::filesystem::remove(scratch.path() / "comp.exe");
  EXPECT_EQ(download("comp.exe", "").code, 0);
  EXPECT_TRUE(std::filesystem::exists(scratch.path() / "comp.exe"));
}

TEST_F(DownloadcompTest, RefusalsNameTheirCause) {
  std::filesystem::create_directory(scratch.path() / "taken.bin");
  struct Case {
    const char* name;
    std::string component;
    std::string outdir;
    int code;
    std::string reason;
  } cases[] = {
      {"missing folder", "comp.exe", (scratch.path() / "nope").string(), 7,
       "Invalid output file location."},
      {"destination is a folder", "taken.bin", scratch.str(), 7,
       "Existing File cannot be overwritten."},
      {"not in the repository", "missing.bin", scratch.str(), 6,
       "downloading of component /fwrepo/missing.bin failed, please check the component name and check if the "
       "component exists in the repository"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRun refused = download(c.component, c.outdir);
    EXPECT_EQ(refused.code, c.code);
    EXPECT_EQ(refused.reason(), c.reason);
    EXPECT_EQ(refused.progress, "Downloading component, this may take a while...\n");
  }
  EXPECT_EQ(sim->countRequests("GET", "/fwrepo/missing.bin"), 1u);
  EXPECT_EQ(sim->requests().size(), 2u);  // the login and the one missing file

  sim->failWith("GET", "/fwrepo/*", 500);
  CommandRun failed = download("other.bin", scratch.str());
  EXPECT_EQ(failed.code, 255);
  EXPECT_EQ(failed.reason(), "download failed: request failed with status: 500");
}

TEST_F(DownloadcompTest, AFailedTransferLeavesAnExistingFileAsItWas) {
  WriteText(scratch.path() / "keep.bin", "precious");
  CommandRun missing = download("keep.bin", scratch.str());
  EXPECT_EQ(missing.code, 6);
  EXPECT_EQ(ReadText(scratch.path() / "keep.bin"), "precious");
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(DownloadcompTest, ValidationAndGeneration) {
  CommandRun none = run(command, "downloadcomp", {});
  EXPECT_EQ(none.code, 3);
  EXPECT_EQ(none.reason(), "the following arguments are required: path");
  EXPECT_EQ(none.progress, "");
  info->Gen = 4;
  CommandRun old = download("comp.exe", scratch.str());
  EXPECT_EQ(old.code, 54);
  EXPECT_EQ(old.printed, "Morva Repository commands are only available on Morva 5 and above.\n");
  EXPECT_EQ(old.progress, "Downloading component, this may take a while...\n");
}

}  // namespace
}  // namespace morvarest::testing

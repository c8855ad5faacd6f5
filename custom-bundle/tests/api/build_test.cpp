/*
 * Drives the custom build route over HTTP with a fake builder in place of the real one, and checks
 * the two path helpers directly. The Build fixture points the handlers at a temporary depot and
 * output folder; its builder records the options it gets, can be held or made to fail, and
 * otherwise writes an ISO and a ZIP. Tests post a JSON body, then compare the reply with the
 * recorded options and the files on disk. The builder runs on server threads, so the recorded
 * state is shared under one mutex with a condition variable.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "api/handlers_fixture.hpp"
#include "common/crypto.hpp"
#include "exitcode/exitcode.hpp"

namespace {

using pendrall::handlers::buildOutputFilename;
using pendrall::handlers::safeJoinOutputPath;
using pendrall::testing::fileText;

// The size starts at -1 so that an unset field cannot pass for the 0 expected of the tiny ZIP.
struct Artifact {
  std::string format, mountLocation, fileName, sha256Checksum;
  int64_t sizeInMb = -1;
};
OSTREL_JSON_FIELDS(Artifact, field("format", &Artifact::format),
                   field("mountLocation", &Artifact::mountLocation),
                   field("fileName", &Artifact::fileName),
                   field("sha256Checksum", &Artifact::sha256Checksum),
                   field("sizeInMb", &Artifact::sizeInMb))
// One byte short of 10 MiB.
std::string isoContent() {
  std::string content;
  // 10485759 bytes is 9 whole MiB and a remainder, so the expected size of 9 shows that sizes are
  // rounded down.
  content.resize((size_t{10} << 20) - 1, 'i');
  return content;
}

struct BuildReply {
  std::vector<Artifact> artifacts;
};
OSTREL_JSON_FIELDS(BuildReply, field("artifacts", &BuildReply::artifacts))

TEST(BuildOutputFilename, ReplacesUnsafeRunsAndFallsBack) {
  struct Case {
    const char* name;
    const char* extension;
    const char* expected;
  };
  // A run of unsafe characters becomes one hyphen and hyphens at the ends are dropped: " (" gives
  // "-" while ")!" at the end gives nothing. Dots, underscores and inner hyphens stay. A name with
  // nothing left falls back to "custom-tresk", and the two bytes of the accented letter form a
  // single run.
  for (const Case& c :
       {Case{"My Bundle (2026)!", ".iso", "My-Bundle-2026-ID.iso"},
        Case{"!!!", ".zip", "custom-tresk-ID.zip"}, Case{"", ".iso", "custom-tresk-ID.iso"},
        Case{"a.b_c-d", ".iso", "a.b_c-d-ID.iso"}, Case{"--x/../y--", ".zip", "x-..-y-ID.zip"},
        Case{"h\xC3\xA9llo", ".iso", "h-llo-ID.iso"}}) {
    EXPECT_EQ(buildOutputFilename(c.name, "ID", c.extension), c.expected) << c.name;
  }
}

// The check works on the normalised path, not on the mere presence of "..": "x/../../a.iso" first
// cancels x and then climbs one level above the base. The trailing slash on the first base must
// not lead to a double slash in the result.
TEST(SafeJoinOutputPath, KeepsFilesInsideTheBase) {
  common::testing::TempFolder folder("pendrall-join");
  auto inside = safeJoinOutputPath(folder.str() + "/out/", "a.iso");
  ASSERT_TRUE(inside.ok());
  EXPECT_EQ(*inside, folder.str() + "/out/a.iso");
  for (const char* name : {"../a.iso", "..", "x/../../a.iso"}) {
    auto escaped = safeJoinOutputPath(folder.str() + "/out", name);
    ASSERT_FALSE(escaped.ok()) << name;
    EXPECT_EQ(escaped.error().text(),
              std::string("resolved path escapes output storage directory: ") + name);
  }
  // A relative base is resolved against the current directory, so the result is absolute.
  auto relative = safeJoinOutputPath("out", "b.zip");
  ASSERT_TRUE(relative.ok());
  EXPECT_EQ(*relative, (std::filesystem::current_path() / "out/b.zip").string());
}

// Two build slots are configured, which is what the concurrency test fills. Tests change `hold`
// under the mutex; `failure` is set between requests, when no builder is running.
class Build : public pendrall::testing::HandlersFixture {
 protected:
  void SetUp() override {
    HandlersFixture::SetUp();
    output = folder.file("output");
    handlers->setOutputStoragePath(output);
    depot = folder.file("depot");
    // The base folders must exist, because a missing one is refused before the builder is called.
    for (const char* base : {"base", "b"}) std::filesystem::create_directories(depot + "/" + base);
    handlers->setDepotPath(depot);
    handlers->setBuildSlots(std::make_shared<pendrall::handlers::BuildSlots>(2));
    handlers->setCreateCustom(
        [this](pendrall::createcustom::CustomOptions options) -> common::Status {
          // The lock covers the recording and the file writing, but the wait below releases it, so
          // a second build can enter while the first is held.
          std::unique_lock<std::mutex> lock(mutex);
          seen.push_back(options);
          ++running;
          // Wakes a test that is waiting for `running` to reach a given count; it has to come
          // before the wait, or a held build would never be noticed.
          changed.notify_all();
          changed.wait(lock, [this] { return !hold; });
          --running;
          // Sampled during the call, since the staging folder is expected to be gone once the
          // reply arrives.
          stagingExisted = std::filesystem::is_directory(options.outputlocation);
          // Returns before anything is written, so a failed build leaves no artifacts behind.
          if (failure) return *failure;
          std::ofstream(options.artifactPath) << isoContent();
          std::ofstream(options.additionalArtifacts.at(0).ArtifactPath) << "zip";
          return {};
        });
    // Started last, so that no request can meet handlers without their depot, slots or builder.
    startServer();
  }
  // A base location "/name" in the body stands for the depot's folder of that name.
  httplib::Result build(std::string body) {
    // The search needs the exact text with no space after the colon. The depot is inserted just
    // before the slash, so "/b" becomes the depot path followed by "/b". A body with no such
    // value, such as malformed JSON or a blank location, is sent unchanged.
    const std::string key = R"("baseBundleTreskLocation":")";
    if (size_t at = body.find(key + "/"); at != std::string::npos) {
      body.insert(at + key.size(), depot);
    }
    return call("POST", "/internal/v1/custom-tresk/build", body, "application/json");
  }

  std::string output;
  std::string depot;
  std::mutex mutex;
  std::condition_variable changed;
  // Options in the order the builder was entered; its size therefore also counts the builds that
  // got past validation and the slots.
  std::vector<pendrall::createcustom::CustomOptions> seen;
  int running = 0;
  bool hold = false;
  bool stagingExisted = false;
  // When set, each later call of the fixture's builder returns this error until it is changed.
  std::optional<common::Error> failure;
};

TEST_F(Build, RunsTheBuilderAndDescribesBothArtifacts) {
  // The body also carries an unknown field, "extra", which must not cause a refusal.
  auto reply = build(
      R"({"serverGeneration":"Gen 12 / any","baseBundleTreskLocation":"/base","name":"My Bundle (2026)!",
      "description":"d","version":"2.0","baselineComponents":["a.exe","b.rpm"],
      "componentPackages":["c.rpm","a.exe"],"bootable":true,"extra":1})");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200) << reply->body;
  auto parsed = common::json::decode<BuildReply>(reply->body);
  ASSERT_TRUE(parsed.ok()) << reply->body;
  ASSERT_EQ(parsed->artifacts.size(), 2u);
  const Artifact& iso = parsed->artifacts[0];
  const Artifact& zip = parsed->artifacts[1];
  EXPECT_EQ(iso.format, "ISO");
  EXPECT_EQ(zip.format, "ZIP");
  ASSERT_EQ(iso.fileName.rfind("My-Bundle-2026-", 0), 0u) << iso.fileName;
  // "My-Bundle-2026-" is 15 characters long and the id takes the next 36. Rebuilding the full name
  // below proves that nothing else follows the id, and that the ZIP shares it.
  std::string id = iso.fileName.substr(15, 36);
  EXPECT_EQ(iso.fileName, "My-Bundle-2026-" + id + ".iso");
  EXPECT_EQ(zip.fileName, "My-Bundle-2026-" + id + ".zip");
  EXPECT_EQ(iso.mountLocation, output + "/" + iso.fileName);
  EXPECT_EQ(zip.mountLocation, output + "/" + zip.fileName);
  EXPECT_EQ(iso.sizeInMb, 9);
  EXPECT_EQ(zip.sizeInMb, 0);
  EXPECT_EQ(iso.sha256Checksum, common::sha256Hex(isoContent()));
  EXPECT_EQ(zip.sha256Checksum, common::sha256Hex("zip"));

  ASSERT_EQ(seen.size(), 1u);
  const pendrall::createcustom::CustomOptions& options = seen[0];
  // The builder receives the resolved path, which can differ from the one sent if the temporary
  // folder is itself reached through a link.
  EXPECT_EQ(options.tresklocation, std::filesystem::canonical(depot + "/base").string());
  EXPECT_EQ(options.outputfilename, iso.fileName);
  EXPECT_EQ(options.artifactPath, iso.mountLocation);
  ASSERT_EQ(options.additionalArtifacts.size(), 1u);
  EXPECT_EQ(options.additionalArtifacts[0].OutputFilename, zip.fileName);
  EXPECT_EQ(options.additionalArtifacts[0].ArtifactPath, zip.mountLocation);
  EXPECT_EQ(options.name, "My Bundle (2026)!");
  EXPECT_EQ(options.description, "d");
  EXPECT_EQ(options.version, "2.0");
  EXPECT_TRUE(options.bootable);
  // Baseline components come first, then the component packages, with duplicates kept: "a.exe" was
  // named in both lists and appears twice.
  EXPECT_EQ(options.componentlist, (std::vector<std::string>{"a.exe", "b.rpm", "c.rpm", "a.exe"}));
  // The stored packages folder and its metadata are handed on because componentPackages was not
  // empty; a request with baseline components alone gets neither.
  EXPECT_EQ(options.extraComponentLocations, std::vector<std::string>{bundle.packages});
  EXPECT_EQ(options.componentPackagesMetadataPath, bundle.manifest + "/metadata.json");
  EXPECT_EQ(options.solverPort, 0);
  EXPECT_TRUE(options.bundlename.empty());
  EXPECT_TRUE(stagingExisted);
  EXPECT_EQ(
      std::filesystem::path(options.outputlocation).filename().string().rfind("cbl-build-", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(options.outputlocation));
}

// The build runs as the service's account: a base that leaves the depot through a link, one
// reached through a link or "..", the depot itself, a folder holding it, or a missing or relative
// one never reaches the builder.
TEST_F(Build, BuildsOnlyFromABaseInsideTheDepotOrNamedAsItIs) {
  std::filesystem::create_directories(folder.file("mine/base"));
  // This link lies inside the depot by name but resolves to a folder outside it.
  std::filesystem::create_symlink(folder.file("mine/base"), depot + "/planted");
  std::filesystem::create_directory_symlink(folder.file("mine"), folder.file("link"));
  std::ofstream(folder.file("mine/file")) << "x";
  // The second entry spells the same folder that is accepted at the end of this test: base and the
  // depot are climbed out of, then mine/base is entered. It is the spelling that gets it refused,
  // not the folder.
  for (const std::string& base :
       {depot + "/planted", depot + "/base/../../mine/base", folder.file("link/base"), depot,
        folder.str(), depot + "/missing", folder.file("mine/file"), std::string("relative/base")}) {
    SCOPED_TRACE(base);
    // Uses call() directly, because build() would put the depot in front of these absolute paths.
    auto reply = call("POST", "/internal/v1/custom-tresk/build",
                      R"({"name":"n","baseBundleTreskLocation":")" + base +
                          R"(","baselineComponents":["a"]})",
                      "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    EXPECT_NE(reply->body.find("QVX-PELLIRA-BRANTIS-0400002"), std::string::npos) << reply->body;
    EXPECT_NE(reply->body.find("baseBundleTreskLocation must be a folder inside the depot"),
              std::string::npos)
        << reply->body;
  }
  EXPECT_TRUE(seen.empty());
  // A bundle kept on a mounted medium, named as it is: the build starts from it.
  const std::string mine = std::filesystem::canonical(folder.file("mine/base")).string();
  // The canonical spelling is sent, since a location outside the depot is accepted only when no
  // link or ".." is involved in naming it.
  auto reply =
      call("POST", "/internal/v1/custom-tresk/build",
           R"({"name":"n","baseBundleTreskLocation":")" + mine + R"(","baselineComponents":["a"]})",
           "application/json");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body;
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tresklocation, mine);
}

TEST_F(Build, RefusesIncompleteRequestsBeforeTakingASlot) {
  // With a single slot, one refusal that kept it would make the valid build at the end answer 503.
  handlers->setBuildSlots(std::make_shared<pendrall::handlers::BuildSlots>(1));
  struct Case {
    std::string body;
    std::string code;
    std::string message;
  };
  // The cases follow the order of the checks: the body must decode, then name, base location and
  // components are looked at. Strings made only of blanks count as missing, and an empty list
  // counts as no components.
  for (const Case& c :
       std::vector<Case>{{"not json", "QVX-PELLIRA-BRANTIS-0400001", "invalid request body"},
                         {R"({"name":5})", "QVX-PELLIRA-BRANTIS-0400001", "invalid request body"},
                         {R"({})", "QVX-PELLIRA-BRANTIS-0400002", "name is required"},
                         {R"({"name":"  ","baselineComponents":["a"]})",
                          "QVX-PELLIRA-BRANTIS-0400002", "name is required"},
                         {R"({"name":"n","baseBundleTreskLocation":" \t"})",
                          "QVX-PELLIRA-BRANTIS-0400002", "baseBundleTreskLocation is required"},
                         {R"({"name":"n","baseBundleTreskLocation":"/b","baselineComponents":[]})",
                          "QVX-PELLIRA-BRANTIS-0400002",
                          "baselineComponents or componentPackages must be non-empty"}}) {
    auto reply = build(c.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400) << c.body;
    // The whole reply is compared, including field order and the closing newline.
    EXPECT_EQ(reply->body, "{\"httpStatusCode\":400,\"errorCode\":\"" + c.code +
                               "\",\"message\":\"" + c.message +
                               "\",\"errorDetails\":[{\"type\":\"qvx.pellira.kvtb.bad_request\","
                               "\"issues\":[]}]}\n")
        << c.body;
  }
  EXPECT_TRUE(seen.empty());
  // Only base components: no package locations are handed on, and the slot was never held.
  auto reply = build(R"({"name":"n","baseBundleTreskLocation":"/b","baselineComponents":["a"]})");
  EXPECT_EQ(reply->status, 200);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].extraComponentLocations.empty());
  EXPECT_TRUE(seen[0].componentPackagesMetadataPath.empty());
}

TEST_F(Build, BuilderFailuresCarryTheirExitCode) {
  const std::string body =
      R"({"name":"n","baseBundleTreskLocation":"/b","componentPackages":["c.rpm"]})";
  struct Case {
    common::Error error;
    std::string message;
  };
  // The exit code is found through wrapping: code 25 inside "outer" is still reported as 25, and
  // the message keeps both texts. An error that carries no code is reported as 1.
  for (const Case& c :
       {Case{pendrall::exitcode::New(24, "xorriso not found under /b"),
             "custom TRESK build failed (exitCode=24): [24] xorriso not found under /b"},
        Case{common::Error::wrap("outer", pendrall::exitcode::New(25, "zip failed")),
             "custom TRESK build failed (exitCode=25): outer: [25] zip failed"},
        Case{common::Error("plain"), "custom TRESK build failed (exitCode=1): plain"}}) {
    // Three failures run against two slots, so a failed build also has to give its slot back.
    failure = c.error;
    auto reply = build(body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(
        reply->body,
        "{\"httpStatusCode\":500,\"errorCode\":\"QVX-PELLIRA-BRANTIS-0500003\",\"message\":\"" +
            c.message +
            "\",\"errorDetails\":[{\"type\":\"qvx.pellira.kvtb.internal_error\","
            "\"issues\":[]}]}\n");
    // The staging folder is removed after a failure just as after a success.
    EXPECT_FALSE(std::filesystem::exists(seen.back().outputlocation));
  }
  // A builder that reports success without writing the artifacts.
  handlers->setCreateCustom(
      [](const pendrall::createcustom::CustomOptions&) { return common::Status{}; });
  // The replacement builder ignores `failure`, so this error comes from opening the absent
  // artifact afterwards.
  auto reply = build(body);
  EXPECT_EQ(reply->status, 500);
  EXPECT_NE(
      reply->body.find("\"message\":\"build succeeded but failed to finalize artifact: open "),
      std::string::npos)
      << reply->body;
}

TEST_F(Build, ABuildBeyondTheSlotsIsRefusedAtOnce) {
  const std::string body =
      R"({"name":"n","baseBundleTreskLocation":"/b","baselineComponents":["a"]})";
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set before either build starts, so that neither can run through and free its slot early.
    hold = true;
  }
  // Each request blocks its caller until the builder is released, so both need their own thread.
  auto first = std::async(std::launch::async, [&] { return build(body)->status; });
  auto second = std::async(std::launch::async, [&] { return build(body)->status; });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waiting for both builders to be inside the callback guarantees that both slots are taken
    // before the third request goes out.
    changed.wait(lock, [this] { return running == 2; });
  }
  // Sent while the others are still held: if the handler queued for a slot instead of refusing,
  // this call would not return.
  auto third = build(body);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 503);
  EXPECT_NE(third->body.find("\"QVX-PELLIRA-BRANTIS-0503001\",\"message\":\"maximum concurrent "
                             "builds reached, try again later\""),
            std::string::npos);
  {
    std::lock_guard<std::mutex> lock(mutex);
    hold = false;
  }
  // Both builders wait on the same condition variable, so both must be woken.
  changed.notify_all();
  EXPECT_EQ(first.get(), 200);
  EXPECT_EQ(second.get(), 200);
  // Shows that finished builds return their slots.
  EXPECT_EQ(build(body)->status, 200);
  // The two held builds and the last one; the refused build never reached the builder.
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace

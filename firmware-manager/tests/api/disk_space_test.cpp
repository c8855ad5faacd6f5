/*
 * Checks the rule that refuses a bundle upload when the depot volume is too small, from the bare
 * decision through the HTTP answer to a query of a real volume. It also checks the step that
 * forwards a configured bundle folder. The upload cases replace the probe with a lambda, so free
 * space is chosen to the byte. A refusal is an optional that holds a value; an upload that may go
 * on gives an empty one.
 */
#include "app/server/api/disk_space.hpp"

#include <gtest/gtest.h>

#include "common/http_router.hpp"
#include "common/json_dom.hpp"

namespace fm::api {
namespace {

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// A workflow record whose probe gives a fixed answer.
WorkflowDeps fixedProbe(const common::Result<std::uint64_t>& answer) {
  // The lambda holds its own copy of the answer, so the probe still works after the caller's
  // Result is gone.
  WorkflowDeps deps;
  deps.DiskSpaceProbe = [answer](const std::string&) { return answer; };
  return deps;
}

TEST(DiskSpace, UploadCheckBoundaries) {
  config::JobsConfig defaults;
  const std::int64_t size = 1000;
  // 1000 bytes need 1000 * 2.5 = 2500 bytes plus a reserve of 2048 MiB.
  const std::uint64_t required = 2500 + 2048ull * 1048576;
  struct Case {
    const char* name;
    std::int64_t size;
    common::Result<std::uint64_t> free;
    double multiplier;
    bool refused;
  };
  // The first two cases pass with 0 bytes free, because a size of -1 or 0 skips the check. A
  // failed probe does not block the upload either.
  const std::vector<Case> cases = {
      {"unknown size", -1, std::uint64_t{0}, 2.5, false},
      {"zero size", 0, std::uint64_t{0}, 2.5, false},
      {"probe failure", size, common::Error("no volume"), 2.5, false},
      {"exactly enough", size, required, 2.5, false},
      {"one byte short", size, required - 1, 2.5, true},
      {"multiplier 0 counts as 2.5", size, required - 1, 0, true},
      {"multiplier 0 counts as 2.5 (enough)", size, required, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WorkflowDeps deps = fixedProbe(c.free);
    config::JobsConfig settings = defaults;
    settings.BundleUploadSpaceMultiplier = c.multiplier;
    EXPECT_EQ(workflows::evaluateDiskSpace(deps, "/depot", c.size, settings).has_value(),
              c.refused);
  }
}

TEST(DiskSpace, RefusalAnswers507WithMegabytesRoundedDown) {
  const WorkflowDeps deps = fixedProbe(std::uint64_t{10 * kGiB});
  config::JobsConfig settings;
  // 4000000000 * 2.5 plus 2048 MiB is 12147483648 bytes, about 11584.7 MB of 1048576 bytes,
  // reported as 11584.
  auto error = workflows::evaluateDiskSpace(deps, "/depot", 4000000000, settings);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->FreeMB, 10240);
  EXPECT_EQ(error->RequiredMB, 11584);
  EXPECT_EQ(error->text(), "insufficient disk space: 10240 MB free, 11584 MB required");

  common::http::Response response;
  // False means the refusal is already written to the response.
  EXPECT_FALSE(checkDiskSpace(response, deps, "/depot", 4000000000));
  EXPECT_EQ(response.status, 507);
  auto doc = common::json::Document::parse(response.body);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->root().at("errorCode").string().value_or(""), "QVX-PELLIRA-BRANTIS-0507001");
  EXPECT_EQ(doc->root().at("message").string().value_or(""),
            "Insufficient disk space on depot volume: 10240 MB free, 11584 MB required");
  EXPECT_EQ(doc->root().at("errorDetails[0].type").string().value_or(""),
            "qvx.ostrel.bundles.insufficient_storage");
}

TEST(DiskSpace, RealProbeReadsTheVolume) {
  auto free = workflows::availableDiskSpace("/");
  ASSERT_TRUE(free.ok()) << free.error().text();
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(workflows::availableDiskSpace("/no/such/folder").ok());
}

TEST(AutoAdd, HandsTheFolderOverOnceAndOnlyWhenSet) {
  WorkflowDeps services;
  std::vector<std::string> forwarded;
  workflows::MountLocationForwarder forward = [&](const std::stop_token&, const std::string& path,
                                                  bool persist) {
    EXPECT_FALSE(persist);
    forwarded.push_back(path);
    return common::Result<std::string>(std::string("job-1"));
  };
  // Neither an empty path nor a null services pointer may lead to a forward.
  workflows::TriggerAutoAddTRESKBaseline({}, &services, forward,
                                         [](const char*) { return std::string(); });
  workflows::TriggerAutoAddTRESKBaseline({}, nullptr, forward,
                                         [](const char*) { return std::string("/bundle"); });
  EXPECT_TRUE(forwarded.empty());
  // The path is given for one variable name only, which pins the name being looked up.
  workflows::TriggerAutoAddTRESKBaseline({}, &services, forward, [](const char* name) {
    return std::string(name) == "AUTO_ADD_TRESK_PATH" ? std::string("/bundle") : std::string();
  });
  EXPECT_EQ(forwarded, std::vector<std::string>{"/bundle"});
}

}  // namespace
}  // namespace fm::api

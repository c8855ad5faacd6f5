// The bundle-details and custom-baseline routes over loopback: good requests, bad JSON, wrong
// types, missing members and refused paths.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "common/json.hpp"
#include <sys/stat.h>
#include "handler/rest_fixture.hpp"
#include "support/log_capture.hpp"

namespace solver::rest {
namespace {

namespace fs = std::filesystem;
using testing::RestServer;

const std::string kBadRequestCode =
    R"("Code":"BadRequest","Message":"The input payload is invalid.")";

std::string detailsBody(const std::string& manifestPath, const std::string& components = "") {
  // The paths go through the JSON encoder, which adds the quotes. An omitted `components` is sent
  // as an empty string, not left out.
  return R"({"ManifestPath": )" + common::json::encode(manifestPath) +
         R"(, "ComponentLocation": )" + common::json::encode(components) +
         R"(, "ComponentDownloadServer": ""})";
}

// The routes with `depot` as the only folder bundle details may be asked about.
AppRouteHandlers inDepot(const solver::testing::TempFolder& depot) {
  // Everything except the depot folders keeps its default value.
  AppRouteHandlers handlers;
  handlers.depotFolders = {depot.str()};
  return handlers;
}

// The manifest folder of a bundle that converts.
fs::path copyBundle(const std::string& into) {
  fs::path target = fs::path(into) / "bundle";
  // The parent `into` has to exist already, and a second copy into the same one would throw on the
  // files that are there.
  fs::copy("tests/data/catalogue/manifest_bundle", target, fs::copy_options::recursive);
  // Clears away a stored result, if there is one, so that the route has to write its own.
  fs::remove(target / "manifest" / "pkg_details.json");
  return target / "manifest";
}

TEST(BundleDetailsRoute, AnswersByWhatTheFolderHolds) {
  solver::testing::LogCapture logs;
  solver::testing::TempFolder temp;
  solver::testing::TempFolder outside;
  RestServer server(inDepot(temp));
  fs::path bundle = copyBundle(temp.str());
  fs::path empty = fs::path(temp.str()) / "empty";
  fs::create_directories(empty);
  fs::path foreign = copyBundle(outside.str());
  // The second bundle needs a parent of its own, because copyBundle() uses the name "bundle" each
  // time.
  fs::create_directories(fs::path(temp.str()) / "kept");
  fs::path kept = copyBundle(temp.str() + "/kept");
  // The link points at the bundle folder outside, so link/manifest is the same folder as `foreign`
  // reached through the depot.
  fs::create_directory_symlink(foreign.parent_path(), fs::path(temp.str()) / "link");
  const std::string components = temp.str() + "/bundle/packages";

  struct Case {
    const char* name;
    std::string body;
    long status;
    // In these answers StatusCode 0 means the file was written, 1 that it was already there, 2
    // that no manifest was available and -1 that the request was refused.
    std::string contains;
  };
  // Order matters at the end of the table. The "relative components" row is refused without
  // writing, so "written" still gets StatusCode 0, and the last row then gets 1 because that file
  // now exists in the same folder. The traversal row would resolve to a good bundle but is
  // answered 404 for its "..". The prefix row adds an x to the depot's name: for a depot /t/a it
  // asks for /t/ax/manifest, which shares the characters but not the folder.
  const Case cases[] = {
      {"not JSON", "{", 400, R"("error":"Invalid JSON","detail":"decode failed: )"},
      {"wrong type", R"({"ManifestPath": 7})", 400, R"("error":"Invalid JSON")"},
      {"no path", R"({"ComponentLocation": "/x"})", 404,
       R"("StatusCode":2,"Status":"manifest not available")"},
      {"relative path", detailsBody("bundle"), 404, R"("StatusCode":2)"},
      {"traversal", detailsBody(temp.str() + "/empty/../bundle"), 404, R"("StatusCode":2)"},
      {"missing", detailsBody(temp.str() + "/none"), 404, R"("StatusCode":2)"},
      {"no manifest file", detailsBody(empty.string()), 404, R"("StatusCode":2)"},
      {"manifest outside the depot", detailsBody(foreign.string()), 400,
       R"({"HttpStatus":400,"StatusCode":-1,"Status":"ManifestPath )" + foreign.string() +
           R"( is outside the depot"})"},
      {"depot prefix of another folder", detailsBody(temp.str() + "x/manifest"), 400,
       R"("StatusCode":-1)"},
      {"link in the depot leading out", detailsBody(temp.str() + "/link/manifest"), 400,
       R"("StatusCode":-1)"},
      // A bundle kept where it lies: its components outside the depot.
      {"components outside the depot", detailsBody(kept.string(), outside.str()), 200,
       R"("HttpStatus":200,"StatusCode":0,)"},
      {"relative components", detailsBody(bundle.string(), "packages"), 400,
       R"("Status":"ComponentLocation packages is not a clean absolute path"})"},
      {"written", detailsBody(bundle.string(), components), 200,
       R"("HttpStatus":200,"StatusCode":0,)"},
      {"file inside the folder", detailsBody((bundle / "manifest.json").string()), 200,
       R"("StatusCode":1,)"},
  };
  for (const Case& c : cases) {
    auto response = server.post("/api/zoltra/bundles/details/calculate", c.body);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_NE(response.body.find(c.contains), std::string::npos) << c.name << ": " << response.body;
  }
  // Nothing was written for a refused request.
  EXPECT_FALSE(fs::exists(foreign / "pkg_details.json"));
  fs::path written = bundle / "pkg_details.json";
  struct stat info {};
  ASSERT_EQ(::stat(written.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: read and write for the owner,
  // read for the group, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  auto text = common::readWholeFile(written);
  ASSERT_TRUE(text.ok());
  // An opening brace, a line break and two spaces show that the file is written indented.
  EXPECT_EQ(text->substr(0, 4), "{\n  ");
  // A default-constructed iterator is the end, so this asserts that the folder is not empty and
  // the loop below has something to look at.
  EXPECT_EQ(fs::directory_iterator(bundle) == fs::directory_iterator(), false);
  for (const auto& entry : fs::directory_iterator(bundle)) {
    EXPECT_EQ(entry.path().extension() == ".tmp", false)
        << entry.path();  // no temporary left behind
  }
}

TEST(BundleDetailsRoute, ExistingFileOrLinkIsNeverRewritten) {
  solver::testing::TempFolder temp;
  RestServer server(inDepot(temp));
  fs::path bundle = copyBundle(temp.str());
  fs::path outside = fs::path(temp.str()) / "outside.json";
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // request is sent.
  std::ofstream(outside) << "keep";
  // The output name is taken by a link. Writing through it would change outside.json, which the
  // last check would show.
  fs::create_symlink(outside, bundle / "pkg_details.json");

  auto response =
      server.post("/api/zoltra/bundles/details/calculate", detailsBody(bundle.string()));
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.body.find(R"("StatusCode":1,"Status":"File is already available")"),
            std::string::npos);
  EXPECT_EQ(*common::readWholeFile(outside), "keep");
}

TEST(BundleDetailsRoute, ConcurrentWritersLeaveOneWholeFile) {
  solver::testing::TempFolder temp;
  RestServer server(inDepot(temp));
  fs::path bundle = copyBundle(temp.str());
  std::atomic<int> created{0};
  std::atomic<int> found{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 6; ++i) {
    // The threads share the server, the path and the counters by reference, so all must be joined
    // before the test reads the counts or leaves the scope.
    writers.emplace_back([&] {
      auto response =
          server.post("/api/zoltra/bundles/details/calculate", detailsBody(bundle.string()));
      EXPECT_EQ(response.status, 200) << response.body;
      // The two codes exclude each other, so a response adds to one counter.
      if (response.body.find(R"("StatusCode":0)") != std::string::npos) ++created;
      if (response.body.find(R"("StatusCode":1)") != std::string::npos) ++found;
    });
  }
  for (auto& writer : writers) writer.join();
  // Of six simultaneous requests one creates the file and the other five find it, whichever thread
  // wins.
  EXPECT_EQ(created.load(), 1);
  EXPECT_EQ(found.load(), 5);
  auto text = common::readWholeFile(bundle / "pkg_details.json");
  ASSERT_TRUE(text.ok());
  // Decoding the whole text shows that the file is complete and not a mix of several writers.
  EXPECT_TRUE(common::json::decode<common::json::RawJson>(*text).ok());
}

TEST(CustomBaselineRoutes, RefuseMalformedRequests) {
  solver::testing::TempFolder temp;
  RestServer server;
  // A well-formed member whose folder is empty. Beside a faulty first member it shows that a good
  // second one does not rescue the request; alone it passes the checks and ends in 404 for the
  // missing files.
  const std::string member =
      R"({"serverGeneration": "Kyr11", "baseBundleTRESKId": "b1", "componentLocation": )" +
      common::json::encode(temp.str()) + "}";
  struct Case {
    const char* name;
    const char* method;
    std::string path;
    std::string body;
    long status;
    std::string contains;
  };
  // The trailing slash belongs to this route; without it the server answers with a redirect.
  const std::string resolve = "/api/zoltra/cbl/components/resolveDependencies/";
  const std::string filters = "/api/zoltra/cbl/server/filters";
  // Malformed input gets 400, while well-formed input naming files that do not exist gets 404. The
  // "only commas" query decodes to ", ,", which leaves no id once blanks are dropped. The ".." id
  // is refused although its location is absolute.
  const Case cases[] = {
      {"query without location", "GET", filters + "?BaseBundleTRESKId=a", "", 400,
       "The input parameter is invalid."},
      {"only commas", "GET", filters + "?BaseBundleTRESKId=%2C%20%2C&ComponentLocation=/x", "", 400,
       "The input parameter is invalid."},
      {"relative location", "GET", filters + "?BaseBundleTRESKId=a&ComponentLocation=x", "", 400,
       kBadRequestCode},
      {"missing bundle", "GET", filters + "?BaseBundleTRESKId=a&ComponentLocation=" + temp.str(),
       "", 404, R"("Code":"ResourceNotFound")"},
      {"apply: not JSON", "POST", filters, "[", 400, kBadRequestCode},
      {"apply: wrong type", "POST", filters, R"({"members": "x"})", 400, kBadRequestCode},
      {"apply: no members", "POST", filters, R"({"members": []})", 400, kBadRequestCode},
      {"apply: traversal id", "POST", filters,
       R"({"members": [{"baseBundleTRESKId": "..", "componentLocation": "/depot"}]})", 400,
       kBadRequestCode},
      {"resolve: not JSON", "POST", resolve, "x", 400, kBadRequestCode},
      {"resolve: no members", "POST", resolve, R"({"componentsSelected": []})", 400,
       kBadRequestCode},
      {"resolve: first lacks location", "POST", resolve,
       R"({"members": [{"serverGeneration": "Kyr11", "baseBundleTRESKId": "b1"}, )" + member + "]}",
       400, kBadRequestCode},
      {"resolve: no generation", "POST", resolve,
       R"({"members": [{"baseBundleTRESKId": "b1", "componentLocation": "/x"}]})", 400,
       kBadRequestCode},
      {"resolve: missing files", "POST", resolve,
       R"({"componentsSelected": ["a.fwpkg"], "members": [)" + member + "]}", 404,
       R"("Code":"ResourceNotFound")"},
  };
  for (const Case& c : cases) {
    // GET rows have an empty body, so send() adds no Content-Type.
    auto response = server.send(c.method, c.path, c.body);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    EXPECT_NE(response.body.find(c.contains), std::string::npos) << c.name << ": " << response.body;
  }
}

TEST(CustomBaselineRoutes, AnswerFromPkgDetails) {
  solver::testing::TempFolder temp;
  RestServer server(inDepot(temp));
  fs::path bundle = copyBundle(temp.str());
  // The file copied below exists only if this call succeeded, hence the ASSERT.
  ASSERT_EQ(
      server.post("/api/zoltra/bundles/details/calculate", detailsBody(bundle.string())).status,
      200);
  fs::path location = fs::path(temp.str()) / "components";
  // The baseline routes look for the file under location, bundle id, "manifest", so the folder b1
  // has to match the id in the requests.
  fs::create_directories(location / "b1" / "manifest");
  fs::copy_file(bundle / "pkg_details.json", location / "b1" / "manifest" / "pkg_details.json");

  // The query decodes to "b1, ", and the blank second entry is ignored instead of making the
  // request invalid.
  auto info =
      server.get("/api/zoltra/cbl/server/filters?BaseBundleTRESKId=b1,%20&ComponentLocation=" +
                 location.string());
  EXPECT_EQ(info.status, 200) << info.body;
  EXPECT_NE(info.body.find(R"({"members":[{"serverGeneration":)"), std::string::npos) << info.body;
  EXPECT_NE(info.body.find(R"("baseBundleTRESKId":"b1")"), std::string::npos) << info.body;

  // The same id and location as in the query above, this time as a JSON member.
  auto applied = server.post("/api/zoltra/cbl/server/filters",
                             R"({"members": [{"baseBundleTRESKId": "b1", "componentLocation": )" +
                                 common::json::encode(location.string()) + "}]}");
  EXPECT_EQ(applied.status, 200) << applied.body;
  EXPECT_NE(applied.body.find(R"("baseBundleTRESKId":"b1")"), std::string::npos) << applied.body;
}

}  // namespace
}  // namespace solver::rest

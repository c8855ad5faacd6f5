#include "internal/createcustom/catalogue.hpp"

#include <httplib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "exitcode/exitcode.hpp"
#include "internal/logging/logging.hpp"

namespace {

namespace cc = pendrall::createcustom;
namespace logging = pendrall::logging;
using common::testing::TempFolder;

// Stands at 2023-11-14T22:13:20Z.
const common::ManualClock kFixedClock(common::ManualClock::Mode::kBlocking,
                                      common::ManualClock::kDefaultStart,
                                      std::chrono::system_clock::from_time_t(1700000000));

std::string readFile(const std::string& path) {
  auto text = common::readWholeFile(path);
  return text.ok() ? *text : "<missing>";
}

std::string product(const std::string& id, const std::string& version,
                    const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out =
      R"({"package":{"id":{"product":")" + id + R"(","version":")" + version + R"("},"files":[)";
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) out += ",";
    out += R"({"name":")" + files[i].first + R"(","version":")" + files[i].second + R"("})";
  }
  return out + "]}}";
}

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::resetForTests();
    ASSERT_TRUE(logging::Init(folder_.file("logs"), false).ok());
    std::filesystem::create_directories(folder_.file("stage/manifest"));
  }
  void TearDown() override { logging::resetForTests(); }

  // The JSON log lines written so far.
  std::string logText() const {
    std::string out;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.file("logs"))) {
      out += readFile(entry.path().string());
    }
    return out;
  }

  cc::CatalogueInputs inputs() const {
    cc::CatalogueInputs in;
    in.TRESKLocation = folder_.file("base");
    in.OutputLocation = folder_.file("stage");
    in.bundleID = "abc123";
    in.componentInfos[in.TRESKLocation] = {
        cc::ComponentInfo{.ID = "p1", .VersionID = "v1", .Filenames = {"nic.exe"}}};
    in.clock = &kFixedClock;
    return in;
  }
  TempFolder folder_;
};

TEST_F(CatalogueTest, ManifestKeepsProductsHoldingASelectedFile) {
  folder_.write("base/manifest/manifest.json",
                R"({"version":5,"ratio":1.50,"note":"<b>&","manifest":[)" +
                    product("p1", "v1", {{"nic.exe", "1.0"}}) + "," +
                    product("p2", "v1", {{"rom.bin", "2.0"}}) + R"(,"junk"]})");
  ASSERT_TRUE(cc::generateManifestFiles(inputs()).ok());
  EXPECT_EQ(readFile(folder_.file("stage/manifest/manifest.json")),
            "{\n"
            "  \"manifest\": [\n"
            "    {\n"
            "      \"package\": {\n"
            "        \"files\": [\n"
            "          {\n"
            "            \"name\": \"nic.exe\",\n"
            "            \"version\": \"1.0\"\n"
            "          }\n"
            "        ],\n"
            "        \"id\": {\n"
            "          \"product\": \"p1\",\n"
            "          \"version\": \"v1\"\n"
            "        }\n"
            "      }\n"
            "    }\n"
            "  ],\n"
            "  \"note\": \"\\u003cb\\u003e\\u0026\",\n"
            "  \"ratio\": 1.5,\n"
            "  \"version\": 5\n"
            "}");
  EXPECT_FALSE(std::filesystem::exists(folder_.file("stage/manifest/metadata.json")));
  EXPECT_NE(logText().find(R"("msg":"source file absent, skipping","file":"metadata.json")"),
            std::string::npos)
      << logText();
}

TEST_F(CatalogueTest, ManifestFailuresGiveCode13) {
  struct Case {
    std::string content;  // empty: a folder in the file's place
    std::string prefix;
  };
  std::string path = folder_.file("base/manifest/manifest.json");
  std::vector<Case> cases = {
      {R"({"manifest":{}})", "[13] no 'manifest' array in " + path},
      {"{broken", "[13] parse manifest.json " + path + ": "},
      {"", "[13] read manifest.json " + path + ": "},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(path);
    if (c.content.empty()) {
      std::filesystem::create_directories(path);
    } else {
      folder_.write("base/manifest/manifest.json", c.content);
    }
    common::Status made = cc::generateManifestFiles(inputs());
    ASSERT_FALSE(made.ok()) << c.prefix;
    EXPECT_EQ(pendrall::exitcode::codeOf(made.error()), 13);
    EXPECT_EQ(made.error().text().rfind(c.prefix, 0), 0u) << made.error().text();
  }
}

TEST_F(CatalogueTest, ManifestWithoutSelectedProductsIsNull) {
  folder_.write("base/manifest/manifest.json",
                R"({"manifest":[)" + product("p2", "v1", {{"rom.bin", "2.0"}}) + "]}");
  ASSERT_TRUE(cc::generateManifestFiles(inputs()).ok());
  EXPECT_EQ(readFile(folder_.file("stage/manifest/manifest.json")), "{\n  \"manifest\": null\n}");
}

TEST_F(CatalogueTest, HotfixProductsMergeByStringVersion) {
  struct Case {
    std::string what;
    std::string baseVersion;
    std::string hotfixVersion;
    std::string hotfixFolder;  // manifest or qx_manifest
    std::vector<std::string> fileOrder;
  };
  std::vector<Case> cases = {
      {"2.10 sorts before 2.9", "2.10", "2.9", "manifest", {"hf-nic.exe", "nic.exe"}},
      {"a tie keeps the base", "2.0", "2.0", "manifest", {"nic.exe", "hf-nic.exe"}},
      {"older catalogue folder", "3.0", "2.0", "qx_manifest", {"nic.exe", "hf-nic.exe"}},
  };
  for (const Case& c : cases) {
    TempFolder hotfix;
    folder_.write("base/manifest/manifest.json",
                  R"({"manifest":[)" + product("p1", "v1", {{"nic.exe", c.baseVersion}}) + "," +
                      product("p0", "v0", {{"tool.exe", "1"}}) + "]}");
    std::string key = c.hotfixFolder == "manifest" ? "manifest" : "qx_manifest";
    hotfix.write(c.hotfixFolder + "/manifest.json",
                 R"({")" + key + R"(":[)" + product("p1", "v1", {{"hf-nic.exe", c.hotfixVersion}}) +
                     "," + product("p9", "v9", {{"other.exe", "1"}}) + "]}");
    cc::CatalogueInputs in = inputs();
    in.componentInfos[in.TRESKLocation].push_back(
        cc::ComponentInfo{.ID = "p0", .VersionID = "v0", .Filenames = {"tool.exe"}});
    in.HotfixLocations = {hotfix.str()};
    in.hfbLocations = {hotfix.str()};
    in.componentInfos[hotfix.str()] = {
        cc::ComponentInfo{.ID = "p1", .VersionID = "v1", .Filenames = {"hf-nic.exe"}}};
    ASSERT_TRUE(cc::generateManifestFiles(in).ok()) << c.what;
    auto out =
        common::json::Document::parse(readFile(folder_.file("stage/manifest/manifest.json")));
    ASSERT_TRUE(out.ok()) << c.what;
    auto list = out->root().member("manifest");
    ASSERT_EQ(list.size(), 2u) << common::json::encode(list);  // p0 first, the merged p1 next
    EXPECT_EQ(list.element(0).at("package.id.product").string(), "p0") << c.what;
    std::vector<std::string> files;
    auto merged = list.element(1).at("package.files");
    for (size_t i = 0; i < merged.size(); ++i) {
      files.emplace_back(merged.element(i).member("name").string().value_or(""));
    }
    EXPECT_EQ(files, c.fileOrder) << c.what << common::json::encode(list);
  }
}

TEST_F(CatalogueTest, UnusableHotfixBundlesAreSkippedAndLeaveNoTempFolder) {
  folder_.write("base/manifest/manifest.json",
                R"({"manifest":[)" + product("p1", "v1", {{"nic.exe", "1"}}) + "]}");
  auto tempFolders = [] {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
      if (entry.path().filename().string().rfind("hfmanifest-", 0) == 0) ++count;
    }
    return count;
  };
  size_t before = tempFolders();
  folder_.write("empty/manifest/other.txt", "");
  folder_.write("brokenxml/manifest/meta.xml", "<not closed");
  folder_.write("badjson/manifest/manifest.json", "{");
  folder_.write("badjson/manifest/meta.xml", "<not closed");
  cc::CatalogueInputs in = inputs();
  in.hfbLocations = {folder_.file("empty"), folder_.file("brokenxml"), folder_.file("badjson")};
  in.HotfixLocations = in.hfbLocations;
  in.hflLocations = {folder_.file("plain")};
  ASSERT_TRUE(cc::generateManifestFiles(in).ok());
  std::string log = logText();
  EXPECT_NE(log.find(R"("msg":"HFB has no manifest.json or meta.xml, skipping","loc":")" +
                     folder_.file("empty") + "\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("msg":"metatomanifest.Convert failed for HFB","loc":")" +
                     folder_.file("brokenxml") + "\""),
            std::string::npos);
  EXPECT_EQ(log.find(folder_.file("badjson")), std::string::npos);
  EXPECT_NE(log.find("HFL manifest.json merge deferred to P4"), std::string::npos);
  EXPECT_EQ(tempFolders(), before);
  EXPECT_NE(readFile(folder_.file("stage/manifest/manifest.json")).find("nic.exe"),
            std::string::npos);
}

TEST_F(CatalogueTest, MetadataKeepsSelectedVersionsAndNamesTheCustomBundle) {
  folder_.write("base/manifest/metadata.json", R"({
    "SchemaVersion": "1.0",
    "Components": [
      {"ProductId": "p1", "Extra": 1, "Versions": [
        {"VersionId": "v1", "Package": {"Files": [{"Name": "nic.exe"}]}},
        {"VersionId": "v0", "Package": {"Files": [{"Name": "old.exe"}]}}]},
      {"ProductId": "p2", "Versions": [{"VersionId": "v1", "Package": {"Files": [{"Name": "rom.bin"}]}}]},
      "junk"],
    "Bundles": [
      {"Name": [{"Lang": "en", "Value": "Base"}], "Description": [{"Value": "Base bundle"}],
       "Id": {"Version": "2024.03", "Kind": "spp"}, "ReleaseDate": {"Year": "2024", "Old": "x"}},
      {"Name": [{"Value": "Second"}], "Id": "not an object"}],
    "Prerequisites": [
      {"Id": "kept", "Versions": [{"Package": {"Name": ["x.exe"]}}]},
      {"Id": "dropped", "Versions": [{"Package": {"Name": []}}]}]
  })");
  cc::CatalogueInputs in = inputs();
  in.Name = "Fleet <2024>";
  ASSERT_TRUE(cc::generateManifestFiles(in).ok());
  auto out = common::json::Document::parse(readFile(folder_.file("stage/manifest/metadata.json")));
  ASSERT_TRUE(out.ok());
  auto root = out->root();
  EXPECT_EQ(
      common::json::encode(root.member("Components"), {.indent = {}, .escapeHtml = false}),
      R"([{"ProductId":"p1","Versions":[{"Package":{"Files":[{"Name":"nic.exe"}]},"VersionId":"v1"}]}])");
  EXPECT_EQ(root.at("Bundles[0].Name[0].Value").string(), "Fleet <2024>");
  EXPECT_EQ(root.at("Bundles[0].Name[0].Lang").string(), "en");
  EXPECT_EQ(root.at("Bundles[0].Description[0].Value").string(), "Fleet <2024>");
  EXPECT_EQ(root.at("Bundles[0].Id.Version").string(), "abc123");
  EXPECT_EQ(root.at("Bundles[0].Id.Kind").string(), "spp");
  EXPECT_EQ(root.at("Bundles[0].Id.Custom").boolean(), true);
  EXPECT_EQ(common::json::encode(root.at("Bundles[1].Id"), {.indent = {}, .escapeHtml = false}),
            R"({"Custom":true,"Version":"abc123"})");
  std::time_t stamp = 1700000000;
  std::tm local{};
  ::localtime_r(&stamp, &local);
  char expected[160];
  std::snprintf(
      expected, sizeof expected,
      R"({"Day":"%02d","Hours":"%02d","Minutes":"%02d","Month":"%02d","Seconds":"%02d","Year":"%04d"})",
      local.tm_mday, local.tm_hour, local.tm_min, local.tm_mon + 1, local.tm_sec,
      local.tm_year + 1900);
  EXPECT_EQ(common::json::encode(root.at("Bundles[0].ReleaseDate"),
                                 {.indent = {}, .escapeHtml = false, .sortKeys = true}),
            expected);
  EXPECT_EQ(root.at("Prerequisites").size(), 1u);
  EXPECT_EQ(root.at("Prerequisites[0].Id").string(), "kept");
  std::string text = readFile(folder_.file("stage/manifest/metadata.json"));
  EXPECT_NE(text.find("Fleet \\u003c2024\\u003e"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST_F(CatalogueTest, MetadataEdgeValues) {
  // Nothing selected: Components null; every prerequisite dropped: [].
  folder_.write(
      "base/manifest/metadata.json",
      R"({"Components":[],"Bundles":[],"Prerequisites":[{"Versions":[{"Package":{"Name":[]}}]}]})");
  ASSERT_TRUE(cc::generateManifestFiles(inputs()).ok());
  EXPECT_EQ(readFile(folder_.file("stage/manifest/metadata.json")),
            "{\n  \"Bundles\": [],\n  \"Components\": null,\n  \"Prerequisites\": []\n}");
  EXPECT_NE(logText().find(R"("msg":"source file absent, skipping","file":"manifest.json")"),
            std::string::npos);

  folder_.write("base/manifest/metadata.json", R"({"Components":{}})");
  common::Status made = cc::generateManifestFiles(inputs());
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().text(),
            "[21] no 'Components' array in " + folder_.file("base/manifest/metadata.json"));
}

TEST_F(CatalogueTest, SelectedComponentPackagesMergeIntoMetadata) {
  folder_.write("base/manifest/metadata.json", R"({
    "Components": [{"ProductId": "p1", "Versions": [
        {"VersionId": "v1", "Package": {"Files": [{"Name": "nic.exe"}]}},
        {"VersionId": "v0", "Package": {"Files": [{"Name": "old.exe"}]}}]}],
    "Bundles": [{"BundleXML": "bundle.xml", "Keep": "me", "Contents": [
        {"Name": "old.exe", "ProductId": "p1", "VersionId": "v0"},
        {"Name": "nic.exe", "ProductId": "p1", "VersionId": "v1"}]}]
  })");
  std::string store = folder_.write("store/metadata.json", R"({
    "SchemaVersion": "1.0",
    "Bundles": [{"BundleXML": "bundle.xml",
                 "Contents": [{"Name": "pkg.fwpkg", "ProductId": "p5", "VersionId": "v5"}]}],
    "Components": [{"ProductId": "p5", "Versions": [
        {"VersionId": "v5", "Package": {"Files": [{"Name": "pkg.fwpkg"}]}}]}]
  })");
  cc::CatalogueInputs in = inputs();
  in.ComponentPackagesMetadata = store;
  in.extraLocations = {folder_.file("store/packages")};
  in.selectedFiles[folder_.file("store/packages")] = {"pkg.fwpkg", "missing.rpm", "pkg.fwpkg"};
  ASSERT_TRUE(cc::generateManifestFiles(in).ok());
  auto out = common::json::Document::parse(readFile(folder_.file("stage/manifest/metadata.json")));
  ASSERT_TRUE(out.ok());
  auto root = out->root();
  std::vector<std::string> contents;
  for (size_t i = 0; i < root.at("Bundles[0].Contents").size(); ++i) {
    contents.emplace_back(*root.at("Bundles[0].Contents").element(i).member("Name").string());
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"nic.exe", "pkg.fwpkg"}));
  ASSERT_EQ(root.member("Components").size(), 2u);
  EXPECT_EQ(root.at("Components[0].Versions").size(), 1u);
  EXPECT_EQ(root.at("Components[1].ProductId").string(), "p5");
  EXPECT_EQ(root.at("Bundles[0].Keep").string(), "me");
  EXPECT_TRUE(root.at("Bundles[0].Prerequisites").member("SupportedOperatingSystems").exists());
  EXPECT_NE(logText().find(R"(skipping metadata merge","name":"missing.rpm")"), std::string::npos)
      << logText();

  std::filesystem::remove(store);
  std::filesystem::create_directories(store);
  common::Status made = cc::generateManifestFiles(in);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(
      made.error().text().rfind("[21] read component-packages metadata.json " + store + ": ", 0),
      0u)
      << made.error().text();
}

TEST_F(CatalogueTest, UnwritableCatalogueGivesCode21) {
  folder_.write("base/manifest/metadata.json", R"({"Components":[]})");
  std::filesystem::remove_all(folder_.file("stage/manifest"));
  common::Status made = cc::generateManifestFiles(inputs());
  ASSERT_FALSE(made.ok());
  std::string path = folder_.file("stage/manifest/metadata.json");
  EXPECT_EQ(made.error().text().rfind("[21] write " + path + ": ", 0), 0u) << made.error().text();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(CatalogueTest, PkgDetailsAreAskedOnlyWithASolverPort) {
  std::string stale = folder_.write("stage/manifest/pkg_details.json", "old");
  std::vector<std::string> calls;
  cc::CatalogueInputs in = inputs();
  in.ComponentDownloadServer = "https://downloads.example";
  in.pkgDetails =
      [&](int port, const std::string& manifest, const std::string& components,
          const std::string& server) -> common::Result<pendrall::zoltra::BundleDetailsResponse> {
    calls.push_back(std::to_string(port) + " " + manifest + " " + components + " " + server);
    return pendrall::zoltra::BundleDetailsResponse{};
  };
  ASSERT_TRUE(cc::regeneratePkgDetails(in).ok());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(readFile(stale), "old");

  in.ZoltraPort = 7777;
  ASSERT_TRUE(cc::regeneratePkgDetails(in).ok());
  EXPECT_EQ(calls, std::vector<std::string>{"7777 " + folder_.file("stage/manifest") + " " +
                                            folder_.file("stage/packages") +
                                            " https://downloads.example"});
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_NE(
      logText().find(
          R"("msg":"ZOLTRA did not produce pkg_details.json, continuing without it","path":")" +
          stale + "\""),
      std::string::npos);

  in.pkgDetails =
      [](int, const std::string&, const std::string&,
         const std::string&) -> common::Result<pendrall::zoltra::BundleDetailsResponse> {
    return common::Error("zoltra: returned HTTP 400: bad");
  };
  ASSERT_TRUE(cc::regeneratePkgDetails(in).ok());
  EXPECT_NE(logText().find("ZOLTRA pkg_details.json regeneration failed, continuing without it"),
            std::string::npos);

  // A stale file that cannot be removed stops the build.
  std::filesystem::create_directories(stale + "/inner");
  common::Status stopped = cc::regeneratePkgDetails(in);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().text().rfind("[21] remove stale pkg_details.json " + stale + ": ", 0),
            0u);
}

// A loopback solver answering each attempt from a script of (status, body) replies.
class ScriptedSolver {
 public:
  explicit ScriptedSolver(std::vector<std::pair<int, std::string>> replies)
      : replies_(std::move(replies)) {
    server_.Post("/api/zoltra/bundles/details/calculate",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   bodies_.push_back(request.body);
                   contentTypes_.push_back(request.get_header_value("Content-Type"));
                   auto [status, body] = replies_[std::min(bodies_.size(), replies_.size()) - 1];
                   response.status = status;
                   response.set_content(body, "application/json");
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ScriptedSolver() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  const std::vector<std::string>& bodies() const { return bodies_; }
  const std::vector<std::string>& contentTypes() const { return contentTypes_; }

 private:
  std::vector<std::pair<int, std::string>> replies_;
  std::vector<std::string> bodies_;
  std::vector<std::string> contentTypes_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(CatalogueTest, SolverClientRetriesServerErrorsOnly) {
  struct Case {
    std::string what;
    std::vector<std::pair<int, std::string>> replies;
    size_t attempts;
    std::string error;  // empty: success
  };
  std::vector<Case> cases = {
      {"503 three times", {{503, "busy"}}, 3, "zoltra: returned HTTP 503: busy"},
      {"400 is final", {{400, "bad"}}, 1, "zoltra: returned HTTP 400: bad"},
      {"500 then success",
       {{500, "x"}, {200, R"({"HttpStatus":200,"StatusCode":0,"Status":"ok"})"}},
       2,
       ""},
      {"negative status code",
       {{200, R"({"StatusCode":-2,"Status":"no manifest"})"}},
       1,
       "zoltra: bundle details calculation failed (StatusCode=-2): no manifest"},
  };
  for (const Case& c : cases) {
    ScriptedSolver solver(c.replies);
    common::ManualClock clock(common::ManualClock::Mode::kAdvanceOnSleep);
    auto answered = cc::callPkgDetails(solver.port(), "/stage/manifest", "/stage/packages",
                                       "https://dl", clock);
    EXPECT_EQ(solver.bodies().size(), c.attempts) << c.what;
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>(
                                  c.attempts - 1, std::chrono::milliseconds(2000)))
        << c.what;
    if (c.error.empty()) {
      ASSERT_TRUE(answered.ok()) << c.what << ": " << answered.error().text();
      EXPECT_EQ(answered->Status, "ok");
    } else {
      ASSERT_FALSE(answered.ok()) << c.what;
      EXPECT_EQ(answered.error().text(), c.error) << c.what;
    }
    ASSERT_FALSE(solver.bodies().empty());
    EXPECT_EQ(
        solver.bodies()[0],
        R"({"ManifestPath":"/stage/manifest","ComponentLocation":"/stage/packages","ComponentDownloadServer":"https://dl"})");
    EXPECT_EQ(solver.contentTypes()[0], "application/json");
  }
  EXPECT_NE(
      logText().find(R"("msg":"bundle details attempt failed","pkg":"zoltra-client","attempt":3)"),
      std::string::npos)
      << logText();
}

}  // namespace

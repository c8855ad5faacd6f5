// Bundle requests handed to the bundle manager: uploads stored in the depot and handed over by
// path, bundle folders handed over by location, listing and deletion relayed; the bundle manager
// is a scripted peer here.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/server/api/baseline_forward.hpp"
#include "app/server/api/routes.hpp"
#include "app/server/clients/zoltra_client.hpp"
#include "app/server/database/activity_repository.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/json_dom.hpp"
#include "support/database_fixture.hpp"
#include "support/scripted_peer.hpp"

namespace fm::api {
namespace {

namespace fs = std::filesystem;
using fm::testing::ScriptedAnswer;
using fm::testing::ScriptedPeer;

constexpr const char* kBundles = "/v1/firmware-bundles";

// Each test gets a depot folder, a scripted bundle manager that accepts with job-1 unless told
// otherwise, and a credential of its own. The forwarder is called directly on hand-made requests,
// except in the two tests that put it behind a real listener.
class BaselineForwardTest : public fm::testing::DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    activities_ = database::NewActivityRepository(*db_);
    auto catalogues = localization::Load(false);
    ASSERT_TRUE(catalogues.ok());
    localization_ = std::make_unique<localization::Service>(std::move(*catalogues));
    services_.Activities = activities_.get();
    services_.Localization = localization_.get();
    depot_ = dir_.path() / "depot";
    fs::create_directories(depot_);
    // Only the depot folder itself is made here; the "tresk" folder below it appears with the
    // first stored upload.
    services_.DepotPath = depot_.string();
    peer_.script(kBundles, {{202, R"({"jobId":"job-1"})"}});
    // The credential is created as a file in the temporary folder. Tests compare its secret with
    // the header the peer received.
    auto credential = common::ServiceCredential::create(dir_.path() / "service.credential");
    ASSERT_TRUE(credential.ok()) << credential.error().text();
    credential_ = std::make_shared<const common::ServiceCredential>(std::move(*credential));
  }

  // An empty url means the scripted peer. Its address gets a trailing slash on purpose: requests
  // must still arrive under kBundles, so the slash must not be doubled when the path is joined.
  // The forwarder keeps a pointer to services_, which therefore has to outlive it.
  BaselineForwarder forwarder(std::string url = {}) {
    BaselineForwardSettings settings;
    settings.serviceURL = url.empty() ? peer_.url() + "/" : url;
    settings.exchangeTimeout = std::chrono::seconds(5);
    settings.credential = credential_;
    return BaselineForwarder(&services_, settings);
  }

  // The parts are put into the request already split, so the boundary in the default header only
  // has to be present; nothing is parsed with it. The request id is set as a request value, where
  // the forwarder picks it up to send it on as X-Request-Id.
  common::http::Response upload(std::vector<common::http::FormPart> parts,
                                std::string contentType = "multipart/form-data; boundary=xyz") {
    common::http::Request request;
    request.method = "POST";
    request.path = "/brantis/v1/firmware-bundles";
    request.headers.set("Content-Type", contentType);
    request.parts = std::move(parts);
    request.setValue(kRequestIDKey, "req-7");
    common::http::Response response;
    forwarder().forwardUploadToBaseline(request, response);
    return response;
  }

  // Uses the same entry point as upload(); the JSON content type is what leads the request down
  // the mount road.
  common::http::Response mount(const std::string& body) {
    common::http::Request request;
    request.method = "POST";
    request.headers.set("Content-Type", "application/json");
    request.body = body;
    common::http::Response response;
    forwarder().forwardUploadToBaseline(request, response);
    return response;
  }

  // A body that is not JSON, or has no errorCode, gives "". That is why a case expecting success
  // can list "" as its code.
  static std::string errorCode(const common::http::Response& response) {
    auto doc = common::json::Document::parse(response.body);
    return doc.ok() ? std::string(doc->root().at("errorCode").string().value_or("")) : "";
  }
  static std::string message(const common::http::Response& response) {
    auto doc = common::json::Document::parse(response.body);
    return doc.ok() ? std::string(doc->root().at("message").string().value_or("")) : "";
  }
  std::vector<fs::path> stored() const {
    std::vector<fs::path> out;
    // Iterating a folder that does not exist would throw, so a depot without "tresk" counts as
    // empty.
    if (!fs::exists(depot_ / "tresk")) return out;
    for (const auto& entry : fs::directory_iterator(depot_ / "tresk")) out.push_back(entry.path());
    return out;
  }
  std::vector<database::Activity> activityRows() {
    // Reads at most 50 rows, and a failed read looks like an empty table, so tests check the size
    // before they index.
    auto page = activities_->List({}, {}, 50, 0);
    return page.ok() ? page->Items : std::vector<database::Activity>{};
  }

  std::unique_ptr<database::ActivityRepository> activities_;
  std::unique_ptr<localization::Service> localization_;
  Services services_;
  fs::path depot_;
  ScriptedPeer peer_;
  std::shared_ptr<const common::ServiceCredential> credential_;
};

common::http::FormPart part(std::string name, std::string filename, std::string content) {
  return {std::move(name), std::move(filename), "application/octet-stream", std::move(content)};
}

// Each refusal has to come before anything reaches the bundle manager, and must not leave a file
// in the depot either.
TEST_F(BaselineForwardTest, ContentTypeAndFormRefusals) {
  struct Case {
    const char* name;
    std::string contentType;
    std::vector<common::http::FormPart> parts;
    int status;
    std::string code;
    std::string messageText;
  };
  // Another content type is a 415, but a missing one or one without a boundary is a 400. "dir/"
  // has nothing after its last slash and so counts as no name. A .zip name in any letter case
  // needs content that starts like a zip: "P" is too short, "MZxx" differs. The name with a NUL is
  // built with an explicit length of 6, since a plain literal would end at the NUL and lose
  // ".iso".
  const std::vector<Case> cases = {
      {"plain text", "text/plain", {}, 415, "QVX-PELLIRA-BRANTIS-0400015", ""},
      {"no content type", "", {}, 400, "QVX-PELLIRA-BRANTIS-0400001", ""},
      {"no boundary", "multipart/form-data", {}, 400, "QVX-PELLIRA-BRANTIS-0400001", ""},
      {"no file part",
       "multipart/form-data; boundary=b",
       {part("bundle", "b.iso", "x")},
       400,
       "QVX-PELLIRA-BRANTIS-0400002",
       ""},
      {"no file name",
       "multipart/form-data; boundary=b",
       {part("file", "dir/", "x")},
       400,
       "QVX-PELLIRA-BRANTIS-0400002",
       ""},
      {"wrong type",
       "multipart/form-data; boundary=b",
       {part("file", "b.tar", "x")},
       400,
       "QVX-PELLIRA-BRANTIS-0400003",
       ""},
      {"one-byte zip",
       "multipart/form-data; boundary=b",
       {part("file", "b.zip", "P")},
       400,
       "QVX-PELLIRA-BRANTIS-0400003",
       ""},
      {"empty zip",
       "multipart/form-data; boundary=b",
       {part("file", "b.zip", "")},
       400,
       "QVX-PELLIRA-BRANTIS-0400003",
       ""},
      {"not a zip",
       "multipart/form-data; boundary=b",
       {part("file", "b.ZIP", "MZxx")},
       400,
       "QVX-PELLIRA-BRANTIS-0400003",
       ""},
      // The name becomes part of the path baseline is handed.
      {"a NUL in the file name",
       "multipart/form-data; boundary=b",
       {part("file", std::string("b\0.iso", 6), "x")},
       400,
       "QVX-PELLIRA-BRANTIS-0400002",
       "The file name must not contain control characters."},
      {"a line break in the file name",
       "multipart/form-data; boundary=b",
       {part("file", "b\n.iso", "x")},
       400,
       "QVX-PELLIRA-BRANTIS-0400002",
       "The file name must not contain control characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = upload(c.parts, c.contentType);
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_EQ(errorCode(response), c.code);
    // An empty messageText means that the wording is not checked for this case.
    if (!c.messageText.empty()) {
      EXPECT_EQ(message(response), c.messageText);
    }
  }
  // Checked once after the loop, so a file or request left by any of the cases above shows up
  // here.
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(peer_.seen(kBundles).empty());
}

// Follows an accepted upload from the form to the file on disk and to the JSON that the bundle
// manager gets.
TEST_F(BaselineForwardTest, StoredUploadIsHandedOverByPath) {
  struct Case {
    const char* name;
    common::http::FormPart file;
    std::string storedSuffix;
  };
  // Folders are cut off at slashes and backslashes alike, so "C:\x\b.iso" is stored as "b.iso",
  // and the letter case of the name is kept. Three bytes "PK\x03" are enough to pass as a zip. The
  // content of an .iso is not checked, so an empty one is accepted with isoSize 0.
  const std::vector<Case> cases = {
      {"iso below a folder", part("file", "uploads/Bundle.ISO", "ISO-DATA"), "_Bundle.ISO"},
      {"windows path", part("file", "C:\\x\\b.iso", "abc"), "_b.iso"},
      {"three-byte zip", part("file", "b.zip", "PK\x03"), "_b.zip"},
      {"empty iso", part("file", "e.iso", ""), "_e.iso"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The part without a file name is skipped, the first "file" part is taken, and a second one
    // must not replace it.
    auto response =
        upload({part("note", "", "ignored"), c.file, part("file", "second.iso", "never read")});
    ASSERT_EQ(response.status, 202) << response.body;
    EXPECT_EQ(response.headers.value("Location"), "/brantis/v1/jobs/job-1");
    // The body ends in a line break that the peer's answer does not have: it is written anew from
    // the job id, not copied.
    EXPECT_EQ(response.body, "{\"jobId\":\"job-1\"}\n");

    // The peer keeps its requests across the loop, so the last one belongs to this case.
    auto sent = peer_.seen(kBundles).back();
    EXPECT_EQ(sent.headers.value("X-Request-Id"), "req-7");
    EXPECT_EQ(sent.headers.value(common::kServiceCredentialHeader), credential_->secret());
    auto body = common::json::Document::parse(sent.body);
    ASSERT_TRUE(body.ok());
    std::string path(body->root().at("isoPath").string().value_or(""));
    std::string name(body->root().at("filename").string().value_or(""));
    EXPECT_EQ(fs::path(path).filename().string(), name);
    // The stored name is a prefix of 36 characters, an underscore and the cleaned upload name. For
    // "b.iso" that makes 36 + 6 = 42 characters. The prefix keeps two uploads of the same name
    // apart.
    EXPECT_EQ(name.size(), 36 + c.storedSuffix.size());
    EXPECT_EQ(name.substr(36), c.storedSuffix);
    EXPECT_EQ(body->root().at("isoSize").int64().value_or(0),
              static_cast<int64_t>(c.file.content.size()));
    EXPECT_FALSE(body->root().at("bundleType").exists());
    ASSERT_TRUE(fs::exists(path));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner, read
    // for the group and nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Opened as binary and read to the end, so a cut or altered byte is found; the empty iso gives
    // an empty string.
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, c.file.content);
  }
}

// A file is stored before it is handed over, so each way the hand-over can fail has to remove it
// again and leave one activity that names the upload.
TEST_F(BaselineForwardTest, RefusedOrFailedHandOverDeletesTheFile) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    bool down;
    int status;
    std::string code;
    std::string messageText;
  };
  // For 422, 400 and 507 the peer's status and message are kept, but the code is replaced by one
  // of this API. A body that is not JSON is used as the message after trimming: "  no room  "
  // becomes "no room". A 500, a 202 without a jobId and a peer that is down all end as 502, and
  // the text of the 500 is not checked.
  const std::vector<Case> cases = {
      {"capacity",
       {422,
        R"({"error":{"code":"BLM-0422001","message":"bundle: capacity limit reached","type":"VALIDATION_ERROR"}})"},
       false,
       422,
       "QVX-PELLIRA-BRANTIS-0422002",
       "bundle: capacity limit reached"},
      {"invalid",
       {400, R"({"error":{"message":"bad bundle"}})"},
       false,
       400,
       "QVX-PELLIRA-BRANTIS-0400001",
       "bad bundle"},
      {"space", {507, "  no room  "}, false, 507, "QVX-PELLIRA-BRANTIS-0507001", "no room"},
      {"internal",
       {500, R"({"error":{"message":"x"}})"},
       false,
       502,
       "QVX-PELLIRA-BRANTIS-0502001",
       ""},
      {"no job id", {202, "{}"}, false, 502, "QVX-PELLIRA-BRANTIS-0502001", ""},
      {"down", {202, ""}, true, 502, "QVX-PELLIRA-BRANTIS-0502001", ""},
  };
  // The store is kept during the loop, so the count grows by one with each case, from 1 to 6.
  size_t expectedActivities = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer_.script(kBundles, {c.answer});
    // Built by hand because upload() always talks to the scripted peer, while the "down" case
    // needs another address.
    common::http::Request request;
    request.method = "POST";
    request.headers.set("Content-Type", "multipart/form-data; boundary=b");
    request.parts = {part("file", "bundle.iso", "data")};
    common::http::Response response;
    // Nobody listens on the unused port, so the connection itself fails. The empty string leads
    // back to the scripted peer.
    std::string url =
        c.down ? "http://127.0.0.1:" + std::to_string(fm::testing::unusedPort()) : std::string();
    forwarder(url).forwardUploadToBaseline(request, response);
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_EQ(errorCode(response), c.code);
    if (!c.messageText.empty()) {
      EXPECT_EQ(message(response), c.messageText);
    }
    EXPECT_TRUE(stored().empty());
    ++expectedActivities;
    auto rows = activityRows();
    ASSERT_EQ(rows.size(), expectedActivities);
    // Each case writes the same key and resource name, so checking row 0 does not depend on the
    // order of the list.
    EXPECT_EQ(rows[0].ActivityKey.value_or(""), "baseline.upload.failed");
    EXPECT_EQ(rows[0].ResourceName.value_or(""), "bundle.iso");
  }
}

TEST_F(BaselineForwardTest, MountLocationRoad) {
  // The only valid bundle folder is "bundle", since it holds a manifest folder. The others each
  // miss one condition, and the link points at the valid folder so that it can be refused only for
  // being a link.
  fs::path good = dir_.path() / "bundle";
  fs::create_directories(good / "manifest");
  fs::path noManifest = dir_.path() / "bare";
  fs::create_directories(noManifest);
  fs::path file = dir_.path() / "file";
  std::ofstream(file) << "x";
  fs::path link = dir_.path() / "link";
  fs::create_directory_symlink(good, link);

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string code;
  };
  // "link/manifest/.." is refused as a link although it leads back to a valid folder. The NUL and
  // line break are written as JSON escapes and become control characters only after parsing, so
  // the check has to look at the parsed value. The line break at the end must be refused, not
  // trimmed like a blank. The last case shows what is tolerated: a key in other letter case,
  // blanks around the path and a slash at its end.
  const std::vector<Case> cases = {
      {"blank", R"({"mountLocation":"   "})", 400, "QVX-PELLIRA-BRANTIS-0400002"},
      {"relative", R"({"mountLocation":"bundles/current"})", 400, "QVX-PELLIRA-BRANTIS-0400008"},
      {"missing", R"({"mountLocation":")" + (dir_.path() / "none").string() + R"("})", 400,
       "QVX-PELLIRA-BRANTIS-0400003"},
      {"a file", R"({"mountLocation":")" + file.string() + R"("})", 400,
       "QVX-PELLIRA-BRANTIS-0400004"},
      {"no manifest", R"({"mountLocation":")" + noManifest.string() + R"("})", 400,
       "QVX-PELLIRA-BRANTIS-0400005"},
      {"through a link", R"({"mountLocation":")" + (link / "manifest").string() + R"(/.."})", 400,
       "QVX-PELLIRA-BRANTIS-0400006"},
      {"not JSON", "{", 400, "QVX-PELLIRA-BRANTIS-0400001"},
      // A NUL would cut the path short where baseline opens it.
      {"a NUL", R"({"mountLocation":")" + good.string() + R"(\u0000/etc"})", 400,
       "QVX-PELLIRA-BRANTIS-0400009"},
      {"a trailing line break", R"({"mountLocation":")" + good.string() + R"(\n"})", 400,
       "QVX-PELLIRA-BRANTIS-0400009"},
      {"a DEL", R"({"mountLocation":")" + good.string() + "\x7f" + R"("})", 400,
       "QVX-PELLIRA-BRANTIS-0400009"},
      {"good", R"({"MountLocation":" )" + good.string() + R"(/ ","persistMountLocation":true})",
       202, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = mount(c.body);
    EXPECT_EQ(response.status, c.status) << response.body;
    EXPECT_EQ(errorCode(response), c.code);
  }
  // One request for eleven cases: the ten refusals never reached the peer. The path it got has
  // lost its blanks and trailing slash, and the key is in its usual spelling.
  auto sent = peer_.seen(kBundles);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            R"({"mountLocation":")" + good.string() + R"(","persistMountLocation":true})");
  // Refused locations leave no activity here, unlike a failed upload. The accepted one is recorded
  // as in progress and points to the job through which it can be followed.
  auto rows = activityRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ActivityKey.value_or(""), "baseline.mount_upload.in_progress");
  EXPECT_EQ(rows[0].JobURI.value_or(""), "/brantis/v1/jobs/job-1");

  // The location is valid this time, so the refusal comes from the peer and its message has to
  // reach the caller.
  peer_.script(kBundles, {{422, R"({"error":{"message":"full"}})"}});
  auto refused = mount(R"({"mountLocation":")" + good.string() + R"("})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(message(refused), "full");
  EXPECT_EQ(activityRows().size(), 1u);  // a refused mount hand-over leaves no activity
}

// baseline asks the solver for a new bundle's details: a hand-over starts the solver unless it
// answers, without waiting for it.
TEST_F(BaselineForwardTest, AHandOverStartsTheSolverUnlessItAnswers) {
  const fs::path program = dir_.path() / "zoltra-ormund";
  // The script is never run, because process.start is replaced below by a counter.
  std::ofstream(program) << "#!/bin/sh\n";
  fs::create_directories(dir_.path() / "kept" / "manifest");
  // Plays a solver that is already running: an answer on /healthz is what keeps a second one from
  // being started.
  common::http::Server answering{common::http::ServerOptions{}};
  answering.router().get("/healthz",
                         [](common::http::Request&, common::http::Response& r) { r.status = 204; });
  ASSERT_TRUE(answering.start().ok());
  for (const bool up : {false, true}) {
    SCOPED_TRACE(up);
    int starts = 0;
    // The factory captures the counter and the flag of this round by reference, so it may be used
    // only within the round; the next one puts a new factory in its place.
    services_.MakeZoltraClient = [&] {
      clients::ZoltraProcessControl process;
      process.binaryPath = [&]() -> common::Result<fs::path> { return program; };
      process.start = [&](const fs::path&) -> common::Result<int> { return ++starts; };
      // A closed port stands for a solver that is not running.
      return clients::ZoltraClient(up ? answering.baseUrl() : "http://127.0.0.1:1",
                                   std::chrono::seconds(5), 1, process);
    };
    ASSERT_EQ(upload({part("file", "b.iso", "ISO")}).status, 202);
    ASSERT_EQ(mount(R"({"mountLocation":")" + (dir_.path() / "kept").string() + R"("})").status,
              202);
    // One upload and one mount make two starts when nothing answers, and none when the health
    // check does. The count is read right after the answers, so the start has to be attempted
    // before a hand-over returns.
    EXPECT_EQ(starts, up ? 0 : 2);
  }
  (void)answering.stop(std::chrono::seconds(5));
}

// Listing and deletion are relayed, not interpreted. The peer's status and body come back as they
// are, including its own error code, whereas an upload gets the codes of this API.
TEST_F(BaselineForwardTest, ProxyRelaysAnswersAndEscapesTheID) {
  peer_.script(
      kBundles,
      {{400, R"({"error":{"code":"BLM-0400001","message":"limit must be between 1 and 500"}})"}});
  common::http::Request list;
  list.method = "GET";
  // The path is swapped for the peer's, but the query must arrive unchanged, with its %20 and
  // quotes. The limit of 1000 is not judged here; the peer refuses it.
  list.target = "/brantis/v1/firmware-bundles?limit=1000&filter=name%20eq%20'x'";
  // The caller's own login must stop here. The peer is shown the service credential instead.
  list.headers.set("Authorization", "Bearer secret");
  common::http::Response listed;
  forwarder().proxyToBaseline(list, listed, "GET", kBundles);
  EXPECT_EQ(listed.status, 400);
  EXPECT_EQ(listed.body,
            R"({"error":{"code":"BLM-0400001","message":"limit must be between 1 and 500"}})");
  auto seen = peer_.seen(kBundles).back();
  EXPECT_EQ(seen.target, "/v1/firmware-bundles?limit=1000&filter=name%20eq%20'x'");
  EXPECT_FALSE(seen.headers.has("Authorization"));
  EXPECT_EQ(seen.headers.value(common::kServiceCredentialHeader), credential_->secret());

  // The script is found under the decoded path, while target keeps the form sent over the wire. An
  // id with a blank therefore has to go out as "a%20b"; unescaped, it would break the request
  // line.
  peer_.script("/v1/firmware-bundles/a b", {{202, R"({"jobId":"d1"})"}});
  common::http::Request remove;
  remove.method = "DELETE";
  common::http::Response removed;
  forwarder().forwardDeleteToBaseline(remove, removed, "a b");
  EXPECT_EQ(removed.status, 202);
  EXPECT_EQ(peer_.seen("/v1/firmware-bundles/a b").back().target, "/v1/firmware-bundles/a%20b");
  EXPECT_EQ(
      peer_.seen("/v1/firmware-bundles/a b").back().headers.value(common::kServiceCredentialHeader),
      credential_->secret());

  // Without an answer there is nothing to relay, so the forwarder has to produce its own 502 with
  // a code of this API.
  common::http::Response unreachable;
  forwarder("http://127.0.0.1:" + std::to_string(fm::testing::unusedPort()))
      .proxyToBaseline(list, unreachable, "GET", kBundles);
  EXPECT_EQ(unreachable.status, 502);
  EXPECT_EQ(errorCode(unreachable), "QVX-PELLIRA-BRANTIS-0502001");
}

// The other upload tests hand over finished parts. Here the form comes over a connection and is
// read as a stream, with a file large enough to arrive in many pieces.
TEST_F(BaselineForwardTest, UploadStreamsThroughARealListener) {
  common::http::ServerOptions options;
  // With 0 here the upload of more than 4 MiB below has to pass.
  options.maxStreamBytes = 0;
  common::http::Server server(options);
  // The handler refers to this object, so it has to live as long as requests can arrive.
  BaselineForwarder road = forwarder();
  server.router().post("/upload",
                       [&](common::http::Request& request, common::http::Response& response) {
                         road.forwardUploadToBaseline(request, response);
                       },
                       {.streamBody = true});
  ASSERT_TRUE(server.start().ok());

  fs::path source = dir_.path() / "big.zip";
  {
    // The block closes the stream before the client opens the file, otherwise buffered bytes could
    // be missing. The size is 4 + 64 * 65536 = 4194308 bytes, and the first four let it pass as a
    // zip.
    std::ofstream out(source, std::ios::binary);
    out << "PK\x03\x04";
    std::string block(1 << 16, 'z');
    for (int i = 0; i < 64; ++i) out << block;  // 4 MiB
  }
  common::http::Client client;
  common::http::ClientRequest request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/upload";
  // The plain field comes first, so the stream has to be read past it to reach the file. The
  // second part is taken from the path on disk.
  request.multipart = {{"kind", "iso", {}, {}, {}},
                       {"file", {}, source, "big.zip", "application/zip"}};
  auto response = client.send(request);
  ASSERT_TRUE(response.ok()) << response.error().text();
  EXPECT_EQ(response->status, 202) << response->body;
  auto files = stored();
  ASSERT_EQ(files.size(), 1u);
  // Compares sizes only, which shows a cut or padded stream.
  EXPECT_EQ(fs::file_size(files[0]), fs::file_size(source));
  (void)server.stop(std::chrono::seconds(5));
}

// A client gone in the middle of its upload leaves no file in the depot and nothing handed over.
TEST_F(BaselineForwardTest, UploadCutOffMidBodyLeavesNothingBehind) {
  common::http::Server server(common::http::ServerOptions{});
  BaselineForwarder road = forwarder();
  // The handler runs on a thread of the server; mutex and condition variable tell the test when it
  // has returned.
  std::mutex mutex;
  std::condition_variable ended;
  bool handled = false;
  server.router().post("/upload",
                       [&](common::http::Request& request, common::http::Response& response) {
                         road.forwardUploadToBaseline(request, response);
                         {
                           std::lock_guard lock(mutex);
                           handled = true;
                         }
                         // Notified after the lock is released, so the woken test does not have to
                         // wait for it again.
                         ended.notify_all();
                       },
                       {.streamBody = true});
  ASSERT_TRUE(server.start().ok());

  // The part's headers and a valid zip start are sent in full, so the upload passes the type check
  // and the break comes while its content is being received.
  const std::string head =
      "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.zip\"\r\n"
      "Content-Type: application/zip\r\n\r\nPK\x03\x04";
  // The header promises 4194304 bytes, but just the head and 512 KiB follow. Closing the socket
  // then leaves the body clearly short.
  const std::string request = "POST /upload HTTP/1.1\r\nHost: test\r\n"
                              "Content-Type: multipart/form-data; boundary=xyz\r\n"
                              "Content-Length: 4194304\r\n\r\n" +
                              head + std::string(std::size_t{512} * 1024, 'z');
  // A plain socket is used because an HTTP client would send the whole body it announced.
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(server.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // MSG_NOSIGNAL turns a connection closed by the server into an error return; without it the
  // signal would end the test program.
  EXPECT_EQ(::send(socket, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  ::close(socket);

  std::unique_lock lock(mutex);
  // The depot may be checked only after the handler has returned, since a partial file can exist
  // until then. The condition also covers a handler that finished before the wait began, and the
  // limit keeps a stuck one from blocking the run.
  ASSERT_TRUE(ended.wait_for(lock, std::chrono::seconds(10), [&] { return handled; }));
  lock.unlock();
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(peer_.seen(kBundles).empty());
  EXPECT_TRUE(server.stop(std::chrono::seconds(5)).ok());
}

}  // namespace
}  // namespace fm::api

/*
 * Checks the component package routes over HTTP and the regeneration of the bundle documents by
 * direct calls. Endpoints stores rows and files with addStored, sends requests and then looks at
 * the reply, the database, the manifest folder and the requests the scripted solver received.
 * Regeneration calls generateBundleDetails without a server and makes it fail in different ways to
 * see that earlier documents come back. Both rely on metadata.json being one name per line, so a
 * document can be compared as a short string.
 */
#include "internal/api/handlers/handlers.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "api/handlers_fixture.hpp"

namespace {

using pendrall::testing::fileText;
namespace cbl = pendrall::cbl;
namespace handlers = pendrall::handlers;

using ListReply = common::componentpackages::ComponentPackagePage;

// The message is inserted as it stands, so quotes in it must already be escaped for JSON by the
// caller.
std::string envelope(int status, const std::string& code, const std::string& message,
                     const std::string& type) {
  return "{\"httpStatusCode\":" + std::to_string(status) + ",\"errorCode\":\"" + code +
         "\",\"message\":\"" + message + "\",\"errorDetails\":[{\"type\":\"" + type +
         "\",\"issues\":[]}]}\n";
}

// Serves the handlers with the base fixture's wiring unchanged.
class Endpoints : public pendrall::testing::HandlersFixture {
 protected:
  void SetUp() override {
    HandlersFixture::SetUp();
    startServer();
  }
};

TEST_F(Endpoints, ListBringsPagingIntoBoundsAndFallsBackToUpdatedAt) {
  // Sixty rows exceed the default page of 50, so a fallback to the default can be told from an
  // unlimited list.
  for (int i = 0; i < 60; ++i) {
    char id[40];
    // Padding to twelve digits makes the order of the ids the same as the order of i. The text is
    // 36 characters plus the terminator, which fits in the buffer.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    addStored(id, "pkg" + std::to_string(i) + ".rpm");
  }
  struct Case {
    std::string query;
    int64_t offset, count;
  };
  // Zero, negative and non-numeric limits fall back to 50, and a negative offset becomes 0. Offset
  // 58 of 60 leaves two rows, while offset 100 is echoed back with none. A filter of blanks counts
  // as no filter. The last filter, ten zeros and a 5, matches row 5 and rows 50 to 59, which makes
  // 11.
  for (const Case& c : std::vector<Case>{{"", 0, 50},
                                         {"?limit=0", 0, 50},
                                         {"?limit=-5", 0, 50},
                                         {"?limit=abc", 0, 50},
                                         {"?limit=1000", 0, 60},
                                         {"?limit=7&offset=-3", 0, 7},
                                         {"?limit=7&offset=58", 58, 2},
                                         {"?offset=100", 100, 0},
                                         {"?filter=%20%20%20", 0, 50},
                                         {"?filter=00000000005", 0, 11}}) {
    auto reply = call("GET", "/brantis/v1/component-packages" + c.query);
    ASSERT_TRUE(reply) << c.query;
    ASSERT_EQ(reply->status, 200) << c.query;
    auto list = common::json::decode<ListReply>(reply->body);
    ASSERT_TRUE(list.ok()) << reply->body;
    EXPECT_EQ(list->offset, c.offset) << c.query;
    EXPECT_EQ(list->count, c.count) << c.query;
    // The total counts the rows matching the filter and does not depend on the page, so even the
    // empty page at offset 100 reports 60.
    EXPECT_EQ(list->total, c.query == "?filter=00000000005" ? 11 : 60) << c.query;
    EXPECT_EQ(static_cast<int64_t>(list->items.size()), c.count) << c.query;
  }
  // An empty page still writes an array; a wrong-case sort key sorts by updatedAt (ties by id).
  auto empty = call("GET", "/brantis/v1/component-packages?offset=100");
  EXPECT_NE(empty->body.find("\"items\":[]"), std::string::npos) << empty->body;
  auto sorted = common::json::decode<ListReply>(
      call("GET", "/brantis/v1/component-packages?sort=Name&limit=2")->body);
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(sorted->items[0].id, "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(sorted->items[1].id, "00000000-0000-4000-8000-000000000001");
}

TEST_F(Endpoints, GetAnswersTheRowOr404) {
  addStored("11111111-1111-4111-8111-111111111111", "fw.rpm");
  auto reply = call("GET", "/brantis/v1/component-packages/11111111-1111-4111-8111-111111111111");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // Comparing the whole text fixes the field names, their order and the closing newline. A newly
  // stored row has generation 1.
  EXPECT_EQ(reply->body,
            "{\"id\":\"11111111-1111-4111-8111-111111111111\",\"type\":\"brantis/"
            "component-package\",\"generation\":1,\"name\":\"Package "
            "11111111-1111-4111-8111-111111111111\",\"resourceUri\":\"/brantis/v1/"
            "component-packages/11111111-1111-4111-8111-111111111111\",\"createdAt\":\"2026-01-"
            "02T03:04:05Z\",\"updatedAt\":\"2026-01-02T03:04:05Z\",\"qvx\":{\"state\":"
            "\"VALIDATED\",\"packageType\":\"rpm\",\"version\":\"1.0\",\"primaryFileName\":"
            "\"fw.rpm\",\"signatureFiles\":[\"fw.compsig\"],\"signatureFileCount\":1,"
            "\"sizeInMb\":1.5,\"sha256Checksum\":\"" +
                std::string(64, 'a') + "\",\"storagePath\":\"" + bundle.packages + "/fw.rpm\"}}\n");

  // An id that is not shaped like the stored ones gets the ordinary 404, not a bad request.
  auto missing = call("GET", "/brantis/v1/component-packages/nope");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, envelope(404, "QVX-PELLIRA-BRANTIS-0404001",
                                    "component package not found", "qvx.pellira.kvtb.not_found"));
}

TEST_F(Endpoints, RemoveTakesFilesDocumentsAndRowAway) {
  addStored("a", "a.rpm");
  addStored("b", "b.rpm");
  // Seeded by hand, because addStored writes the files and the row but no metadata document.
  folder.write(
      std::filesystem::path(manifestFile("metadata.json")).lexically_relative(folder.path()),
      "a.rpm\nb.rpm\n");
  std::filesystem::remove(bundle.packages + "/b.compsig");  // removed by hand: skipped

  auto first = call("POST", "/internal/v1/component-packages/b:remove");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "{\"componentId\":\"b\",\"deleted\":true}\n");
  EXPECT_FALSE(std::filesystem::exists(bundle.packages + "/b.rpm"));
  EXPECT_TRUE(std::filesystem::exists(bundle.packages + "/a.rpm"));
  EXPECT_EQ(fileText(manifestFile("metadata.json")), "a.rpm\n");
  // The solver ran once for the remaining package, and its file carries that count.
  EXPECT_EQ(fileText(manifestFile("pkg_details.json")), "details 1\n");
  // The removal also puts masterdependency.xml in place, which the test had not created.
  EXPECT_EQ(fileText(manifestFile("masterdependency.xml")), "<deps/>\n");
  ASSERT_EQ(solver.bodies().size(), 1u);
  // The solver is given the live manifest and packages folders, with an empty download server.
  EXPECT_EQ(solver.bodies()[0], "{\"ManifestPath\":\"" + bundle.manifest +
                                    "\",\"ComponentLocation\":\"" + bundle.packages +
                                    "\",\"ComponentDownloadServer\":\"\"}");
  EXPECT_TRUE(cbl::GetComponentPackage(*db, "b").error().is(cbl::kErrNoRows));

  // A repeated removal is not treated as a success: with the row gone it answers like any unknown
  // id.
  auto again = call("POST", "/internal/v1/component-packages/b:remove");
  EXPECT_EQ(again->status, 404);
  EXPECT_EQ(again->body, envelope(404, "QVX-PELLIRA-BRANTIS-0404001", "component package not found",
                                  "qvx.pellira.kvtb.not_found"));

  // The last package: no pkg_details.json is left and the solver is not asked.
  auto last = call("POST", "/internal/v1/component-packages/a:remove");
  EXPECT_EQ(last->status, 200);
  // An empty string means that the document still exists without entries; a deleted one would read
  // as "<missing>".
  EXPECT_EQ(fileText(manifestFile("metadata.json")), "");
  EXPECT_FALSE(std::filesystem::exists(manifestFile("pkg_details.json")));
  // Still the single request from the first removal.
  EXPECT_EQ(solver.bodies().size(), 1u);
}

TEST_F(Endpoints, RemoveWithoutMetadataDocumentTouchesNoDocument) {
  addStored("a", "a.rpm");
  auto reply = call("POST", "/internal/v1/component-packages/a:remove");
  EXPECT_EQ(reply->status, 200);
  EXPECT_FALSE(std::filesystem::exists(manifestFile("metadata.json")));
  EXPECT_TRUE(solver.bodies().empty());
}

TEST_F(Endpoints, RemoveRefusesADeletingRowUntilRecovered) {
  addStored("a", "a.rpm", "DELETING");
  // A row already marked DELETING is taken as a removal in progress, so a second one is a
  // conflict.
  auto refused = call("POST", "/internal/v1/component-packages/a:remove");
  EXPECT_EQ(refused->status, 409);
  EXPECT_EQ(refused->body,
            envelope(409, "QVX-PELLIRA-BRANTIS-0409002",
                     "component package \\\"a\\\" is not in a deletable state (state=DELETING)",
                     "qvx.pellira.kvtb.conflict"));
  // Recovery moves the row out of DELETING, after which the same request succeeds.
  ASSERT_TRUE(cbl::RecoverStaleComponentDeletes(*db).ok());
  EXPECT_EQ(call("POST", "/internal/v1/component-packages/a:remove")->status, 200);
}

TEST_F(Endpoints, FailedSolverCallLeavesDocumentsAndMarksRowDeleteFailed) {
  addStored("a", "a.rpm");
  addStored("b", "b.rpm");
  folder.write(
      std::filesystem::path(manifestFile("metadata.json")).lexically_relative(folder.path()),
      "a.rpm\nb.rpm\n");
  folder.write(
      std::filesystem::path(manifestFile("pkg_details.json")).lexically_relative(folder.path()),
      "old details\n");
  // No third argument, so the solver answers without touching the details file.
  solver.answer(404, R"({"HttpStatus":404,"StatusCode":2,"Status":"manifest not available"})");

  auto reply = call("POST", "/internal/v1/component-packages/b:remove");
  EXPECT_EQ(reply->status, 500);
  EXPECT_EQ(reply->body,
            envelope(500, "QVX-HALVO-KVTB-0500001", "failed to update component manifest",
                     "qvx.pellira.kvtb.internal_error"));
  EXPECT_EQ(solver.bodies().size(), 1u);  // a 404 is not tried again
  // Removing b.rpm from metadata.json comes before the solver call, so the failure has to put the
  // line back.
  EXPECT_EQ(fileText(manifestFile("metadata.json")), "a.rpm\nb.rpm\n");
  EXPECT_EQ(fileText(manifestFile("pkg_details.json")), "old details\n");
  auto row = cbl::GetComponentPackage(*db, "b");
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->State, "DELETE_FAILED");
  // The row starts at generation 1 and each change of state adds one: 2 for DELETING, 3 for
  // DELETE_FAILED.
  EXPECT_EQ(row->Generation, 3);  // DELETING, then DELETE_FAILED

  // A retry finds the files gone already and finishes.
  solver.answer(200, R"({"HttpStatus":200,"StatusCode":0,"Status":"ok"})", true);
  // DELETE_FAILED is a state from which removal may start again, unlike DELETING.
  EXPECT_EQ(call("POST", "/internal/v1/component-packages/b:remove")->status, 200);
  EXPECT_EQ(fileText(manifestFile("metadata.json")), "a.rpm\n");
}

class Regeneration : public pendrall::testing::HandlersFixture {
 protected:
  void SetUp() override {
    HandlersFixture::SetUp();
    // No package is stored in these tests, so nothing else has created the folders.
    std::filesystem::create_directories(bundle.manifest);
    std::filesystem::create_directories(bundle.packages);
  }
  common::Status generate(std::vector<std::string> names) {
    std::vector<handlers::MetadataEntry> entries(names.begin(), names.end());
    return handlers->generateBundleDetails(bundle.manifest, bundle.packages, entries);
  }
};

TEST_F(Regeneration, FirstAdditionCreatesAllThreeDocuments) {
  ASSERT_TRUE(generate({"a.rpm", "b.rpm"}).ok());
  EXPECT_EQ(fileText(manifestFile("metadata.json")), "a.rpm\nb.rpm\n");
  EXPECT_EQ(fileText(manifestFile("masterdependency.xml")), "<deps/>\n");
  EXPECT_EQ(fileText(manifestFile("pkg_details.json")), "details 1\n");
  // An existing masterdependency.xml is never replaced, and the stale details go first.
  folder.write("source/masterdependency.xml", "<changed/>\n");
  // The source has changed by now, so keeping the old text proves that the copy is made only when
  // the file is absent. "details 2" shows that the solver was asked again, where leftover details
  // would still read "details 1".
  ASSERT_TRUE(generate({"c.rpm"}).ok());
  EXPECT_EQ(fileText(manifestFile("masterdependency.xml")), "<deps/>\n");
  EXPECT_EQ(fileText(manifestFile("pkg_details.json")), "details 2\n");
}

TEST_F(Regeneration, FailuresPutTheDocumentsBack) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool writes;
    bool masterDependency;
    std::string error;
    size_t calls;
  };
  // A missing master dependency stops the work before the solver is asked, hence 0 calls.
  // StatusCode 1 is not an error in itself, but the absent file is. A negative StatusCode fails in
  // spite of HTTP 200, and there the solver has already written a file that must not remain. A 502
  // is tried three times in all.
  std::vector<Case> cases{
      {"no master dependency", 200, R"({"StatusCode":0})", true, false,
       "component-packages: master_dependency_path is not configured", 0},
      {"solver writes nothing", 200, R"({"StatusCode":1,"Status":"File is already available"})",
       false, true, "component-packages: ZOLTRA did not produce pkg_details.json: stat ", 1},
      {"negative status code", 200, R"({"HttpStatus":500,"StatusCode":-1,"Status":"boom"})", true,
       true,
       "component-packages: ZOLTRA calculate: zoltra: bundle details calculation failed "
       "(StatusCode=-1): boom",
       1},
      {"server error", 502, "bad gateway", false, true,
       "component-packages: ZOLTRA calculate: zoltra: returned HTTP 502: bad gateway", 3},
  };
  for (const Case& c : cases) {
    for (const char* name : {"metadata.json", "pkg_details.json", "masterdependency.xml"}) {
      // A case that got as far as copying masterdependency.xml would otherwise hide the missing
      // configuration from a later one.
      std::filesystem::remove(manifestFile(name));
    }
    // A new handler set has none of the fixture's substitutes, so the solver client and the
    // metadata have to be set again.
    handlers = handlers::Handlers::New(db, folder.file("storage"), "X-Forwarded-User", 0, "",
                                       c.masterDependency ? masterDependency : "");
    // A fresh solver for each case starts its list of requests at zero.
    pendrall::testing::ScriptedSolver peer;
    peer.answer(c.status, c.body, c.writes);
    handlers->setSolverClient(
        std::make_shared<pendrall::zoltra::Client>(peer.url(), pendrall::testing::instantClock()));
    handlers->setPackageMetadata(std::make_shared<pendrall::testing::LineMetadata>());

    // First from an empty folder: metadata.json must be gone again.
    common::Status failed = generate({"a.rpm"});
    ASSERT_FALSE(failed.ok()) << c.name;
    // Only the beginning is compared, since some messages go on with a path or system text that
    // varies.
    EXPECT_EQ(failed.error().text().substr(0, c.error.size()), c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(manifestFile("metadata.json"))) << c.name;
    EXPECT_FALSE(std::filesystem::exists(manifestFile("pkg_details.json"))) << c.name;
    // Checked before the second generate below, which sends requests to the same solver.
    EXPECT_EQ(peer.bodies().size(), c.calls) << c.name;

    // Then over earlier documents: both hold their earlier contents.
    folder.write(
        std::filesystem::path(manifestFile("metadata.json")).lexically_relative(folder.path()),
        "x.rpm\n");
    folder.write(
        std::filesystem::path(manifestFile("pkg_details.json")).lexically_relative(folder.path()),
        "earlier\n");
    ASSERT_FALSE(generate({"a.rpm"}).ok()) << c.name;
    // The merge had added a.rpm after x.rpm, so finding x.rpm alone shows that the earlier
    // contents were restored.
    EXPECT_EQ(fileText(manifestFile("metadata.json")), "x.rpm\n") << c.name;
    EXPECT_EQ(fileText(manifestFile("pkg_details.json")), "earlier\n") << c.name;
  }
}

}  // namespace

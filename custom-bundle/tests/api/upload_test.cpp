/*
 * Posts multipart forms to the component package endpoint of a running server, then looks at the
 * places an upload can leave a trace: the reply, the record rows, the packages folder, the two
 * manifest documents and the staging folder. The fixture starts the server before the test body,
 * and its helpers build form parts and read the state back. Three failure tests put known content
 * in place first, so that undoing an upload can be told from deleting what was there. The last
 * tests call the log text cleaner and the metadata document directly, without a server.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "api/handlers_fixture.hpp"

namespace {

using pendrall::testing::fileText;
namespace cbl = pendrall::cbl;

using CreateReply = common::componentpackages::StoredComponentPackages;

class Upload : public pendrall::testing::HandlersFixture {
 protected:
  void SetUp() override {
    HandlersFixture::SetUp();
    startServer();
  }
  // The result is empty when no reply arrives, which is why the tests assert it before they read
  // the status.
  httplib::Result upload(const httplib::MultipartFormDataItems& items) {
    httplib::Client client("127.0.0.1", server->port());
    client.set_read_timeout(60, 0);
    return client.Post("/brantis/v1/component-packages", hubHeaders(), items);
  }
  static httplib::MultipartFormData file(const std::string& name, std::string content = "x") {
    return {"files", std::move(content), name, "application/octet-stream"};
  }
  // Takes the total of the listing, not the length of the page, so the page limit does not bound
  // the count. A failed query gives -1, which no expected count equals, so it cannot pass for an
  // empty table.
  int64_t rows() {
    auto page = cbl::ListComponentPackages(*db, "", "name", 0, 500);
    return page.ok() ? page->total : -1;
  }
  // std::filesystem::is_empty throws for a missing path, so true also means that the staging
  // folder itself still exists.
  bool stagingEmpty() { return std::filesystem::is_empty(folder.file("tmp")); }
};

TEST_F(Upload, StoresRecordsAndDescribesThePackages) {
  // Five parts make two packages: the note is outside the "files" field and is passed over, and
  // each .compsig joins the package with the same base name. The Windows path shows that just its
  // last segment, fw.rpm, is kept as the file name.
  auto reply = upload({{"note", "ignored", "", ""},
                       file("D:\\temp\\fw.rpm", std::string(1572864, 'r')),
                       file("fw.compsig", "sig"),
                       file("small.deb", std::string(1000, 'd')),
                       file("small.compsig", "sig")});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 201) << reply->body;
  auto created = common::json::decode<CreateReply>(reply->body);
  ASSERT_TRUE(created.ok()) << reply->body;
  ASSERT_EQ(created->count, 2);
  const auto& fw = created->items[0];
  EXPECT_EQ(fw.type, "brantis/component-package");
  EXPECT_EQ(fw.generation, 1);
  EXPECT_EQ(fw.name, "Name of fw");
  EXPECT_EQ(fw.resourceUri, "/brantis/v1/component-packages/" + fw.id);
  EXPECT_EQ(fw.id.size(), 36u);
  EXPECT_EQ(fw.createdAt, fw.updatedAt);
  EXPECT_EQ(fw.qvx.state, "VALIDATED");
  EXPECT_EQ(fw.qvx.packageType, "rpm");
  EXPECT_EQ(fw.qvx.componentType, "Firmware");
  EXPECT_EQ(fw.qvx.version, "1.2.3");
  EXPECT_EQ(fw.qvx.primaryFileName, "fw.rpm");
  EXPECT_EQ(fw.qvx.signatureFiles, std::vector<std::string>{"fw.compsig"});
  EXPECT_EQ(fw.qvx.signatureFileCount, 1);
  // 1572864 bytes / 1048576 = 1.5. The second package has 1000 bytes, about 0.00095 by the same
  // division, and is reported as 0 below.
  EXPECT_EQ(fw.qvx.sizeInMb, 1.5);
  EXPECT_EQ(fw.qvx.storagePath, bundle.packages + "/fw.rpm");
  EXPECT_EQ(fw.qvx.sha256Checksum.size(), 64u);
  EXPECT_EQ(created->items[1].qvx.sizeInMb, 0);

  EXPECT_EQ(fileText(bundle.packages + "/fw.compsig"), "sig");
  EXPECT_EQ(fileText(manifestFile("metadata.json")), "fw.rpm\nsmall.deb\n");
  EXPECT_EQ(fileText(manifestFile("pkg_details.json")), "details 1\n");
  EXPECT_EQ(solver.bodies().size(), 1u);
  auto row = cbl::GetComponentPackage(*db, fw.id);
  ASSERT_TRUE(row.ok());
  EXPECT_EQ(row->CreatedAt, fw.createdAt);
  EXPECT_TRUE(stagingEmpty());
}

TEST_F(Upload, RefusalsLeaveNothingBehind) {
  // This one stored package is the baseline: a refused upload must leave the row count at 1.
  addStored("old", "stored.rpm");
  folder.write(
      std::filesystem::path(manifestFile("metadata.json")).lexically_relative(folder.path()),
      "stored.rpm\n");
  struct Case {
    std::string name;
    httplib::MultipartFormDataItems items;
    int status;
    std::string code;
    std::string message;
  };
  // Two cases put a good a.rpm ahead of the part that fails, so the request is refused although an
  // acceptable file came first. The later check for a.rpm in the packages folder rests on this: an
  // upload is taken whole or not at all.
  std::vector<Case> cases{
      {"no files",
       {{"other", "value", "", ""}},
       400,
       "QVX-PELLIRA-BRANTIS-0400002",
       "no files were uploaded in the \\\"files\\\" field"},
      {"unusable name",
       {file("a.rpm"), file(".."), file("a.compsig")},
       500,
       "QVX-PELLIRA-BRANTIS-0500001",
       "failed to stage uploaded files"},
      {"validation",
       {file("lonely.rpm")},
       422,
       "QVX-PELLIRA-BRANTIS-0422006",
       "the selected files failed validation"},
      {"unreadable",
       {file("unreadable.rpm"), file("unreadable.compsig")},
       422,
       "QVX-PELLIRA-BRANTIS-0422006",
       "the selected files failed validation"},
      {"duplicate second",
       {file("a.rpm"), file("a.compsig"), file("stored.rpm"), file("stored.compsig")},
       409,
       "QVX-PELLIRA-BRANTIS-0409001",
       "component \\\"stored.rpm\\\" is already stored"},
  };
  for (const Case& c : cases) {
    auto reply = upload(c.items);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name << ": " << reply->body;
    EXPECT_NE(
        reply->body.find("\"errorCode\":\"" + c.code + "\",\"message\":\"" + c.message + "\""),
        std::string::npos)
        << c.name << ": " << reply->body;
    EXPECT_EQ(rows(), 1) << c.name;
    EXPECT_FALSE(std::filesystem::exists(bundle.packages + "/a.rpm")) << c.name;
    EXPECT_TRUE(stagingEmpty()) << c.name;
  }
  // The validation and unreadable cases share status, code and message, so the issue list is what
  // tells them apart: a package without its signature file here, one whose metadata cannot be read
  // next.
  auto invalid = upload({file("lonely.rpm")});
  EXPECT_NE(invalid->body.find("\"errorDetails\":[{\"type\":\"qvx.pellira.kvtb.validation_failed\","
                               "\"issues\":[{\"code\":\"SIGNATURE_REQUIRED\""),
            std::string::npos)
      << invalid->body;
  auto unreadable = upload({file("unreadable.rpm"), file("unreadable.compsig")});
  EXPECT_NE(unreadable->body.find("\"issues\":[{\"code\":\"METADATA_UNREADABLE\",\"file\":"
                                  "\"unreadable.rpm\",\"message\":\"cannot read package\"}]"),
            std::string::npos)
      << unreadable->body;
  auto duplicate = upload({file("stored.rpm"), file("stored.compsig")});
  EXPECT_NE(duplicate->body.find("{\"type\":\"qvx.pellira.kvtb.conflict\",\"issues\":[{\"code\":"
                                 "\"DUPLICATE_COMPONENT\",\"file\":\"stored.rpm\",\"message\":"
                                 "\"component is already stored\"}]}"),
            std::string::npos)
      << duplicate->body;
  EXPECT_EQ(fileText(manifestFile("metadata.json")), "stored.rpm\n");
}

TEST_F(Upload, BodyThatIsNotAFormOrTooLargeIsRefused) {
  handlers->setMaxUploadBytes(4096);
  auto big = upload({file("big.rpm", std::string(8192, 'b')), file("big.compsig")});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_NE(big->body.find("\"QVX-PELLIRA-BRANTIS-0413001\",\"message\":\"upload exceeds the "
                           "maximum allowed size\""),
            std::string::npos);
  auto plain = call("POST", "/brantis/v1/component-packages", "{}", "application/json");
  EXPECT_EQ(plain->status, 400);
  EXPECT_NE(plain->body.find("\"QVX-PELLIRA-BRANTIS-0400001\",\"message\":\"request body is not a "
                             "valid multipart/form-data upload\""),
            std::string::npos);
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(stagingEmpty());
}

TEST_F(Upload, FailedSolverCallUndoesFilesRowsAndDocuments) {
  // Both documents start with text of their own, so the final comparison shows a restore and not
  // just a deletion.
  folder.write(
      std::filesystem::path(manifestFile("metadata.json")).lexically_relative(folder.path()),
      "earlier.rpm\n");
  folder.write(
      std::filesystem::path(manifestFile("pkg_details.json")).lexically_relative(folder.path()),
      "earlier details\n");
  solver.answer(503, "busy");
  auto reply = upload({file("a.rpm"), file("a.compsig"), file("b.rpm"), file("b.compsig")});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500);
  EXPECT_NE(reply->body.find("\"message\":\"failed to store component packages\""),
            std::string::npos);
  // A successful upload sends one request for its packages; three here mean that the 503 is met
  // with two more tries before the upload is undone.
  EXPECT_EQ(solver.bodies().size(), 3u);
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(bundle.packages));
  EXPECT_EQ(fileText(manifestFile("metadata.json")), "earlier.rpm\n");
  EXPECT_EQ(fileText(manifestFile("pkg_details.json")), "earlier details\n");
}

TEST_F(Upload, FailedCommitPutsTheDocumentsBack) {
  for (const char* name : {"metadata.json", "pkg_details.json"}) {
    folder.write(std::filesystem::path(manifestFile(name)).lexically_relative(folder.path()),
                 std::string("earlier ") + name + "\n");
  }
  // Each recorded row also records a reference that only the commit checks, and it fails.
  ASSERT_TRUE(db->ExecScript(R"(
    CREATE TABLE commit_parent(id TEXT PRIMARY KEY);
    CREATE TABLE commit_child(parent TEXT REFERENCES commit_parent(id) DEFERRABLE INITIALLY DEFERRED);
    CREATE TRIGGER commit_breaker AFTER INSERT ON component_package_records
      BEGIN INSERT INTO commit_child VALUES ('none'); END;)")
                  .ok());
  auto reply = upload({file("a.rpm"), file("a.compsig")});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 500) << reply->body;
  // The solver had been asked before the failure. SQLite checks a deferred foreign key at COMMIT,
  // so the trigger's insert of 'none', which has no parent row, goes through and it is the commit
  // that fails.
  EXPECT_EQ(solver.bodies().size(), 1u);
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(bundle.packages));
  EXPECT_EQ(fileText(manifestFile("metadata.json")), "earlier metadata.json\n");
  EXPECT_EQ(fileText(manifestFile("pkg_details.json")), "earlier pkg_details.json\n");
}

TEST(SanitizeForLog, KeepsTheFirst256BytesWithoutControls) {
  EXPECT_EQ(pendrall::handlers::sanitizeForLog("al\x01ice\x7f\n"), "alice");
  EXPECT_EQ(pendrall::handlers::sanitizeForLog("b\xffob"), "b\xEF\xBF\xBDob");
  // 255 + 2 = 257 bytes. Keeping 256 leaves a lone 0xC3, which is then replaced by the three bytes
  // of U+FFFD, so the result has 258 bytes: the limit applies before the replacement.
  std::string cut = std::string(255, 'a') + "\xC3\xA9";  // é cut after its first byte
  EXPECT_EQ(pendrall::handlers::sanitizeForLog(cut), std::string(255, 'a') + "\xEF\xBF\xBD");
  EXPECT_EQ(pendrall::handlers::sanitizeForLog("h\xC3\xA9"), "h\xC3\xA9");
}

}  // namespace

namespace {

namespace metadata = pendrall::componentpackages::metadata;

// Uses EXPECT because ASSERT needs a function that returns void.
metadata::Entry entry(const std::string& product, const std::string& file) {
  auto parsed = common::json::Document::parse(R"({"VersionId": "1.0", "Package": {}})");
  EXPECT_TRUE(parsed.ok());
  return metadata::Entry{product, "1.0", file,
                         std::make_shared<common::json::Document>(std::move(*parsed))};
}

TEST(DocumentMetadata, MergesRemovesAndReportsUnreadablePackages) {
  common::testing::TempFolder folder("pendrall-docmeta");
  std::string path = folder.file("metadata.json");
  auto document = pendrall::handlers::documentPackageMetadata();
  ASSERT_TRUE(document->Merge(path, {entry("p1", "a.rpm"), entry("p2", "b.rpm")}).ok());
  auto loaded = metadata::Load(path);
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->EntryForFile("a.rpm").has_value());
  EXPECT_TRUE(loaded->EntryForFile("b.rpm").has_value());

  // The value of Remove tells whether entries are left: true after a.rpm, as b.rpm remains; true
  // for an unknown name, which removes nothing; false once b.rpm, the last one, is gone.
  auto left = document->Remove(path, "a.rpm");
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(*left);
  left = document->Remove(path, "unknown.rpm");
  ASSERT_TRUE(left.ok());
  EXPECT_TRUE(*left);
  left = document->Remove(path, "b.rpm");
  ASSERT_TRUE(left.ok());
  EXPECT_FALSE(*left);

  // A package that is no RPM at all cannot be read: the failure names the file.
  pendrall::componentpackages::Component broken;
  broken.BaseName = "broken";
  broken.PackageType = "rpm";
  // "not an rpm" is 10 bytes long, so the declared size agrees with the file and the content is
  // what makes the build fail.
  broken.Primary = {"broken.rpm", folder.write("broken.rpm", "not an rpm"), 10};
  broken.SizeBytes = 10;
  auto built = document->Build(broken);
  ASSERT_FALSE(built.ok());
  const auto* unreadable = built.error().as<pendrall::handlers::MetadataBuildError>();
  ASSERT_NE(unreadable, nullptr) << built.error().text();
  EXPECT_EQ(unreadable->File, "broken.rpm");
}

}  // namespace

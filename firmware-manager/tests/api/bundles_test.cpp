/*
 * Checks how stored bundles are downloaded, how a mount location is judged and how a bundle job is
 * recorded. Downloads go through the real route: a test writes a bundle row and a depot file, then
 * compares the answer with both. The naming rules and the location check are called directly, the
 * latter on folders laid out in a temporary directory. The job test works on the repository alone
 * and follows one row from creation to its link with a bundle.
 */
#include "app/server/api/bundles.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/api_fixture.hpp"
#include "support/stored_rows.hpp"

namespace fm::api {
namespace {

namespace fs = std::filesystem;

class BundleDownload : public fm::testing::APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    depot_ = dir_.path() / "depot";
    // The "tresk" folder is made here because the tests write files into it directly, without an
    // upload that would create it.
    fs::create_directories(depot_ / "tresk");
    services_.DepotPath = depot_.string();
    // Started last, when the store, the services and the depot path are in place.
    startServer({firmwareBundlesRouteGroup()});
  }

  // Values left as nullopt stay unset in the row, which is how the cases without state, file name
  // or zip are made. The ASSERT ends just this helper, so a failed insert does not stop the test
  // that called it.
  void addBundle(const std::string& id, std::optional<std::string> state,
                 std::optional<std::string> fileName,
                 std::optional<std::string> zipName = std::nullopt,
                 std::optional<std::string> location = std::nullopt) {
    database::FirmwareBundle b = fm::testing::bundleRow(id);
    b.State = std::move(state);
    b.FileName = std::move(fileName);
    b.ZipFileName = std::move(zipName);
    b.LocationURL = std::move(location);
    ASSERT_TRUE(bundles_->Create({}, b).ok());
  }

  void writeDepot(const std::string& name, const std::string& content) {
    std::ofstream(depot_ / "tresk" / name, std::ios::binary) << content;
  }

  fs::path depot_;
};

TEST_F(BundleDownload, AnswersEachRefusalWithItsCodeAndServesTheChosenFile) {
  // The id of each row names the one thing that sets it apart, so a refusal below has a single
  // cause.
  addBundle("ready", "INVENTORY_COMPLETED", "image.iso", "image.zip");
  addBundle("busy", "PROCESSING", "image.iso");
  addBundle("stateless", std::nullopt, "image.iso");
  addBundle("nozip", "INVENTORY_COMPLETED", "image.iso");
  addBundle("nofile", "INVENTORY_COMPLETED", std::nullopt);
  // The file name is what the client is offered; the last element of the location is what is read
  // from the depot.
  addBundle("uploaded", "INVENTORY_COMPLETED", "Nice Name.iso", std::nullopt,
            "depot/tresk/stored-1.iso");
  addBundle("gone", "INVENTORY_COMPLETED", "missing.iso");
  addBundle("escape", "INVENTORY_COMPLETED", "../../secret.iso");
  writeDepot("image.iso", "ISO-BYTES");
  writeDepot("image.zip", "ZIP-BYTES");
  writeDepot("stored-1.iso", "STORED");
  std::ofstream(depot_ / "secret.iso") << "outside";

  struct Case {
    const char* name;
    std::string path;
    long status;
    std::string body;       // expected body for 200
    std::string errorCode;  // expected code otherwise
    std::string message;
  };
  // A missing or empty extension means iso, and letter case does not matter. A state other than
  // completed, or none, is a 409, and so is a missing zip. A completed bundle without an iso name,
  // or whose file is gone, is a 500, since the row promises something the depot cannot give.
  const std::vector<Case> cases = {
      {"upper-case extension", "/ready/download?file_extension=ISO", 200, "ISO-BYTES", "", ""},
      {"present and empty extension", "/ready/download?file_extension=", 200, "ISO-BYTES", "", ""},
      {"zip artefact", "/ready/download?file_extension=zip", 200, "ZIP-BYTES", "", ""},
      {"unknown extension", "/ready/download?file_extension=tar", 400, "",
       "QVX-PELLIRA-BRANTIS-0400001", "Invalid format 'tar'. Supported values are ISO and ZIP"},
      {"unknown bundle", "/none/download", 404, "", "QVX-PELLIRA-BRANTIS-0404001", ""},
      {"processing", "/busy/download", 409, "", "QVX-PELLIRA-BRANTIS-0409002", ""},
      {"no state", "/stateless/download", 409, "", "QVX-PELLIRA-BRANTIS-0409002", ""},
      {"no zip artefact", "/nozip/download?file_extension=zip", 409, "",
       "QVX-PELLIRA-BRANTIS-0409003", ""},
      {"no file name", "/nofile/download", 500, "", "QVX-PELLIRA-BRANTIS-0500001", ""},
      {"stored under another name", "/uploaded/download", 200, "STORED", "", ""},
      {"file missing", "/gone/download", 500, "", "QVX-PELLIRA-BRANTIS-0500001", ""},
      {"name leaving the depot", "/escape/download", 500, "", "QVX-PELLIRA-BRANTIS-0500001", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call("GET", "/brantis/v1/firmware-bundles" + c.path);
    EXPECT_EQ(answer.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(answer.body, c.body);
      EXPECT_EQ(answer.headers.value("Content-Type"), "application/octet-stream");
    } else {
      EXPECT_EQ(answer.text("errorCode"), c.errorCode);
      if (!c.message.empty()) {
        EXPECT_EQ(answer.text("message"), c.message);
      }
    }
  }
  // The caller must learn which state holds the download back, so the message has to name it.
  auto state = call("GET", "/brantis/v1/firmware-bundles/busy/download");
  EXPECT_NE(state.text("message").find("PROCESSING"), std::string::npos);

  auto offered = call("GET", "/brantis/v1/firmware-bundles/uploaded/download");
  EXPECT_EQ(offered.headers.value("Content-Disposition"), "attachment; filename=\"Nice Name.iso\"");
  auto missing = call("GET", "/brantis/v1/firmware-bundles/gone/download");
  // The expected text is taken from the catalogue, so its wording can change without breaking this
  // test.
  EXPECT_EQ(missing.text("message"),
            localization_->ResolveError("en", "FIRMWARE_BUNDLE_FILE_MISSING_FROM_DEPOT", {}));
  auto escape = call("GET", "/brantis/v1/firmware-bundles/escape/download");
  EXPECT_EQ(escape.body.find("outside"), std::string::npos);
}

TEST_F(BundleDownload, RangesAndHeaderSafeNames) {
  // The name holds a line break and a quote. Copied as it is into Content-Disposition, it would
  // end the header line and add a second header.
  addBundle("ready", "INVENTORY_COMPLETED", "evil\r\nSet-Cookie: x=1\".iso");
  writeDepot("evil\r\nSet-Cookie: x=1\".iso", "0123456789");
  // Both ends of a range count: bytes 3-5 of "0123456789" are "345", and the total of 10 is still
  // reported.
  auto range =
      call("GET", "/brantis/v1/firmware-bundles/ready/download", "", {{"Range", "bytes=3-5"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "345");
  EXPECT_EQ(range.headers.value("Content-Range"), "bytes 3-5/10");
  EXPECT_FALSE(range.headers.has("Set-Cookie"));
  // Carriage return, line feed and quote become visible escapes, so the name stays within one
  // quoted value on one line.
  EXPECT_EQ(range.headers.value("Content-Disposition"),
            "attachment; filename=\"evil\\r\\nSet-Cookie: x=1\\\".iso\"");
  // Sending back the date just received means that the file has not changed since, so 304 is
  // answered in place of the content.
  auto unchanged = call("GET", "/brantis/v1/firmware-bundles/ready/download", "",
                        {{"If-Modified-Since", range.headers.value("Last-Modified")}});
  EXPECT_EQ(unchanged.status, 304);
}

TEST(DownloadNames, ExtensionAndStoredNameRules) {
  // An empty value falls back to iso and letter case is ignored, but blanks are not trimmed: "
  // iso" is refused.
  EXPECT_EQ(parseDownloadFileExtension(""), "iso");
  EXPECT_EQ(parseDownloadFileExtension("Zip"), "zip");
  EXPECT_FALSE(parseDownloadFileExtension(" iso").has_value());
  database::FirmwareBundle b;
  b.FileName = "name.iso";
  // The location is cleaned before its prefix is compared, so "depot/./tresk/stored.iso" counts as
  // "depot/tresk/stored.iso" and gives "stored.iso". With another prefix, or nothing after it, the
  // file name of the row is used.
  b.LocationURL = "depot/./tresk/stored.iso";
  EXPECT_EQ(downloadNamesForExtension(b, "iso")->depotFileName, "stored.iso");
  b.LocationURL = "other/tresk/stored.iso";
  EXPECT_EQ(downloadNamesForExtension(b, "iso")->depotFileName, "name.iso");
  b.LocationURL = "depot/tresk";  // no element after the prefix
  EXPECT_EQ(downloadNamesForExtension(b, "iso")->depotFileName, "name.iso");
  // There is no fallback from zip to iso: without a zip name the result is empty.
  EXPECT_FALSE(downloadNamesForExtension(b, "zip").has_value());
}

// Needs folders only, so neither a store nor a server is set up.
class MountLocation : public ::testing::Test {
 protected:
  fm::testing::TempDir dir_;
};

TEST_F(MountLocation, EachRefusalHasItsKind) {
  const fs::path root = dir_.path();
  fs::create_directories(root / "bundle" / "manifest");
  fs::create_directories(root / "nomanifest");
  fs::create_directories(root / "filemanifest");
  std::ofstream(root / "filemanifest" / "manifest") << "x";
  std::ofstream(root / "file") << "x";
  fs::create_directory_symlink(root / "bundle", root / "link");

  struct Case {
    const char* name;
    std::string location;
    std::optional<MountValidationKind> kind;
  };
  // The link leads to a valid bundle, so being a link is the only ground to refuse it. A plain
  // file called "manifest" counts as no manifest.
  const std::vector<Case> cases = {
      {"relative", "bundle", MountValidationKind::kNotAbsolute},
      {"under a link", (root / "link").string(), MountValidationKind::kSymlink},
      {"missing", (root / "none").string(), MountValidationKind::kNotAccessible},
      {"a file", (root / "file").string(), MountValidationKind::kNotDirectory},
      {"no manifest", (root / "nomanifest").string(), MountValidationKind::kNoManifest},
      {"manifest is a file", (root / "filemanifest").string(), MountValidationKind::kNoManifest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = validateMountLocation(c.location);
    ASSERT_FALSE(result.ok());
    // The kind travels as a payload of the error, which lets a caller choose its code without
    // reading the text. Text and payload message must agree.
    const auto* payload = result.error().as<mountValidationError>();
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->Kind, *c.kind);
    EXPECT_EQ(result.error().text(), payload->Msg);
  }
  EXPECT_EQ(validateMountLocation("bundle").error().text(),
            "mountLocation must be an absolute path");
  EXPECT_EQ(validateMountLocation("  ").error().text(), "mountLocation is required");
  // A blank location is refused without a payload, so callers have to expect a null here and treat
  // it as a kind of its own.
  EXPECT_EQ(validateMountLocation("  ").error().as<mountValidationError>(), nullptr);

  // Blanks are trimmed, "manifest/.." is resolved and the last slash dropped, so the caller gets
  // the plain path of the bundle folder.
  auto ok = validateMountLocation(" " + (root / "bundle" / "manifest" / "..").string() + "/ ");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(*ok, (root / "bundle").string());
}

// The manifest folder is found as baseline finds it, whatever its letter case.
TEST_F(MountLocation, ManifestFolderInAnyLetterCase) {
  const fs::path root = dir_.path();
  struct Case {
    const char* name;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"lower case", {"manifest"}, {}, true},
      {"capitalised", {"Manifest"}, {}, true},
      {"upper case", {"MANIFEST"}, {}, true},
      {"capitalised file", {}, {"Manifest"}, false},
      {"longer name", {"manifests"}, {}, false},
      // The exact spelling wins, as in baseline: a file of that name hides the folder.
      {"exact file beside a folder", {"MANIFEST"}, {"manifest"}, false},
  };
  // Each case gets its own folder, b0 to b5; in a shared one, a manifest from an earlier case
  // could satisfy a later one.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bundle = root / ("b" + std::to_string(index++));
    fs::create_directories(bundle);
    for (const auto& folder : c.folders) fs::create_directories(bundle / folder);
    for (const auto& file : c.files) std::ofstream(bundle / file) << "x";
    auto result = validateMountLocation(bundle.string());
    if (c.accepted) {
      ASSERT_TRUE(result.ok()) << result.error().text();
      // The result is the bundle folder as given, not the manifest folder that was found in it.
      EXPECT_EQ(*result, bundle.string());
    } else {
      ASSERT_FALSE(result.ok());
      const auto* payload = result.error().as<mountValidationError>();
      ASSERT_NE(payload, nullptr);
      EXPECT_EQ(payload->Kind, MountValidationKind::kNoManifest);
    }
  }
}

class BundleJobs : public fm::testing::DatabaseTest {};

TEST_F(BundleJobs, ManagerJobIsRunningUntilLinkedToItsBundle) {
  auto jobs = database::NewJobRepository(*db_);
  jobs::NewJob job = newBundleJob("FirmwareBundleUpload.New", "Uploading");
  // The id is set before the row is built, because the row's address is derived from it: "j1"
  // gives "/brantis/v1/jobs/j1".
  job.id = "j1";
  auto row = jobs::jobRow(std::move(job));
  ASSERT_TRUE(jobs->Create({}, row).ok());
  auto stored = jobs->GetByID({}, "j1");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->State, "RUNNING");
  EXPECT_EQ(stored->Generation, 1);
  EXPECT_EQ(stored->ResourceURI, "/brantis/v1/jobs/j1");
  EXPECT_EQ(stored->ResourceType, "brantis/firmware-bundle");
  // There is no template and, until the bundle is known, no resource id; the address points to the
  // job itself in the meantime.
  EXPECT_FALSE(stored->JobTemplate.has_value());
  EXPECT_FALSE(stored->ResourceID.has_value());
  EXPECT_EQ(stored->CreatedAt, stored->UpdatedAt);

  // Linking changes id and address together, so the job leads to the bundle from then on.
  ASSERT_TRUE(linkJobToBundle(*jobs, "j1", "b1").ok());
  stored = jobs->GetByID({}, "j1");
  EXPECT_EQ(stored->ResourceID, "b1");
  EXPECT_EQ(stored->ResourceURI, "/brantis/v1/firmware-bundles/b1");

  // Without its table the update must fail, and the link has to report that instead of passing for
  // done.
  exec("DROP TABLE jobs");
  EXPECT_FALSE(linkJobToBundle(*jobs, "j1", "b2").ok());
}

}  // namespace
}  // namespace fm::api

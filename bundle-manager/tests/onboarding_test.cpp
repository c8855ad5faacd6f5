// Onboarding and deletion jobs end to end over real bundle trees, ZIP files and ISO images, with
// the firmware manager's side in memory and the signature library's test keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "baseline/bundle.hpp"
#include "common/child_process.hpp"
#include "common/clock.hpp"
#include "common/http_server.hpp"
#include "common/json_dom.hpp"
#include "signature/component.hpp"
#include "support/bundle_fixture.hpp"

namespace baseline {
namespace {

using testing::FakePeer;
using testing::FixtureBundle;
using testing::FixtureFile;
using testing::TempDir;
namespace fs = std::filesystem;

// Runs onboarding and deletion jobs through BaselineManager over bundles written to a temporary
// folder, while a FakePeer records jobs, bundles, components and activities. The tests share one
// pattern: lay out a bundle, call an entry point, check that it returned a job id, call waitIdle,
// then look at the peer and the depot folder. Without waitIdle the checks would race the job.
// Calling makeManager again changes the configuration but keeps the peer and the depot folder, so
// earlier bundles still count. StringSource feeds Upload from memory in whatever pieces it asks
// for and returns 0 once its data is used up.
struct StringSource : ByteSource {
  explicit StringSource(std::string d) : data(std::move(d)) {}
  std::string data;
  size_t at = 0;
  common::Result<size_t> read(char* buffer, size_t size) override {
    size_t n = std::min(size, data.size() - at);
    std::memcpy(buffer, data.data() + at, n);
    at += n;
    return n;
  }
};

// SetUp gives each test a manager that checks signatures with the test keys. Building another
// manager brings that check back, so acceptUnsignedComponents has to be called after makeManager
// and not before.
class Onboarding : public ::testing::Test {
 protected:
  void SetUp() override { makeManager({}); }

  // Replaces the manager and the depot object; the files on disk and the peer's records carry
  // over. A test can therefore store a bundle under one configuration and go on under another, but
  // bundles it stored earlier can also make a later one a duplicate.
  void makeManager(Config cfg, std::shared_ptr<ZoltraCalculator> zoltra = nullptr,
                   std::vector<BaselineManager::Option> options = {}) {
    // A job of the old manager would go on writing to the same depot folder and the same peer
    // while the new one works there.
    if (manager) manager->waitIdle();
    // Test bundles are small; the host's free space must not decide.
    if (cfg.BundleUploadMinReserveMB == 0) cfg.BundleUploadMinReserveMB = 1;
    depot = std::make_shared<LocalDepotStore>(dir.str() + "/depot");
    // The peer fills three of the manager's roles, so what a job writes through any of them lands
    // in one object the test can read.
    manager = std::make_shared<BaselineManager>(peer, depot, peer, peer, zoltra, cfg, options);
    signature::Settings settings;
    settings.keyFolder = fs::path(SIGNATURE_TEST_DATA) / "keys";
    auto verifier = std::make_shared<signature::ComponentVerifier>(settings);
    // The function holds its own share of the verifier, which therefore lives as long as the
    // manager can call it.
    manager->verifyComponentFunc = [verifier](const std::string& path, const std::string& folder,
                                              const std::string& id) {
      return verifier->ValidateComponent(path, folder, id);
    };
    // As installed: the copy takes the signature digests on its way.
    manager->verifier = verifier;
  }
  // Running jobs use the temporary folder and the peer, so they have to end before the fixture
  // goes.
  void TearDown() override { manager->waitIdle(); }
  // The generator's fixture bundle carries no signatures; the tests that use it are about the
  // catalogue, and signatures have tests of their own.
  void acceptUnsignedComponents() {
    // Both members have to change: one takes digests while files are copied, the other makes the
    // check itself, and here it accepts each component.
    manager->verifier = nullptr;
    manager->verifyComponentFunc = [](const std::string&, const std::string&, const std::string&) {
      return common::Status();
    };
  }

  // Where a mounted medium or a share lies: outside the depot.
  fs::path mounts() const { return dir.path() / "media"; }
  // The name picks the folder, so bundles that must lie side by side, or must not inherit each
  // other's files, need different names.
  fs::path tree(const FixtureBundle& bundle = {}, const std::string& name = "tree") {
    fs::path root = mounts() / name;
    testing::writeBundle(root, bundle);
    return root;
  }
  std::string treskFile(const std::string& name) { return depot->TRESKDir() + "/" + name; }

  // Declared first so that it is destroyed last, after the depot and the manager that work inside
  // it.
  TempDir dir;
  std::shared_ptr<FakePeer> peer = std::make_shared<FakePeer>();
  std::shared_ptr<LocalDepotStore> depot;
  std::shared_ptr<BaselineManager> manager;
};

// Follows an archive that arrives as a byte stream until its files are in the depot and its
// records with the peer. Messages and states are compared as whole lists, so a step that is added,
// lost or moved fails here.
TEST_F(Onboarding, UploadedZipBundleReachesTheDepotAndTheRecords) {
  testing::zipFolder(tree(), dir.path() / "bundle.zip");
  StringSource src(testing::readFile(dir.path() / "bundle.zip"));
  // The extension is in capitals: the type check has to ignore letter case, while the name is
  // recorded just as it was given.
  auto job = manager->Upload(Context{"req-1", nullptr}, src, "SPP.ZIP", 1000);
  ASSERT_TRUE(job.ok()) << job.error().text();
  manager->waitIdle();

  auto j = peer->job(*job);
  EXPECT_EQ(j.state, kJobComplete) << j.message;
  EXPECT_EQ(j.message, "Firmware bundle uploaded and extracted");
  EXPECT_EQ(j.bundle, "2031.01.01");
  const std::vector<std::string> progress = {"Upload complete, processing firmware bundle",
                                             "Computing bundle checksum",
                                             "Checking duplicate firmware bundle",
                                             "Reading TRESK metadata",
                                             "Extracting TRESK packages",
                                             "Updating bundle record",
                                             "Saving firmware components",
                                             "Firmware bundle uploaded and extracted"};
  EXPECT_EQ(j.messages, progress);
  ASSERT_TRUE(j.result.has_value());
  // The member's text is raw JSON, hence the quotes inside the expected value.
  EXPECT_EQ(j.result->at("treskId").text, "\"2031.01.01\"");

  Bundle b = *peer->GetBundleByID({}, "2031.01.01");
  EXPECT_EQ(b.State, kStateInventoryCompleted);
  EXPECT_EQ(peer->stateHistory["2031.01.01"],
            (std::vector<std::string>{kStateProcessing, kStateValidatingSignatures,
                                      kStateInventoryCompleted}));
  EXPECT_EQ(b.FileName, "SPP.ZIP");
  EXPECT_EQ(b.DisplayName, "TRESK 2031.01.01");
  auto& changes = peer->changes["2031.01.01"];
  EXPECT_EQ(std::get<std::string>(changes["description"]), "Firmware & drivers");
  EXPECT_EQ(std::get<std::string>(changes["bundle_generation"]), "BUNDLE_KYR_12");
  EXPECT_EQ(std::get<int64_t>(changes["component_count"]), 5)
      << "2 components, 2 compsig files, 1 tooling file";

  auto comps = *peer->ListComponents({}, "2031.01.01");
  ASSERT_EQ(comps.size(), 2u);
  EXPECT_EQ(comps[0].FileName, "cp001.zip");
  EXPECT_EQ(comps[0].CompsigCount, 1);
  // A copied component is recorded by a path that starts at the depot folder. One kept in a mount
  // location is recorded by its full path instead, as the next test shows.
  EXPECT_EQ(comps[0].ComponentLocation,
            "depot/volume/pub/computeUpdate/2031.01.01/packages/cp001.zip");
  EXPECT_EQ(comps[0].Category, "") << "only custom bundles carry categories";

  const fs::path bundleDir = depot->BundleDir("2031.01.01");
  for (const char* file : {"packages/cp001.zip", "packages/cp001.compsig", "packages/readme.txt",
                           "manifest/metadata.json", "manifest/masterdependency.xml",
                           "manifest/meta.xml", "boot/loader.cfg"}) {
    EXPECT_TRUE(fs::exists(bundleDir / file)) << file;
  }
  // The fixture has this file in packages; the depot holds it under manifest, as checked above,
  // and must not hold it twice.
  EXPECT_FALSE(fs::exists(bundleDir / "packages" / "masterdependency.xml"));
  EXPECT_TRUE(fs::is_empty(depot->TRESKDir())) << "the upload and its extraction folder are gone";
  auto activities = peer->activityMessages();
  EXPECT_EQ(activities.front(), "Firmware bundle upload started: SPP.ZIP");
  EXPECT_EQ(activities.back(), "Firmware bundle added successfully");
}

// Three sources go into one depot: an image handed over by path, a folder that is copied and a
// folder kept in place. Each has a version of its own, because a repeated one would be refused as
// a duplicate.
TEST_F(Onboarding, IsoImagesAndFoldersAreOnboardedToo) {
  fs::create_directories(depot->TRESKDir());
  // Written straight into the upload folder, since TriggerISOUpload refuses an image outside the
  // depot.
  testing::makeISO(tree(), treskFile("0f8fad5b-d9cb-469f-a165-70867728950e_SPP.iso"));
  auto job =
      manager->TriggerISOUpload({}, treskFile("0f8fad5b-d9cb-469f-a165-70867728950e_SPP.iso"),
                                "0f8fad5b-d9cb-469f-a165-70867728950e_SPP.iso", 4096, "");
  ASSERT_TRUE(job.ok()) << job.error().text();
  manager->waitIdle();
  EXPECT_EQ(peer->job(*job).state, kJobComplete) << peer->job(*job).message;
  // The leading UUID and its underscore belong to the stored name; users are shown just SPP.iso.
  EXPECT_EQ(peer->activities.front().ResourceName, "SPP.iso");
  EXPECT_TRUE(fs::is_empty(depot->TRESKDir()));
  EXPECT_TRUE(fs::exists(depot->PackagesDir("2031.01.01") + "/cp002.zip"));

  // A folder with its own id, copied, then one kept in place.
  FixtureBundle second;
  second.version = "2031.02.02";
  const fs::path folder = tree(second, "folder");
  // The blanks around the path have to be trimmed, as no folder of that exact spelling exists.
  auto copied = manager->UploadFromMountPoint({}, "  " + folder.string() + " ", false);
  ASSERT_TRUE(copied.ok()) << copied.error().text();
  manager->waitIdle();
  EXPECT_EQ(peer->job(*copied).state, kJobComplete) << peer->job(*copied).message;
  EXPECT_EQ(peer->bundles["2031.02.02"].TreskSource, "LOCAL");
  EXPECT_TRUE(fs::exists(depot->PackagesDir("2031.02.02") + "/cp001.zip"));
  EXPECT_TRUE(fs::exists(folder / "packages" / "cp001.zip")) << "a mount location is never changed";

  FixtureBundle third;
  third.version = "2031.03.03";
  const fs::path kept = tree(third, "kept");
  auto persisted = manager->UploadFromMountPoint({}, kept.string(), true);
  ASSERT_TRUE(persisted.ok());
  manager->waitIdle();
  EXPECT_EQ(peer->job(*persisted).state, kJobComplete) << peer->job(*persisted).message;
  // Keeping a folder in place copies its catalogue into the depot but not its packages. The
  // component records then point into the mount location, so the bundle depends on that folder
  // staying there.
  EXPECT_FALSE(fs::exists(depot->PackagesDir("2031.03.03")));
  EXPECT_TRUE(fs::exists(depot->ManifestDir("2031.03.03") + "/metadata.json"));
  auto comps = *peer->ListComponents({}, "2031.03.03");
  ASSERT_EQ(comps.size(), 2u);
  EXPECT_EQ(comps[0].ComponentLocation, kept.string() + "/packages/cp001.zip");
  EXPECT_EQ(comps[0].CompsigCount, 1);
  EXPECT_EQ(comps[1].CompsigCount, 1);
  EXPECT_EQ(std::get<std::string>(peer->changes["2031.03.03"]["mount_location"]), kept.string());
}

// A folder kept where it lies is read from later as the bundle's components: it passes the same
// signature check as one copied in, and a refusal leaves the folder as it was.
TEST_F(Onboarding, KeptFoldersPassTheSignatureCheckToo) {
  struct Case {
    std::string label;
    std::function<void(FixtureBundle&, const fs::path&)> spoil;
    std::string reasonStart;
  } cases[] = {
      {"no signature", [](FixtureBundle& b, const fs::path&) { b.files[0].withSignature = false; },
       "failed to save components: signature validation failed: cp001.zip: "},
      {"signed for other content",
       [](FixtureBundle&, const fs::path& root) {
         if (root.empty()) return;  // the first call, before the folder is written
         testing::writeFile(root / "packages" / "cp002.compsig",
                            testing::readFile(root / "packages" / "cp001.compsig"));
       },
       "failed to save components: signature validation failed: cp002.zip: "},
  };
  for (const Case& c : cases) {
    FixtureBundle bundle;
    // Each case is called twice. With an empty path it can change the bundle's description before
    // anything is written; with the real root it can change the files afterwards. The first case
    // needs the early call, the second waits for the late one, when there are signature files to
    // swap.
    c.spoil(bundle, {});
    const fs::path root = tree(bundle, "kept");
    c.spoil(bundle, root);
    const fs::path component = root / "packages" / "cp001.zip";
    const std::string before = testing::readFile(component);
    auto job = manager->UploadFromMountPoint({}, root.string(), true);
    ASSERT_TRUE(job.ok()) << c.label;
    manager->waitIdle();
    auto j = peer->job(*job);
    EXPECT_EQ(j.state, kJobError) << c.label;
    // Only the start is compared; the verifier's own reason follows the file name.
    EXPECT_EQ(j.message.rfind(c.reasonStart, 0), 0u) << c.label << ": " << j.message;
    // A refusal leaves neither a bundle record nor a folder in the depot, although the job had got
    // as far as saving components.
    EXPECT_TRUE(peer->bundles.empty()) << c.label;
    EXPECT_FALSE(fs::exists(depot->BundleDir("2031.01.01"))) << c.label;
    EXPECT_EQ(testing::readFile(component), before) << c.label;
    // Removed so that the next case starts from a freshly written folder, not from one this case
    // has spoiled.
    fs::remove_all(root);
  }
}

// The service runs as root: a bundle folder reached through a link, and an image path outside
// the depot (the hub only ever hands over one it wrote there), are refused before any job is made.
TEST_F(Onboarding, LinkedFoldersAndImagesOutsideTheDepotAreRefused) {
  const fs::path outside = dir.path() / "outside";
  testing::writeBundle(outside, {});
  testing::writeFile(dir.path() / "secret.iso", "not yours");
  fs::create_directories(mounts());
  fs::create_symlink(outside, mounts() / "link");
  fs::create_directories(depot->TRESKDir());
  // The link itself lies in the upload folder, so its spelled path is inside the depot. Refusing
  // it takes a look at what the path really is, not just at its prefix.
  fs::create_symlink(dir.path() / "secret.iso", treskFile("link.iso"));
  // Three spellings that lead through the same link. In the first the link is the last component.
  // With "/." or "/manifest/.." behind it the last component is a plain folder and the link sits
  // in the middle, so components have to be checked one by one, before any tidying of the path
  // hides them.
  const struct {
    fs::path location;
    std::string reason;
  } folders[] = {
      {mounts() / "link", "mountLocation must not be a symlink"},
      {mounts() / "link" / ".", "mountLocation must not contain symlink path components"},
      {mounts() / "link" / "manifest" / "..",
       "mountLocation must not contain symlink path components"},
  };
  for (const auto& c : folders) {
    auto refused = manager->UploadFromMountPoint({}, c.location.string(), true);
    ASSERT_FALSE(refused.ok()) << c.location;
    EXPECT_TRUE(refused.error().is(ErrInvalidFile())) << c.location;
    EXPECT_EQ(refused.error().text(), "bundle: invalid file: " + c.reason) << c.location;
  }
  for (const fs::path& image :
       {dir.path() / "secret.iso", fs::path(treskFile("link.iso")), fs::path("/etc/hostname")}) {
    auto refused = manager->TriggerISOUpload({}, image.string(), "x.iso", 1, "");
    ASSERT_FALSE(refused.ok()) << image;
    EXPECT_EQ(refused.error().text(), "bundle: invalid file: isoPath must lie inside the depot")
        << image;
  }
  EXPECT_TRUE(peer->jobs.empty());
}

// These bundles pass the entry point and get a job, then fail while files are extracted or
// components saved. The checks at the end show that a job failing that late leaves no record and
// no depot folder behind.
TEST_F(Onboarding, FailedChecksLeaveNoRecordAndNoDepotFolder) {
  struct Case {
    std::string label;
    std::function<void(FixtureBundle&)> spoil;
    std::string reasonStart;
  } cases[] = {
      {"tampered component",
       [](FixtureBundle& b) { b.files.push_back(FixtureFile("cp003.zip", "third")); },
       "failed to save components: signature validation failed: cp003.zip: "},
      {"wrong digest", [](FixtureBundle& b) { b.files[1].listedDigest = std::string(64, 'a'); },
       "failed to extract TRESK: component integrity: integrity check failed for cp002.zip: expected SHA256 aaaa"},
      {"unsafe catalogue name",
       [](FixtureBundle& b) {
         // Seen from packages/sub, the name ../up.zip still lies within the bundle's tree, so
         // writing the fixture harms nothing outside. Without a digest in the catalogue there is
         // nothing for the integrity step to compare, which leaves the later check of the name to
         // refuse it.
         b.files.push_back(FixtureFile("../up.zip", "x"));
         b.files.back().withDigest = false;
         b.files.back().folder = "packages/sub";
         b.files.back().withSignature = false;
       },
       "failed to save components: signature validation failed: invalid metadata filename \"../up.zip\""},
  };
  for (const Case& c : cases) {
    FixtureBundle bundle;
    c.spoil(bundle);
    // A folder for each case, named by its label, so that files of one case cannot turn up in the
    // next.
    const fs::path root = tree(bundle, c.label);
    if (c.label == "tampered component") {
      // Signed for other content.
      testing::writeFile(root / "packages" / "cp003.compsig",
                         testing::readFile(root / "packages" / "cp001.compsig"));
    }
    auto job = manager->UploadFromMountPoint({}, root.string(), false);
    ASSERT_TRUE(job.ok()) << c.label;
    manager->waitIdle();
    auto j = peer->job(*job);
    EXPECT_EQ(j.state, kJobError) << c.label;
    EXPECT_EQ(j.message.rfind(c.reasonStart, 0), 0u) << c.label << ": " << j.message;
    EXPECT_TRUE(peer->bundles.empty()) << c.label;
    EXPECT_FALSE(fs::exists(depot->BundleDir("2031.01.01"))) << c.label;
    // The activity repeats the job's message in full, so the reason can be read in either place.
    EXPECT_EQ(peer->activities.back().Message, "Firmware bundle upload failed: " + j.message);
  }
}

// Goes from the cheapest refusal to the latest: bad input without a job, the limit on stored
// bundles, the disk space check, and last the two duplicate checks made inside a job.
TEST_F(Onboarding, EntryPointRefusalsAndDuplicates) {
  StringSource empty("");
  EXPECT_EQ(manager->Upload({}, empty, "b.zip", 0).error().text(),
            "bundle: invalid file: failed to read file header");
  // A ZIP file begins with the letters PK, so these bytes are refused whatever the name says.
  StringSource notZip("MZ......");
  EXPECT_EQ(manager->Upload({}, notZip, "b.zip", 0).error().text(),
            "bundle: invalid file: uploaded file does not have a valid ZIP signature");
  // The reason names the extension and not the content: a name that is not accepted settles the
  // matter.
  StringSource any("x");
  EXPECT_EQ(manager->Upload({}, any, "b.tar", 0).error().text(),
            "bundle: invalid file: only .iso and .zip files are accepted");
  EXPECT_EQ(manager->UploadFromMountPoint({}, " ", false).error().text(),
            "bundle: invalid file: mountLocation is required");
  testing::writeFile(dir.path() / "plain", "x");
  EXPECT_EQ(
      manager->UploadFromMountPoint({}, (dir.path() / "plain").string(), false).error().text(),
      "bundle: invalid file: mountLocation must be a directory");
  fs::create_directories(dir.path() / "nomanifest");
  EXPECT_EQ(
      manager->UploadFromMountPoint({}, (dir.path() / "nomanifest").string(), false).error().text(),
      "bundle: invalid file: mountLocation must contain a manifest directory");
  EXPECT_TRUE(peer->jobs.empty()) << "refusals before the job create none";

  // The peer now reports ten bundles whatever it holds. Ten is also the limit, so a depot that has
  // just reached it takes no further bundle.
  peer->countOverride = 10;
  fs::create_directories(depot->TRESKDir());
  testing::writeFile(treskFile("x.iso"), "x");
  auto full = manager->TriggerISOUpload({}, treskFile("x.iso"), "x.iso", 1, "");
  ASSERT_FALSE(full.ok());
  EXPECT_TRUE(full.error().is(ErrCapacityLimitReached()));
  EXPECT_EQ(full.error().text(),
            "bundle: capacity limit reached: maximum firmware bundle limit of 10 has been reached");
  peer->countOverride = -1;
  // Cleared so that its absence after the next refusal means something: that upload must not even
  // have created the folder.
  fs::remove_all(depot->TRESKDir());

  Config big;
  // 2^40 MB is 2^60 bytes, far more than a test host has free, and it still fits into int64_t
  // after the conversion to bytes.
  big.BundleUploadMinReserveMB = int64_t{1} << 40;
  makeManager(big);
  fs::create_directories(dir.path() / "depot");
  StringSource iso("CD001");
  auto space = manager->Upload({}, iso, "b.iso", 100);
  ASSERT_FALSE(space.ok());
  EXPECT_TRUE(space.error().is(ErrInsufficientDiskSpace()));
  // Unlike the refusals above, this one comes after a job was made, so the caller gets an error
  // and the job ends in error too. The name job1 also confirms that the earlier calls made none.
  EXPECT_EQ(peer->jobs["job1"].state, kJobError);
  EXPECT_FALSE(fs::exists(depot->TRESKDir())) << "the stream is not stored";
  makeManager({});

  // The same image twice: the second job fails and its own stored file goes.
  const fs::path root = tree();
  testing::zipFolder(root, dir.path() / "b.zip");
  const std::string bytes = testing::readFile(dir.path() / "b.zip");
  // Two sources over the same bytes, because each remembers its position and is used up by one
  // upload.
  StringSource first(bytes), second(bytes);
  ASSERT_TRUE(manager->Upload({}, first, "b.zip", 0).ok());
  manager->waitIdle();
  auto again = manager->Upload({}, second, "b.zip", 0);
  ASSERT_TRUE(again.ok());
  manager->waitIdle();
  // The id is the same as well, but the reason given is the checksum: that check comes before the
  // metadata is read.
  EXPECT_EQ(peer->job(*again).message,
            "firmware bundle with identical checksum already exists: 2031.01.01");
  EXPECT_TRUE(fs::is_empty(depot->TRESKDir()));

  // Same id from another file.
  FixtureBundle other;
  // The version stays 2031.01.01 while a component's content differs, so no checksum matches and
  // the id alone gives the duplicate away.
  other.files[0].content = "changed";
  const fs::path sameId = tree(other, "same-id");
  auto dup = manager->UploadFromMountPoint({}, sameId.string(), false);
  ASSERT_TRUE(dup.ok());
  manager->waitIdle();
  EXPECT_EQ(peer->job(*dup).message,
            "bundle: duplicate: firmware bundle \"TRESK 2031.01.01\" already exists");
}

// A stored image normally goes when its job ends. A custom bundle's image stays until the bundle
// is deleted, so a failing job must not remove a file that a stored bundle still needs, and a
// deletion must remove exactly that bundle's file.
TEST_F(Onboarding, RetainedCustomImageSurvivesAndDeletionTakesIt) {
  FixtureBundle custom;
  custom.version = "2031.01.01";
  const fs::path root = tree(custom);
  // The custom bundle takes its id from this file name: bp-0123456789abcdef01234567.xml gives
  // 0123456789abcdef01234567. The catalogue's version, 2031.01.01, becomes the base bundle that
  // the record refers to.
  testing::writeFile(root / "packages" / "bp-0123456789abcdef01234567.xml", "<bundle/>");
  fs::create_directories(depot->TRESKDir());
  const std::string image = treskFile("custom.iso");
  testing::makeISO(root, image);
  auto job = manager->TriggerISOUpload({}, image, "custom.iso", 0, "custom");
  ASSERT_TRUE(job.ok());
  manager->waitIdle();
  ASSERT_EQ(peer->job(*job).state, kJobComplete) << peer->job(*job).message;
  const std::string id = "0123456789abcdef01234567";
  EXPECT_TRUE(fs::exists(image)) << "a custom bundle keeps its image";
  EXPECT_EQ(std::get<int64_t>(peer->changes[id]["custom_tresk_generated"]), 1);
  EXPECT_EQ(std::get<std::string>(peer->changes[id]["base_bundle_uri"]),
            "/brantis/v1/firmware-bundles/2031.01.01");
  // Custom bundles have their categories filled in; the plain bundle in the first test has an
  // empty one.
  EXPECT_EQ((*peer->ListComponents({}, id))[0].Category, "Firmware");

  // Onboarding the retained image again must not destroy it.
  auto again = manager->TriggerISOUpload({}, image, "custom.iso", 0, "");
  ASSERT_TRUE(again.ok());
  manager->waitIdle();
  EXPECT_EQ(peer->job(*again).state, kJobError);
  EXPECT_TRUE(fs::exists(image));

  // An upload of the same name by a running job of this process, and a different file of that name.
  testing::writeFile(treskFile("other_custom.iso"), "not this bundle");
  auto del = manager->Delete({}, id);
  ASSERT_TRUE(del.ok());
  manager->waitIdle();
  auto d = peer->job(*del);
  EXPECT_EQ(d.state, kJobComplete) << d.message;
  // The files go before the record. A deletion cut short in between leaves a record in the
  // DELETING state, and DeletionGates shows that such a bundle can be deleted again.
  EXPECT_EQ(d.messages,
            (std::vector<std::string>{"Validating bundle state", "Checking for active jobs",
                                      "Setting bundle state to DELETING", "Removing files",
                                      "Deleting database record", "Firmware bundle deleted"}));
  EXPECT_FALSE(fs::exists(image));
  // The name ends in _custom.iso, just as a stored upload of custom.iso with a prefix would. The
  // ending is therefore not enough to decide that a file belongs to the deleted bundle; its
  // content has to agree.
  EXPECT_TRUE(fs::exists(treskFile("other_custom.iso")))
      << "a file of that name with other content stays";
  EXPECT_FALSE(fs::exists(depot->BundleDir(id)));
  EXPECT_EQ(peer->bundles.count(id), 0u);
  EXPECT_EQ(peer->activities.back().Message, "Firmware bundle deleted successfully: custom.iso");
}

// An unknown id is refused in the call itself. The other conditions are looked at inside the job,
// so Delete returns a job id even for a bundle that then stays.
TEST_F(Onboarding, DeletionGates) {
  EXPECT_TRUE(manager->Delete({}, "nope").error().is(ErrNotFound()));
  EXPECT_TRUE(peer->jobs.empty());

  struct Case {
    std::string state;
    std::vector<std::string> active;
    // Empty where the deletion is expected to go through; otherwise the job's exact message.
    std::string message;
  } cases[] = {
      {kStateUploading,
       {},
       "cannot delete firmware bundle 'b1': bundle is not ready (state: UPLOADING)"},
      {kStateInventoryCompleted,
       {"j9", "j10"},
       "cannot delete firmware bundle 'b1': 2 related job(s) are currently in progress"},
      // Left by a crash: no job of this process holds it.
      {kStateProcessing, {}, ""},
      {kStateDeleting, {}, ""},
  };
  Config cfg;
  // Set for the whole loop, so the cases without active jobs run under the same configuration as
  // the one that is blocked by two.
  cfg.ActiveJobTemplatesBlockingDelete = {"FirmwareUpdate.New"};
  makeManager(cfg);
  for (const Case& c : cases) {
    Bundle b;
    b.ID = "b1";
    b.State = c.state;
    // Written straight into the peer, because a finished onboarding does not leave states such as
    // UPLOADING or PROCESSING behind. Each round overwrites the record of the one before.
    peer->bundles["b1"] = b;
    peer->activeJobs = c.active;
    // Gives the bundle a folder, so that its removal or survival can be seen.
    testing::writeFile(depot->PackagesDir("b1") + "/x.zip", "x");
    auto job = manager->Delete({}, "b1");
    ASSERT_TRUE(job.ok());
    manager->waitIdle();
    auto j = peer->job(*job);
    if (c.message.empty()) {
      EXPECT_EQ(j.state, kJobComplete) << c.state << ": " << j.message;
      EXPECT_FALSE(fs::exists(depot->BundleDir("b1")));
    } else {
      EXPECT_EQ(j.state, kJobError) << c.state;
      EXPECT_EQ(j.message, c.message);
      EXPECT_EQ(peer->bundles["b1"].State, c.state) << "state unchanged";
      EXPECT_TRUE(fs::exists(depot->BundleDir("b1")));
    }
  }
}

TEST_F(Onboarding, SolverCallAndPkgDetails) {
  // A scripted solver: writes pkg_details.json into the manifest folder it is given.
  common::http::Server solver(common::http::ServerOptions{});
  // The handler raises it on a server thread. The plain string beside it is read after waitIdle,
  // when the call that wrote it has been answered.
  std::atomic<int> calls{0};
  std::string lastBody;
  solver.router().post("/api/zoltra/bundles/details/calculate", [&](common::http::Request& req,
                                                                    common::http::Response& res) {
    ++calls;
    lastBody = req.body;
    auto doc = common::json::Document::parse(req.body);
    const std::string manifest(*doc->root().member("ManifestPath").string());
    // The version in the manifest path chooses the answer: 2031.09.09 is refused, other bundles
    // get their file.
    if (manifest.find("2031.09.09") != std::string::npos) {
      res.setJson(404, R"({"HttpStatus":404,"StatusCode":2,"Status":"manifest not available"})");
      return;
    }
    // The result is a file and not the response body, so the handler has to write where the
    // request points; the 200 merely says that it is there.
    testing::writeFile(fs::path(manifest) / "pkg_details.json", "{}");
    res.setJson(200,
                R"({"HttpStatus":200,"StatusCode":0,"Status":"Successfully created the file"})");
  });
  ASSERT_TRUE(solver.start().ok());
  // The base address ends in an extra slash, which has to be absorbed when the request path is
  // added: the route above is registered with a single one.
  makeManager({}, std::make_shared<HttpZoltraCalculator>(
                      solver.baseUrl() + "/", std::make_shared<const common::http::Client>()));
  auto job = manager->UploadFromMountPoint({}, tree().string(), false);
  ASSERT_TRUE(job.ok());
  manager->waitIdle();
  EXPECT_EQ(peer->job(*job).state, kJobComplete);
  EXPECT_TRUE(fs::exists(depot->ManifestDir("2031.01.01") + "/pkg_details.json"));
  // Compared as raw text, so the order of the members and the empty download server count as well.
  EXPECT_EQ(lastBody, "{\"ManifestPath\":\"" + depot->ManifestDir("2031.01.01") +
                          "\",\"ComponentLocation\":\"" + depot->PackagesDir("2031.01.01") +
                          "\",\"ComponentDownloadServer\":\"\"}");
  auto existing = manager->generatePkgDetails({}, "2031.01.01", "");
  ASSERT_TRUE(existing.ok());
  EXPECT_EQ(calls.load(), 1) << "an existing pkg_details.json is kept without a call";

  // A solver refusal costs the file; the bundle is onboarded and stays usable: the first use that
  // needs its details makes them.
  FixtureBundle other;
  other.version = "2031.09.09";
  auto refused = manager->UploadFromMountPoint({}, tree(other, "other").string(), false);
  ASSERT_TRUE(refused.ok());
  manager->waitIdle();
  EXPECT_EQ(peer->job(*refused).state, kJobComplete);
  EXPECT_EQ(peer->bundles["2031.09.09"].State, kStateInventoryCompleted);
  // Called directly, the solver's refusal comes back as an error quoting its status and body. In
  // the job above the same refusal did not change the outcome.
  auto direct = manager->generatePkgDetails({}, "2031.09.09", "");
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().text(),
            "calculate bundle details: ZOLTRA service returned http 404: "
            "{\"HttpStatus\":404,\"StatusCode\":2,\"Status\":\"manifest not available\"}");
  (void)solver.stop(std::chrono::seconds(5));
}

// Anything but regular files and folders in a mount location fails the job at once, naming it,
// before a file is opened; the upload slot and the bundle id are free again afterwards.
TEST_F(Onboarding, ASpecialFileInAMountLocationFailsTheJobAtOnce) {
  // A catalogue, a component and a file that no catalogue lists: the whole tree has to be
  // inspected, not just the names the service is going to read.
  for (const char* name : {"manifest/metadata.json", "packages/cp001.zip", "boot/pipe"}) {
    const fs::path root = tree({}, "special");
    fs::create_directories((root / name).parent_path());
    // mkfifo fails on a name that is taken, so the regular file goes first. For boot/pipe there is
    // nothing to remove, which is no error.
    fs::remove(root / name);
    // Opening a FIFO for reading blocks until somebody opens it for writing, which nobody does
    // here. A job that opened it would hang, and waitIdle with it.
    ASSERT_EQ(::mkfifo((root / name).c_str(), 0600), 0) << name;
    // Copying a folder and keeping it in place have to refuse the file alike, with the same
    // message.
    for (bool persist : {false, true}) {
      auto job = manager->UploadFromMountPoint({}, root.string(), persist);
      ASSERT_TRUE(job.ok()) << name;
      manager->waitIdle();
      auto j = peer->job(*job);
      EXPECT_EQ(j.state, kJobError) << name;
      EXPECT_EQ(j.message,
                std::string("failed to inspect mounted bundle: special file detected at \"") +
                    name + "\" - TRESK may have been tampered with")
          << name;
      EXPECT_TRUE(peer->bundles.empty()) << name;
      // A slot not given back by the failed job would leave the count below the configured number.
      EXPECT_EQ(manager->uploadSemaphore().available(), manager->config().MaxConcurrentUpload);
    }
    fs::remove_all(root);
  }
  auto clean = manager->UploadFromMountPoint({}, tree().string(), false);
  ASSERT_TRUE(clean.ok());
  manager->waitIdle();
  EXPECT_EQ(peer->job(*clean).state, kJobComplete) << "the bundle id was not held";
}

// Refuses to connect a given number of times, then writes pkg_details.json as the solver does.
struct LateSolver : ZoltraCalculator {
  int refusals = 0;
  // Counts refused calls as well as answered ones.
  int calls = 0;
  common::Result<common::bundles::BundleDetailsResponse>
  CalculateBundleDetails(const Context&, const common::bundles::BundleDetailsRequest& r) override {
    // The count is compared before it is raised: with 3 refusals, the calls that find 0, 1 and 2
    // fail and the fourth is answered, leaving calls at 4.
    if (calls++ < refusals) {
      // The transport error goes along with the text. It tells a solver that is not listening yet,
      // which is worth waiting for, from one that answered and refused.
      return common::Error(
          "call ZOLTRA service: connect: refused",
          common::http::TransportError{common::http::TransportErrorKind::kConnect});
    }
    testing::writeFile(fs::path(r.ManifestPath) / "pkg_details.json", "{}");
    return common::bundles::BundleDetailsResponse{};
  }
};

// The hub starts the solver; a bundle onboarded before it listens waits for it, within a bound,
// and one whose details could not be made says so in its job and activity.
TEST_F(Onboarding, BundleDetailsWaitForASolverThatIsNotUpYet) {
  // A sleep moves this clock forward at once, so the pauses between attempts cost no real time and
  // can still be measured below.
  common::ManualClock clock(common::ManualClock::Mode::kAdvanceOnSleep);
  // Three refusals are fewer than the 30 attempts the manager makes, so the details get made; 1000
  // are more, so the wait ends at its bound.
  struct Case {
    int refusals;
    bool made;
  } cases[] = {{3, true}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusals);
    auto solver = std::make_shared<LateSolver>();
    solver->refusals = c.refusals;
    makeManager({}, solver, {BaselineManager::WithClock(clock)});
    const auto start = clock.now();
    FixtureBundle bundle;
    // The peer and the depot outlive makeManager, so the second round needs a version of its own
    // to not be a duplicate.
    bundle.version = c.made ? "2031.07.01" : "2031.07.02";
    auto job = manager->UploadFromMountPoint({}, tree(bundle, bundle.version).string(), false);
    ASSERT_TRUE(job.ok());
    manager->waitIdle();
    auto j = peer->job(*job);
    EXPECT_EQ(j.state, kJobComplete);
    EXPECT_EQ(peer->bundles[bundle.version].State, kStateInventoryCompleted);
    EXPECT_EQ(fs::exists(depot->ManifestDir(bundle.version) + "/pkg_details.json"), c.made);
    if (c.made) {
      EXPECT_EQ(solver->calls, 4);
      EXPECT_EQ(j.message, "Firmware bundle processed from mount location");
    } else {
      EXPECT_EQ(solver->calls, 30) << "the wait is bounded";
      EXPECT_LE(clock.now() - start, std::chrono::minutes(2));
      // The job completes without the file, but its message says what is missing and why, so the
      // gap is not silent. The activity checked below carries the same note.
      EXPECT_EQ(j.message.rfind("Firmware bundle processed from mount location; bundle details "
                                "(pkg_details.json) could not be made: calculate bundle details: "
                                "call ZOLTRA service",
                                0),
                0u)
          << j.message;
      EXPECT_NE(peer->activities.back().Message.find("bundle details (pkg_details.json) could not "
                                                     "be made"),
                std::string::npos)
          << peer->activities.back().Message;
    }
  }
}

#ifdef METAGEN_BINARY
// Covers the generator's three outcomes: it writes the catalogue that the bundle lacks, it hangs
// and is stopped, or it is not there at all. The last two call generateMetadata directly, so the
// error can be read without a job around it.
TEST_F(Onboarding, MissingCatalogueIsGeneratedByTheMetadataGenerator) {
  Config cfg;
  cfg.MetadataGeneratorPath = METAGEN_BINARY;
  makeManager(cfg);
  acceptUnsignedComponents();
  const fs::path root = mounts() / "xml";
  testing::writeXMLBundle(root);
  auto job = manager->UploadFromMountPoint({}, root.string(), true);
  ASSERT_TRUE(job.ok());
  manager->waitIdle();
  auto j = peer->job(*job);
  EXPECT_EQ(j.state, kJobComplete) << j.message;
  EXPECT_TRUE(fs::exists(depot->ManifestDir("2031.05.20.01") + "/metadata.json"));
  EXPECT_EQ(std::get<std::string>(peer->changes["2031.05.20.01"]["bundle_generation"]),
            "BUNDLE_KYR_11");
  for (auto& e : fs::directory_iterator(depot->ManifestDir("2031.05.20.01"))) {
    EXPECT_NE(e.path().filename().string().rfind(".metadata-", 0), 0u)
        << "no partial catalogue left";
  }

  // A generator that hangs is stopped at the time limit and leaves nothing under the real name.
  const fs::path hang = dir.path() / "hang.sh";
  // With exec the shell itself becomes the sleeping process, so stopping the child leaves no
  // separate sleep behind. The echoed word shows later that output written before the limit is
  // kept in the error.
  testing::writeFile(hang, "#!/bin/sh\necho started\nexec sleep 30\n");
  fs::permissions(hang, fs::perms::owner_all);
  cfg.MetadataGeneratorPath = hang.string();
  cfg.MetadataGeneratorTimeout = std::chrono::milliseconds(300);
  makeManager(cfg);
  // Takes away the catalogue that the successful run stored; otherwise the check after the timeout
  // would find that one.
  fs::remove_all(depot->BundleDir("2031.05.20.01"));
  auto generated = manager->generateMetadata({}, root.string());
  ASSERT_FALSE(generated.ok());
  EXPECT_EQ(generated.error().text().rfind("metadata_generator timed out after 300ms: ", 0), 0u)
      << generated.error().text();
  EXPECT_NE(generated.error().text().find("\noutput: started"), std::string::npos);
  EXPECT_FALSE(fs::exists(depot->ManifestDir("2031.05.20.01") + "/metadata.json"));

  cfg.MetadataGeneratorPath = (dir.path() / "absent").string();
  makeManager(cfg);
  // A configured path with no file behind it is reported as such, before the bundle is of any
  // interest.
  EXPECT_EQ(manager->generateMetadata({}, root.string())
                .error()
                .text()
                .rfind("configured metadata generator binary not found at ", 0),
            0u);
}

// The generated catalogue takes its checksums from the copy's read of the files (or, for a bundle
// kept in place, from hashing them): either way it is the file the generator writes when it hashes
// the packages itself.
TEST_F(Onboarding, AGeneratedCatalogueIsTheOneTheGeneratorWritesWhenItHashes) {
  Config cfg;
  cfg.MetadataGeneratorPath = METAGEN_BINARY;
  makeManager(cfg);
  acceptUnsignedComponents();
  for (bool persist : {false, true}) {
    SCOPED_TRACE(persist);
    const fs::path root = mounts() / (persist ? "kept" : "copied");
    testing::writeXMLBundle(root);
    // Locates the bundle XML and reads the generation with the service's own functions, so that
    // the direct run of the generator starts from the same values as the job.
    auto bpxml = findBundleXML(root.string());
    ASSERT_TRUE(bpxml.ok());
    auto info = parseBundleXMLVersionAndGeneration(*bpxml);
    ASSERT_TRUE(info.ok());
    const fs::path selfHashed = dir.path() / "self-hashed.json";
    common::process::Command command{
        .program = METAGEN_BINARY,
        .args = {"-bpxml", *bpxml, "-metaxml", (root / "manifest" / "meta.xml").string(), "-mdxml",
                 (root / "packages" / "masterdependency.xml").string(), "-packages",
                 (root / "packages").string(), "-out", selfHashed.string(), "-gen",
                 info->generation, "-prereqmetaxml",
                 (root / "manifest" / "prerequisite_meta.xml").string()}};
    auto ran = common::process::run(command);
    ASSERT_TRUE(ran.ok() && ran->exitStatus == 0);

    auto job = manager->UploadFromMountPoint({}, root.string(), persist);
    ASSERT_TRUE(job.ok());
    manager->waitIdle();
    ASSERT_EQ(peer->job(*job).state, kJobComplete) << peer->job(*job).message;
    // Whole files are compared, so a different order or layout fails just as a wrong checksum
    // does.
    EXPECT_EQ(testing::readFile(depot->ManifestDir("2031.05.20.01") + "/metadata.json"),
              testing::readFile(selfHashed));
    // Folder and record both go, because the next round brings the same id and would otherwise be
    // refused as a duplicate.
    ASSERT_TRUE(depot->RemoveBundle("2031.05.20.01", {}).ok());
    peer->bundles.clear();
  }
}

// A second bundle of a stored bundle's id without a catalogue of its own is refused as a duplicate
// and leaves every file of the stored bundle as it was: its catalogue is generated elsewhere.
TEST_F(Onboarding, ARefusedDuplicateLeavesTheStoredBundleAlone) {
  Config cfg;
  cfg.MetadataGeneratorPath = METAGEN_BINARY;
  makeManager(cfg);
  acceptUnsignedComponents();
  const fs::path first = mounts() / "first";
  testing::writeXMLBundle(first);
  auto stored = manager->UploadFromMountPoint({}, first.string(), false);
  ASSERT_TRUE(stored.ok());
  manager->waitIdle();
  ASSERT_EQ(peer->job(*stored).state, kJobComplete) << peer->job(*stored).message;
  // Maps each file's path to its content, so comparing two snapshots shows added, missing and
  // altered files at once.
  auto contents = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(depot->BundleDir("2031.05.20.01"))) {
      if (e.is_regular_file()) files[e.path().string()] = testing::readFile(e.path());
    }
    return files;
  };
  const auto before = contents();
  // Makes sure that the catalogue is part of the snapshot; without it the comparison below could
  // pass and say nothing about the file this test is about.
  ASSERT_TRUE(before.count(depot->ManifestDir("2031.05.20.01") + "/metadata.json"));

  // Same id, other content: its generated catalogue differs from the stored one.
  const fs::path second = mounts() / "second";
  testing::writeXMLBundle(second);
  for (const auto& e : fs::directory_iterator(second / "packages")) {
    if (e.path().extension() == ".rpm") testing::writeFile(e.path(), "other content");
  }
  auto duplicate = manager->UploadFromMountPoint({}, second.string(), false);
  ASSERT_TRUE(duplicate.ok());
  manager->waitIdle();
  // The name is taken from the stored record, because the message speaks of the bundle that is
  // already there.
  EXPECT_EQ(peer->job(*duplicate).message, "bundle: duplicate: firmware bundle \"" +
                                               peer->bundles["2031.05.20.01"].DisplayName +
                                               "\" already exists");
  EXPECT_EQ(contents(), before);
  // Looks beside the bundle's folder, in the one that holds all bundle folders, because that is
  // where a leftover private folder would show.
  for (const auto& e :
       fs::directory_iterator(fs::path(depot->BundleDir("2031.05.20.01")).parent_path())) {
    EXPECT_EQ(e.path().filename().string().rfind(".catalogue-", 0), std::string::npos)
        << "no private catalogue folder left: " << e.path();
  }
}

// A refused archive takes its stored file with it, however it came in.
TEST_F(Onboarding, RefusedArchivesLeaveNothingInTheUploadFolder) {
  struct Case {
    std::string label;
    std::vector<testing::ZipEntry> entries;
    std::string reason;
  } cases[] = {
      {"parent element",
       {{"manifest/metadata.json", "{}"}, {"../evil.txt", "x"}},
       "failed to inspect TRESK: mount bundle: zip archive contains invalid path entries"},
      {"link",
       {{"manifest/metadata.json", "{}"}, {"packages/l", "/etc", testing::EntryKind::kSymlink}},
       "failed to inspect TRESK: mount bundle: zip archive contains unsupported symbolic links"},
      {"no manifest",
       {{"packages/a.zip", "x"}},
       "failed to inspect TRESK: uploaded bundle is not a valid TRESK: missing manifest directory"},
  };
  // Each archive comes in both ways, since the file gets into the upload folder differently: for
  // TriggerISOUpload the test puts it there, while Upload stores the stream itself. The reason and
  // the cleanup have to be the same.
  for (const Case& c : cases) {
    fs::create_directories(depot->TRESKDir());
    const std::string name = "0f8fad5b-d9cb-469f-a165-70867728950e_bad.zip";
    testing::writeZip(treskFile(name), c.entries);
    // Despite the method's name a ZIP file is taken too and runs through the same job.
    auto byPath = manager->TriggerISOUpload({}, treskFile(name), name, 100, "");
    ASSERT_TRUE(byPath.ok()) << c.label;
    manager->waitIdle();
    EXPECT_EQ(peer->job(*byPath).state, kJobError) << c.label;
    EXPECT_EQ(peer->job(*byPath).message, c.reason) << c.label;
    EXPECT_TRUE(fs::is_empty(depot->TRESKDir())) << c.label << ": handed over by path";

    testing::writeZip(dir.path() / "bad.zip", c.entries);
    StringSource src(testing::readFile(dir.path() / "bad.zip"));
    auto streamed = manager->Upload({}, src, "bad.zip", 0);
    ASSERT_TRUE(streamed.ok()) << c.label;
    manager->waitIdle();
    EXPECT_EQ(peer->job(*streamed).message, c.reason) << c.label;
    EXPECT_TRUE(fs::is_empty(depot->TRESKDir())) << c.label << ": streamed";
    // One level above a folder that lies directly in the depot. A file that got no further than
    // the upload folder would already fail the emptiness check.
    EXPECT_FALSE(fs::exists(dir.path() / "depot" / "evil.txt")) << c.label;
  }
}

// Bundles made on hosts whose file names ignore letter case spell the fixed names as they like.
TEST_F(Onboarding, FixedBundleNamesMatchInAnyLetterCase) {
  // Files are renamed before the folder they lie in, because their paths change with the folder's
  // name.
  const fs::path zipTree = tree();
  fs::rename(zipTree / "manifest" / "metadata.json", zipTree / "manifest" / "Metadata.JSON");
  fs::rename(zipTree / "manifest" / "meta.xml", zipTree / "manifest" / "META.xml");
  fs::rename(zipTree / "manifest", zipTree / "Manifest");
  fs::rename(zipTree / "packages" / "masterdependency.xml",
             zipTree / "packages" / "MasterDependency.xml");
  fs::rename(zipTree / "packages", zipTree / "Packages");
  testing::zipFolder(zipTree, dir.path() / "mixed.zip");
  StringSource src(testing::readFile(dir.path() / "mixed.zip"));
  auto job = manager->Upload({}, src, "mixed.zip", 0);
  ASSERT_TRUE(job.ok()) << job.error().text();
  manager->waitIdle();
  EXPECT_EQ(peer->job(*job).state, kJobComplete) << peer->job(*job).message;
  ASSERT_EQ(peer->ListComponents({}, "2031.01.01")->size(), 2u) << "no component counted missing";
  const fs::path bundleDir = depot->BundleDir("2031.01.01");
  for (const char* file : {"packages/cp001.zip", "packages/cp002.compsig", "manifest/metadata.json",
                           "manifest/meta.xml", "manifest/masterdependency.xml"}) {
    EXPECT_TRUE(fs::exists(bundleDir / file)) << "the depot keeps its own spelling: " << file;
  }

  // Without a catalogue, the generator's inputs are found the same way; a kept folder's
  // components are recorded where they really are.
  Config cfg;
  cfg.MetadataGeneratorPath = METAGEN_BINARY;
  makeManager(cfg);
  acceptUnsignedComponents();
  const fs::path xml = mounts() / "xml";
  testing::writeXMLBundle(xml);
  fs::rename(xml / "manifest" / "meta.xml", xml / "manifest" / "Meta.XML");
  fs::rename(xml / "manifest", xml / "MANIFEST");
  fs::rename(xml / "packages" / "masterdependency.xml", xml / "packages" / "masterDependency.xml");
  fs::rename(xml / "packages", xml / "Packages");
  auto generated = manager->UploadFromMountPoint({}, xml.string(), true);
  ASSERT_TRUE(generated.ok()) << generated.error().text();
  manager->waitIdle();
  EXPECT_EQ(peer->job(*generated).state, kJobComplete) << peer->job(*generated).message;
  auto comps = peer->ListComponents({}, "2031.05.20.01");
  ASSERT_TRUE(comps.ok());
  ASSERT_FALSE(comps->empty());
  // The record has to use the folder's real spelling, Packages: where file names are
  // case-sensitive, a path through packages would lead nowhere.
  EXPECT_EQ(comps->front().ComponentLocation.rfind((xml / "Packages").string() + "/", 0), 0u)
      << comps->front().ComponentLocation;
}

// A bundle XML that names no supported operating system gets an empty list for the bundle's
// prerequisites from the generator; the bundle is onboarded all the same, and the generated
// catalogue reads through the service's own reader member for member.
TEST_F(Onboarding, GeneratedCatalogueWithoutOperatingSystemsIsOnboarded) {
  Config cfg;
  cfg.MetadataGeneratorPath = METAGEN_BINARY;
  makeManager(cfg);
  acceptUnsignedComponents();
  const fs::path root = mounts() / "xml";
  // The false leaves the supported operating systems out of the bundle XML.
  testing::writeXMLBundle(root, false);
  auto job = manager->UploadFromMountPoint({}, root.string(), true);
  ASSERT_TRUE(job.ok());
  manager->waitIdle();
  auto j = peer->job(*job);
  EXPECT_EQ(j.state, kJobComplete) << j.message;
  EXPECT_EQ(peer->bundles["2031.05.20.01"].State, kStateInventoryCompleted);
  // The record holds an empty JSON list, not a missing value.
  EXPECT_EQ(std::get<std::string>(peer->changes["2031.05.20.01"]["supported_os_list"]), "[]");

  const std::string text =
      testing::readFile(depot->ManifestDir("2031.05.20.01") + "/metadata.json");
  auto raw = common::json::Document::parse(text);
  ASSERT_TRUE(raw.ok());
  // The reader's own type has an object here, with SupportedOperatingSystems inside. An empty
  // array is a second shape that it has to accept and read as no systems.
  const auto bundlePrerequisites = raw->root().at({"Bundles"}).element(0).member("Prerequisites");
  ASSERT_TRUE(bundlePrerequisites.isArray()) << "the generator's own shape for no systems";
  EXPECT_EQ(bundlePrerequisites.size(), 0u);

  auto read = parseCatalogue(text);
  ASSERT_TRUE(read.ok()) << read.error().text();
  ASSERT_EQ(read->Bundles.size(), 1u);
  EXPECT_EQ(read->Bundles[0].ID.Version, "2031.05.20.01");
  EXPECT_TRUE(read->Bundles[0].Prerequisites.SupportedOperatingSystems.empty());
  // Components and the top-level prerequisites: every record and file the generator wrote.
  for (const char* list : {"Components", "Prerequisites"}) {
    const auto written = raw->root().member(list);
    const auto& decoded =
        std::string_view(list) == "Components" ? read->Components : read->Prerequisites;
    ASSERT_TRUE(written.isArray()) << list;
    ASSERT_GT(written.size(), 0u) << list;
    ASSERT_EQ(decoded.size(), written.size()) << list;
    for (size_t i = 0; i < decoded.size(); ++i) {
      const auto record = written.element(i);
      // The placeholder makes a record without a ProductId fail, where an empty default would
      // match an empty decoded field.
      EXPECT_EQ(decoded[i].ProductID, record.member("ProductId").string().value_or("?"));
      ASSERT_EQ(decoded[i].Versions.size(), record.member("Versions").size());
      // The comparison goes into the first version of each record; further versions are covered by
      // their number alone.
      const auto package = record.member("Versions").element(0).member("Package");
      const auto& got = decoded[i].Versions[0].Package;
      EXPECT_EQ(got.UpgradeRequirements, package.member("UpgradeRequirements").string());
      EXPECT_EQ(got.Name.size(), package.member("Name").size());
      ASSERT_EQ(got.Files.size(), package.member("Files").size()) << decoded[i].ProductID;
      // Name, checksum and size are compared as the strings the generator wrote, and the nested
      // file list by its length.
      for (size_t f = 0; f < got.Files.size(); ++f) {
        const auto file = package.member("Files").element(f);
        EXPECT_EQ(got.Files[f].Name, file.member("Name").string());
        EXPECT_EQ(got.Files[f].SHA256Sum, file.member("SHA256Sum").string());
        EXPECT_EQ(got.Files[f].Bytes, file.member("Bytes").string());
        EXPECT_EQ(got.Files[f].FileList.size(), file.member("FileList").size());
      }
    }
  }
}
#endif

}  // namespace
}  // namespace baseline

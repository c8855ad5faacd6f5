/*
 * Tests the building of a custom bundle from its inputs to the finished archive. First come the
 * input file parser and the argument checks, then the Pipeline fixture, which writes a small base
 * bundle into a temp folder and runs CreateCustomTRESK on it. Its hooks() wraps the real build
 * steps so that each adds its name to ran_, and replaces outside calls such as the solver; tests
 * compare ran_, the status code and what is left in the output folder. The last test needs a host
 * xorriso and a second file system, because it reads finished images back.
 */
#include "internal/createcustom/builder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_process.hpp"
#include "common/clock.hpp"
#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "componentpackages/metadata/package_fixtures.hpp"
#include "exitcode/exitcode.hpp"
#include "internal/createcustom/packing.hpp"
#include "internal/logging/logging.hpp"
#include "support/bundle_fixtures.hpp"

namespace {

namespace cc = pendrall::createcustom;
namespace fs = std::filesystem;
using common::testing::TempFolder;

// Stands at 2023-11-14T22:13:20Z.
const common::ManualClock kFixedClock(common::ManualClock::Mode::kBlocking,
                                      common::ManualClock::kDefaultStart,
                                      std::chrono::system_clock::from_time_t(1700000000));

int codeOf(const common::Status& status) {
  return status.ok() ? 0 : pendrall::exitcode::codeOf(status.error());
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ParseInputFile, ReadsTextsFlagsAndCommaListsAndPassesOverUnusableValues) {
  TempFolder folder;
  struct Case {
    std::string name;
    std::string json;
    std::function<void(const cc::Options&)> check;
  };
  // The cases lean on the preset values in the loop below. An empty text leaves tresklocation as
  // it was, but a list of blanks clears osfilters; null turns nomanifest from true to false, while
  // the text "false" leaves bootable alone. "Server" with a capital is another key, so srv stays.
  const std::vector<Case> cases{
      {"list with a blank item and bootable false",
       R"({"bootable":false,"componentlist":"a.exe, ,b.rpm","tresklocation":"/base"})",
       [](const cc::Options& o) {
         EXPECT_FALSE(o.Bootable);
         EXPECT_EQ(o.ComponentList, (std::vector<std::string>{"a.exe", "b.rpm"}));
         EXPECT_EQ(o.TRESKLocation, "/base");
       }},
      {"wrong types leave the fields as they were",
       R"({"componentlist":["x"],"bootable":"false","tresklocation":"","version":7})",
       [](const cc::Options& o) {
         EXPECT_EQ(o.ComponentList, (std::vector<std::string>{"keep.exe"}));
         EXPECT_TRUE(o.Bootable);
         EXPECT_EQ(o.TRESKLocation, "/before");
         EXPECT_EQ(o.Version, "1.0");
       }},
      {"null flag is false, a list of blanks empties the field, keys are case-sensitive",
       R"({"skipostrel":true,"nomanifest":null,"osfilters":" , ","Server":"x","hotfixlocation":"/h1,/h2",)"
       R"("generations":"Kyr11","debugloglocation":"/logs","isconveniencebundle":true})",
       [](const cc::Options& o) {
         EXPECT_TRUE(o.SkipOSTREL);
         EXPECT_FALSE(o.NoManifest);
         EXPECT_TRUE(o.OSFilters.empty());
         EXPECT_EQ(o.Server, (std::vector<std::string>{"srv"}));
         EXPECT_EQ(o.HotfixLocations, (std::vector<std::string>{"/h1", "/h2"}));
         EXPECT_EQ(o.Generations, (std::vector<std::string>{"Kyr11"}));
         EXPECT_EQ(o.DebugLogLocation, "/logs");
         EXPECT_TRUE(o.IsConvenienceBundle);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets fresh options with preset values, so that a field left alone can be told from
    // one that was reset. Bootable is not set here, so its default must be true for the second
    // case to hold.
    cc::Options options;
    options.ComponentList = {"keep.exe"};
    options.TRESKLocation = "/before";
    options.Version = "1.0";
    options.NoManifest = true;
    options.OSFilters = {"linux"};
    options.Server = {"srv"};
    ASSERT_TRUE(cc::ParseInputFile(folder.write("in.json", c.json), options).ok());
    c.check(options);
  }
}

TEST(ParseInputFile, UnreadableOrNonObjectFilesGiveCode4) {
  TempFolder folder;
  cc::Options options;
  common::Status missing = cc::ParseInputFile(folder.file("none.json"), options);
  EXPECT_EQ(codeOf(missing), 4);
  EXPECT_EQ(missing.error().text().rfind("[4] cannot read --inputfile: ", 0), 0u)
      << missing.error().text();
  // The array and the quoted text are valid JSON, yet they get the same answer as broken text,
  // since an object is required at the top.
  for (const char* text : {"[1,2]", "not json", "\"text\""}) {
    common::Status bad = cc::ParseInputFile(folder.write("in.json", text), options);
    EXPECT_EQ(codeOf(bad), 4) << text;
    EXPECT_EQ(bad.error().text().rfind("[4] --inputfile is not valid JSON: ", 0), 0u)
        << bad.error().text();
  }
}

TEST(ValidateArgs, ChecksRunInOrderWithTheirCodesAndMessages) {
  TempFolder folder;
  const std::string base = folder.file("base");
  const std::string out = folder.file("out");
  fs::create_directories(base);
  fs::create_directories(out);
  folder.write("full/file.txt", "x");
  folder.write("plain.txt", "x");
  fs::create_directories(folder.file("hf1"));
  fs::create_directories(folder.file("hf2"));
  // hfb has a manifest subfolder, which makes it count as a bundle; hf1 and hf2 have none and
  // count as supplements.
  fs::create_directories(folder.file("hfb/manifest"));
  struct Case {
    std::string name;
    std::function<void(cc::Options&)> change;
    int code;
    std::string message;
  };
  // Each case starts from options that pass and spoils or varies a part of them. With both
  // locations empty the base is reported, so it is checked first. The extension is looked for
  // after the last slash: a.zip/c has none, because the dot is in a folder name, and c.iso.part
  // ends in .part. The path with ".." in the middle leads to an existing folder, but is refused
  // for its text all the same.
  const std::vector<Case> cases{
      {"everything empty names the base first",
       [](cc::Options& o) { o.TRESKLocation = o.OutputLocation = ""; }, 5,
       "[5] --tresklocation is required"},
      {"no output location", [](cc::Options& o) { o.OutputLocation = ""; }, 5,
       "[5] --outputlocation is required"},
      {"no file name", [](cc::Options& o) { o.OutputFilename = ""; }, 5,
       "[5] --outputfilename is required"},
      {"capital ISO is accepted", [](cc::Options& o) { o.OutputFilename = "c.ISO"; }, 0, ""},
      {"last extension counts", [](cc::Options& o) { o.OutputFilename = "c.iso.part"; }, 7,
       "[7] --outputfilename must end with .iso or .zip"},
      {"no dot after the last slash", [](cc::Options& o) { o.OutputFilename = "a.zip/c"; }, 7,
       "[7] --outputfilename must end with .iso or .zip"},
      {"bp- alone", [](cc::Options& o) { o.BundleName = "bp-"; }, 36,
       "[36] --bundlename must match ^bp-[a-zA-Z0-9]+$"},
      {"good bundle name", [](cc::Options& o) { o.BundleName = "bp-Custom01"; }, 0, ""},
      {"relative base", [](cc::Options& o) { o.TRESKLocation = "base"; }, 10,
       "[10] --tresklocation must be an absolute path with no '..' segments"},
      {"dot-dot in the middle of the base",
       [&](cc::Options& o) { o.TRESKLocation = base + "/../base"; }, 10,
       "[10] --tresklocation must be an absolute path with no '..' segments"},
      {"base that is a file", [&](cc::Options& o) { o.TRESKLocation = folder.file("plain.txt"); },
       10, "[10] --tresklocation does not exist or is not a directory"},
      {"relative output", [](cc::Options& o) { o.OutputLocation = "out"; }, 16,
       "[16] --outputlocation must be an absolute path with no '..' segments"},
      {"missing output", [&](cc::Options& o) { o.OutputLocation = folder.file("none"); }, 16,
       "[16] --outputlocation does not exist: stat " + folder.file("none") +
           ": No such file or directory"},
      {"output that is a file",
       [&](cc::Options& o) { o.OutputLocation = folder.file("plain.txt"); }, 16,
       "[16] --outputlocation must be a directory"},
      {"output not empty", [&](cc::Options& o) { o.OutputLocation = folder.file("full"); }, 9,
       "[9] --outputlocation must be empty"},
      {"missing hotfix location comes before the supplement count",
       [&](cc::Options& o) {
         // hf1 and hf2 alone would give code 37, so getting 35 shows that missing paths are looked
         // for first.
         o.HotfixLocations = {folder.file("hf1"), folder.file("hf2"), folder.file("none")};
       },
       35, "[35] --hotfixlocation path does not exist: " + folder.file("none")},
      {"two supplement locations",
       [&](cc::Options& o) {
         o.HotfixLocations = {folder.file("hf1"), folder.file("hf2")};
       },
       37, "[37] at most one hotfix supplement location is allowed"},
      {"bundles and one supplement are allowed",
       [&](cc::Options& o) {
         // hfb appears twice and is not counted either time, which leaves one supplement, the
         // number allowed.
         o.HotfixLocations = {folder.file("hfb"), folder.file("hf1"), folder.file("hfb")};
       },
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cc::Options options;
    options.TRESKLocation = base;
    options.OutputLocation = out;
    options.OutputFilename = "custom.zip";
    c.change(options);
    common::Status status = cc::validateArgs(options);
    EXPECT_EQ(codeOf(status), c.code);
    if (!status.ok()) {
      EXPECT_EQ(status.error().text().substr(0, c.message.size()), c.message);
    }
  }
}

TEST(UniqueBundleID, IsDecidedOnceFromTheBundleNameOrARandomUUID) {
  cc::Options named;
  named.BundleName = "bp-Abc123";
  cc::Builder fromName(named, {});
  EXPECT_EQ(fromName.uniqueBundleID(), "Abc123");

  // Without a bundle name the id is a UUID as 32 lower-case hex digits, the usual 36-character
  // form without its four hyphens.
  cc::Builder first(cc::Options{}, {});
  cc::Builder second(cc::Options{}, {});
  const std::string id = first.uniqueBundleID();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(first.uniqueBundleID(), id);
  // Both catalogues must carry the id that uniqueBundleID gave, so it is drawn once for a builder
  // and kept. A second builder draws its own.
  EXPECT_EQ(first.catalogueInputs().bundleID, id);
  EXPECT_EQ(first.xmlCatalogueInputs().bundleID, id);
  EXPECT_NE(second.uniqueBundleID(), id);
}

// A small base bundle with one component, built into an empty output folder.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger outlives a single test, so it is reset before Init, and again in TearDown while
    // the log folder still exists.
    pendrall::logging::resetForTests();
    ASSERT_TRUE(pendrall::logging::Init(folder_.file("logs"), false).ok());
    // The manifest, the metadata and the packages folder have to agree on nic.exe, the one
    // catalogued component. other.exe lies in packages without being listed, so finding it in a
    // result would mean that the folder was copied without regard to the selection.
    folder_.write("base/manifest/manifest.json",
                  R"({"manifest":[{"package":{"id":{"product":"p1","version":"v1"},)"
                  R"("files":[{"name":"nic.exe","version":"1.0"}]}}]})");
    writeBaseMetadata("nic.exe");
    folder_.write("base/packages/nic.exe", "component bytes");
    folder_.write("base/packages/other.exe", "not selected");
    folder_.write("base/readme.txt", "base bundle notes");
    fs::create_directories(folder_.file("out"));
    options_.TRESKLocation = folder_.file("base");
    options_.OutputLocation = folder_.file("out");
    options_.OutputFilename = "custom.zip";
    options_.ComponentList = {"nic.exe"};
    options_.Name = "Custom";
  }
  void TearDown() override { pendrall::logging::resetForTests(); }

  // The base catalogue: one component p1 made of the one file named.
  void writeBaseMetadata(const std::string& file) {
    folder_.write("base/manifest/metadata.json", pendrall::testing::oneDriverMetadata(file));
  }

  // The build's own steps, each recording that it ran; the outside calls are replaced.
  cc::Hooks hooks() {
    cc::Hooks h;
    // Notes the name before the step runs, which puts a failing step in ran_ too. The step is
    // captured by value, since the argument may be gone when the hook is called; an empty step
    // counts as success. The lambda also holds this, so the hooks must not outlive the fixture.
    auto record = [this](const char* name, const cc::BuilderStep& step) -> cc::BuilderStep {
      return [this, name, step](cc::Builder& b) {
        ran_.push_back(name);
        return step ? step(b) : common::okStatus();
      };
    };
    const cc::Hooks real = cc::defaultHooks();
    h.validateFilterValues = record("filters", real.validateFilterValues);
    h.resolveComponentList = record("select", real.resolveComponentList);
    h.collectComponentInfo = record("info", real.collectComponentInfo);
    h.checkDiskSpace = record("space", real.checkDiskSpace);
    // 2^40 bytes, so the space check passes whatever the host's disk holds.
    h.freeBytes = [](const std::string&) -> common::Result<uint64_t> { return uint64_t{1} << 40; };
    h.copyBaseTRESKStructure = record("structure", real.copyBaseTRESKStructure);
    h.copyManifestFolder = record("manifest", real.copyManifestFolder);
    h.copyPackagesSkeleton = record("skeleton", real.copyPackagesSkeleton);
    h.copyComponents = record("components", real.copyComponents);
    h.copyOSTRELPrerequisites = record("prerequisites", real.copyOSTRELPrerequisites);
    h.copyOSTRELAndVMW = record("ostrel", real.copyOSTRELAndVMW);
    h.ostrelVersion = [](const std::string&) { return std::string(); };
    h.relocateMasterDependencyToPackages = [this](cc::Builder&) { ran_.push_back("relocate"); };
    h.removeOldManifestFiles = [this](cc::Builder&) { ran_.push_back("oldmanifest"); };
    h.mergeHotfix = [this](const std::string&, const std::string&, const std::string&) {
      ran_.push_back("skiplark");
    };
    // The solver call fails each time it is made, so a build that goes on to succeed shows that
    // the failure is tolerated.
    h.pkgDetails =
        [this](int, const std::string&, const std::string&,
               const std::string&) -> common::Result<pendrall::zoltra::BundleDetailsResponse> {
      ran_.push_back("solver");
      return common::Error("solver down");
    };
    h.clock = &kFixedClock;
    return h;
  }

  TempFolder folder_;
  cc::Options options_;
  std::vector<std::string> ran_;
};

TEST_F(Pipeline, BuildsTheArchiveAndLeavesOnlyItInTheOutputFolder) {
  ASSERT_TRUE(fs::exists(options_.TRESKLocation));
  common::Status status = cc::CreateCustomTRESK(options_, hooks());
  ASSERT_TRUE(status.ok()) << status.error().text();
  // The staging tree is built in this same folder, so finding the archive alone shows that the
  // tree was removed after packing.
  EXPECT_EQ(entries(options_.OutputLocation), (std::vector<std::string>{"custom.zip"}));
  EXPECT_GT(fs::file_size(options_.OutputLocation + "/custom.zip"), 0u);
  // No filter values, no solver port, no hotfix bundle and no --nomanifest: those steps stay out.
  EXPECT_EQ(ran_, (std::vector<std::string>{"select", "info", "space", "structure", "manifest",
                                            "skeleton", "components", "prerequisites", "ostrel",
                                            "relocate"}));
}

TEST_F(Pipeline, KeptStagingHoldsTheRegeneratedTreeAndASolverFailureIsOnlyLogged) {
  options_.KeepStaging = true;
  // A port switches the solver call on, a filter value the filter step, and NoManifest the removal
  // of old manifest files; the test above leaves the three unset and sees none of these steps.
  options_.ZoltraPort = 5030;
  options_.Criticality = {"Critical"};
  options_.NoManifest = true;
  options_.ArtifactPath = folder_.file("artifacts/custom.zip");
  options_.AdditionalArtifacts = {{"custom2.zip", folder_.file("artifacts/custom2.zip")}};
  fs::create_directories(folder_.file("artifacts"));
  common::Status status = cc::CreateCustomTRESK(options_, hooks());
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_TRUE(fs::exists(folder_.file("artifacts/custom.zip")));
  EXPECT_TRUE(fs::exists(folder_.file("artifacts/custom2.zip")));
  const std::string out = options_.OutputLocation;
  EXPECT_TRUE(fs::exists(out + "/contents.html"));
  EXPECT_TRUE(fs::exists(out + "/readme.txt"));
  EXPECT_TRUE(fs::exists(out + "/packages/CBL_Info.json"));
  EXPECT_TRUE(fs::exists(out + "/packages/nic.exe"));
  EXPECT_FALSE(fs::exists(out + "/packages/other.exe"));
  // The removal hook just records its name and deletes nothing, so the regenerated manifest can
  // still be read although NoManifest is set.
  auto manifest = common::readWholeFile(out + "/manifest/manifest.json");
  ASSERT_TRUE(manifest.ok());
  EXPECT_NE(manifest->find("nic.exe"), std::string::npos) << *manifest;
  EXPECT_EQ(ran_.front(), "filters");
  EXPECT_NE(std::find(ran_.begin(), ran_.end(), "solver"), ran_.end());
  EXPECT_EQ(ran_.back(), "oldmanifest");
}

TEST_F(Pipeline, FailuresStopTheBuildWithTheirCodes) {
  // lastStep is the last name recorded, empty when the build ends before the first recorded step.
  // stagingCleared says whether the output folder is empty afterwards.
  struct Case {
    std::string name;
    std::function<void(cc::Options&, cc::Hooks&)> change;
    int code;
    std::string lastStep;
    bool stagingCleared;
  };
  // What a failure leaves depends on where it happens. In step 1 the output folder holds a file
  // that is not the build's, so it is left alone; the cases of steps 2, 3, 4 and 6 and the failed
  // image end with an empty folder; a failed copy in step 7 leaves what was copied so far. In step
  // 4 nic.exe does exist, yet one unknown name beside it stops the build.
  const std::vector<Case> cases{
      {"step 1: output not empty",
       [this](cc::Options&, cc::Hooks&) { folder_.write("out/left.txt", "x"); }, 9, "", false},
      {"step 2: base without a catalogue",
       [this](cc::Options& o, cc::Hooks&) {
         fs::create_directories(folder_.file("empty"));
         o.TRESKLocation = folder_.file("empty");
       },
       10, "", true},
      {"step 3: a filter value the base does not offer",
       [](cc::Options& o, cc::Hooks&) { o.Criticality = {"Bogus"}; }, 28, "filters", true},
      {"step 4: a listed name found nowhere leaves later steps out",
       [](cc::Options& o, cc::Hooks&) {
         o.ComponentList = {"nic.exe", "missing.exe"};
       },
       38, "select", true},
      {"step 6: too little free space",
       [](cc::Options&, cc::Hooks& h) {
         // 10 bytes are less than the 15 of nic.exe alone.
         h.freeBytes = [](const std::string&) -> common::Result<uint64_t> { return 10; };
       },
       15, "space", true},
      {"step 7: a failed copy leaves the partial tree",
       [](cc::Options&, cc::Hooks& h) {
         // The original hook is copied first: a lambda that read the field when called would find
         // itself and recurse without end. The real step then runs before the error, so that there
         // is a partial tree to be left.
         auto structure = h.copyBaseTRESKStructure;
         h.copyBaseTRESKStructure = [structure](cc::Builder& b) {
           (void)structure(b);
           return pendrall::exitcode::New(19, "cannot create directory x");
         };
       },
       19, "structure", false},
      {"step 21: a failed image clears the staging tree even when kept",
       [](cc::Options& o, cc::Hooks& h) {
         o.OutputFilename = "custom.iso";
         o.KeepStaging = true;
         // The image tool is called after the recorded steps, so relocate is the last name seen.
         h.runImageTool = [](const std::string&, const std::vector<std::string>&)
             -> common::Result<common::process::Outcome> { return common::Error("cannot start"); };
       },
       24, "relocate", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier case may have left files, and a folder that is not empty fails with code 9 before
    // the case's own failure can show.
    fs::remove_all(folder_.file("out"));
    fs::create_directories(folder_.file("out"));
    ran_.clear();
    cc::Options options = options_;
    cc::Hooks h = hooks();
    // The change comes last: the step 1 case writes its file after the folder was emptied, and the
    // step 7 case wraps a hook that must already be set.
    c.change(options, h);
    common::Status status = cc::CreateCustomTRESK(options, h);
    EXPECT_EQ(codeOf(status), c.code) << (status.ok() ? "" : status.error().text());
    EXPECT_EQ(ran_.empty() ? "" : ran_.back(), c.lastStep);
    EXPECT_EQ(entries(options.OutputLocation).empty(), c.stagingCleared);
  }
}

TEST_F(Pipeline, TheDefaultStepsBuildTheBundle) {
  // No hooks are passed, which covers the defaults that hooks() replaces, such as the free space
  // and the clock.
  common::Status status = cc::CreateCustomTRESK(options_);
  ASSERT_TRUE(status.ok()) << status.error().text();
  EXPECT_EQ(entries(options_.OutputLocation), (std::vector<std::string>{"custom.zip"}));
}

TEST_F(Pipeline, TheDefaultStepsListTheVibsOfAVMwareComponentInTheCatalogue) {
  // Returns the archive as bytes, so one zip can be an entry of another. The component is nested:
  // esx.zip holds nic-offline.zip, which holds metadata.zip, which holds vmware.xml.
  auto zipOf = [](const std::vector<fixtures::ArchiveEntry>& items) {
    return fixtures::archiveBytes(fixtures::Format::kZip, fixtures::Filter::kNone, items);
  };
  writeBaseMetadata("esx.zip");
  folder_.write("base/manifest/meta.xml",
                "<meta><product><product_version><filename>esx.zip</filename>"
                "<files><file><name>esx.zip</name></file></files></product_version></product>"
                "</meta>");
  const std::string vmware =
      "<vmw><bulletin><vibList><vib><name>esx-nic</name><version>8.0-1</version></vib>"
      "</vibList></bulletin></vmw>";
  folder_.write(
      "base/packages/esx.zip",
      zipOf({{"nic-offline.zip", zipOf({{"metadata.zip", zipOf({{"vmware.xml", vmware}})}})}}));
  options_.ComponentList = {"esx.zip"};
  options_.KeepStaging = true;
  common::Status status = cc::CreateCustomTRESK(options_);
  ASSERT_TRUE(status.ok()) << status.error().text();
  auto meta = common::readWholeFile(options_.OutputLocation + "/manifest/meta.xml");
  ASSERT_TRUE(meta.ok());
  // The base catalogue has no VIB data, so what is found here was added by the build. The second
  // check includes the line break and the indentation, so a change of layout fails it too.
  EXPECT_NE(meta->find(R"(<file_details type="VibMetaData">)"), std::string::npos) << *meta;
  EXPECT_NE(meta->find("<name>esx-nic</name>\n                <version>8.0-1</version>"),
            std::string::npos)
      << *meta;
}

// An image's entries and bytes, read back with xorriso: the paths its listing shows and every
// extracted file's content by relative path. ("stdio:" lets an image below /dev/shm be read.)
struct ImageContents {
  std::vector<std::string> listing;
  std::map<std::string, std::string> files;
};

ImageContents readImage(const std::string& image, const std::string& scratch) {
  ImageContents out;
  auto listed = common::process::run(
      {.program = cc::kHostXorriso, .args = {"-indev", "stdio:" + image, "-find", "/"}});
  // EXPECT is used because the function returns a value, which ASSERT does not allow. The early
  // return below is needed since listed holds no output when the run itself failed.
  EXPECT_TRUE(listed.ok() && listed->exitStatus == 0) << image;
  if (!listed.ok()) return out;
  std::istringstream lines(listed->output);
  for (std::string line; std::getline(lines, line);) {
    // xorriso prints each found path in single quotes; the other lines of its output are passed
    // over.
    if (line.rfind("'/", 0) == 0) out.listing.push_back(line);
  }
  std::sort(out.listing.begin(), out.listing.end());
  auto extracted = common::process::run(
      {.program = cc::kHostXorriso,
       .args = {"-osirrox", "on", "-indev", "stdio:" + image, "-extract", "/", scratch}});
  EXPECT_TRUE(extracted.ok() && extracted->exitStatus == 0) << image;
  for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
    if (!entry.is_regular_file()) continue;
    out.files[fs::relative(entry.path(), scratch).string()] = *common::readWholeFile(entry.path());
  }
  return out;
}

// Components are linked from the base bundle where the staging tree is on its file system and
// copied elsewhere; the image is the same either way and the base bundle is left as it was
// (the catalogue rewrites and packing replace staged files, never write into them).
TEST_F(Pipeline, AnImageIsTheSameWhetherComponentsAreLinkedOrCopied) {
  folder_.write("base/packages/cygwin/bin/xorriso.exe", "the bundle's own image tool");
  std::string component(256 << 10, '\0');
  // 131 and the prime 251 share no factor, so the pattern repeats after 251 bytes: 0, 131, 11, 142
  // and so on. That period does not fit the 2048-byte blocks of an ISO image, and no two of the
  // component's 128 blocks are equal, so a misplaced block would show.
  for (size_t i = 0; i < component.size(); ++i) component[i] = static_cast<char>(i * 131 % 251);
  folder_.write("base/packages/nic.exe", component);
  folder_.write("base/packages/nic.compsig", "signature of nic.exe");
  options_.OutputFilename = "custom.iso";
  options_.Bootable = false;
  TempFolder elsewhere("/dev/shm/ostrel-test");
  struct stat here {
  }, there{};
  ASSERT_EQ(::stat(folder_.str().c_str(), &here), 0);
  ASSERT_EQ(::stat(elsewhere.str().c_str(), &there), 0);
  // A hard link cannot cross file systems. Were both roots on one device, both builds would link
  // and the comparison would prove nothing.
  ASSERT_NE(here.st_dev, there.st_dev) << "the test needs /dev/shm on a file system of its own";
  ImageContents images[2];
  const std::string roots[2] = {folder_.str(), elsewhere.str()};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(roots[i]);
    cc::Options options = options_;
    options.OutputLocation = roots[i] + "/staging";
    options.ArtifactPath = roots[i] + "/custom.iso";
    options.KeepStaging = true;
    fs::create_directories(options.OutputLocation);
    cc::Hooks h = hooks();
    // Both builds get the same UUID, and hooks() gives both the same clock, so that these cannot
    // make the images differ.
    h.newUUID = [] { return std::string("5f0c3e2a-9b1d-4c6e-8a7f-1d2e3f4a5b6c"); };
    common::Status status = cc::CreateCustomTRESK(options, h);
    ASSERT_TRUE(status.ok()) << status.error().text();
    fs::create_directories(roots[i] + "/read");
    images[i] = readImage(options.ArtifactPath, roots[i] + "/read");
    struct stat base {
    }, staged{};
    ASSERT_EQ(::stat(folder_.file("base/packages/nic.exe").c_str(), &base), 0);
    ASSERT_EQ(::stat((options.OutputLocation + "/packages/nic.exe").c_str(), &staged), 0);
    // A linked file has the inode number of the base file and a copy has its own, so equality is
    // expected for root 0, which shares the base bundle's file system, and not for root 1.
    EXPECT_EQ(base.st_ino == staged.st_ino, i == 0);
  }
  EXPECT_FALSE(images[0].listing.empty());
  EXPECT_EQ(images[0].listing, images[1].listing);
  std::vector<std::string> names[2];
  for (int i = 0; i < 2; ++i) {
    for (const auto& [name, bytes] : images[i].files) names[i].push_back(name);
  }
  EXPECT_EQ(names[0], names[1]);
  // Compared without printing: the component's bytes would flood the log.
  for (const auto& [name, bytes] : images[0].files) {
    // operator[] adds an empty string for a name the second image lacks, so a missing file fails
    // here unless its content was empty; the comparison of names above covers that case.
    EXPECT_TRUE(images[1].files[name] == bytes) << name;
  }
  EXPECT_TRUE(images[0].files["packages/nic.exe"] == component);
  EXPECT_EQ(images[0].files.count("packages/other.exe"), 0u);
  // The linked build shares its bytes with the base file, so a write into the staged file would
  // show up here.
  EXPECT_TRUE(*common::readWholeFile(folder_.file("base/packages/nic.exe")) == component);
}

}  // namespace

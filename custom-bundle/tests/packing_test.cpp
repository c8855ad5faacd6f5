/*
 * Tests how a staged folder tree becomes a zip or ISO artifact and how the staging folder is
 * cleaned afterwards. The fixture builds a small tree, inputs() points the packing calls at it,
 * and readArchive and entries read back what was written. Image creation is tested in two ways:
 * with a replacement tool set in runImageTool, which records or fakes the run, and with the host's
 * xorriso, in tests that skip themselves when it cannot be executed. Failures are checked by exit
 * code or message text.
 */
#include "internal/createcustom/packing.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/child_process.hpp"
#include "common/temp_folder.hpp"
#include "exitcode/exitcode.hpp"
#include "internal/logging/logging.hpp"

namespace {

namespace cc = pendrall::createcustom;
using common::testing::TempFolder;

// Name -> content of every entry of an archive ("/" for folders).
std::map<std::string, std::string> readArchive(const std::string& path) {
  std::map<std::string, std::string> out;
  archive* handle = archive_read_new();
  archive_read_support_format_all(handle);
  // An archive that cannot be opened gives an empty map, so a caller that looks for entries fails
  // on its own comparison.
  if (archive_read_open_filename(handle, path.c_str(), 10240) != ARCHIVE_OK) {
    archive_read_free(handle);
    return out;
  }
  archive_entry* entry = nullptr;
  // Stops at the first result that is not ARCHIVE_OK, be it the end or an error, so a damaged
  // archive shows up as missing entries.
  while (archive_read_next_header(handle, &entry) == ARCHIVE_OK) {
    std::string name = archive_entry_pathname(entry);
    std::string data;
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      data = "/";
    } else {
      char buffer[4096];
      la_ssize_t got = 0;
      while ((got = archive_read_data(handle, buffer, sizeof buffer)) > 0) data.append(buffer, got);
    }
    out[name] = data;
  }
  archive_read_free(handle);
  return out;
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted before they are compared with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// The base folder holds an empty file as the bundled xorriso.exe, enough for the lookup, and stage
// is the tree to pack. nic.exe is larger than readArchive's 4096-byte buffer, so reading it back
// takes several rounds; the empty folder checks that folders get entries of their own.
class PackingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.write("base/packages/cygwin/bin/xorriso.exe", "");
    folder_.write("stage/contents.html", "<html/>");
    folder_.write("stage/packages/CBL_Info.json", "{}");
    folder_.write("stage/packages/nic.exe", std::string(70000, 'n'));
    std::filesystem::create_directories(folder_.file("stage/empty"));
  }
  // Bootable is off, as the staged tree has no boot files; a test that wants boot arguments turns
  // it on.
  cc::PackingInputs inputs(const std::string& name) const {
    cc::PackingInputs in;
    in.TRESKLocation = folder_.file("base");
    in.OutputLocation = folder_.file("stage");
    in.OutputFilename = name;
    in.Bootable = false;
    return in;
  }
  TempFolder folder_;
};

TEST_F(PackingTest, ZipHoldsTheTreeWithFolderEntriesButNotItself) {
  folder_.write("stage/earlier.iso", "old image");
  cc::PackingInputs in = inputs("x.Zip");
  // With an empty path the artifact lands in the staging folder under its own name, inside the
  // very tree being packed, so the writer has to leave it out. An image from an earlier run is
  // packed like any other file.
  ASSERT_TRUE(cc::packageArtifact(in, in.OutputFilename, "").ok());
  auto zip = readArchive(folder_.file("stage/x.Zip"));
  std::map<std::string, std::string> expected = {{"contents.html", "<html/>"},
                                                 {"earlier.iso", "old image"},
                                                 {"empty/", "/"},
                                                 {"packages/", "/"},
                                                 {"packages/CBL_Info.json", "{}"},
                                                 {"packages/nic.exe", std::string(70000, 'n')}};
  EXPECT_EQ(zip, expected);
  EXPECT_EQ(
      entries(folder_.file("stage")),
      (std::vector<std::string>{"contents.html", "earlier.iso", "empty", "packages", "x.Zip"}));
}

TEST_F(PackingTest, ExtensionChoosesTheFormatOrGivesCode25) {
  struct Case {
    std::string name;
    int code;
    std::string message;
  };
  // Only the last part of the path counts for the extension: the dot in dir.v2 is not taken for
  // one, so the format is empty.
  std::vector<Case> cases = {
      {"x.tar", 25, "[25] unsupported output format \"tar\" (from filename \"x.tar\")"},
      {"noext", 25, "[25] unsupported output format \"\" (from filename \"noext\")"},
      {"dir.v2/noext", 25, "[25] unsupported output format \"\" (from filename \"dir.v2/noext\")"},
  };
  cc::PackingInputs in = inputs("x.iso");
  for (const Case& c : cases) {
    // The name passed in chooses the format, not in.OutputFilename, which stays x.iso throughout
    // this test.
    common::Status packed = cc::packageArtifact(in, c.name, folder_.file("out/" + c.name));
    ASSERT_FALSE(packed.ok()) << c.name;
    EXPECT_EQ(pendrall::exitcode::codeOf(packed.error()), c.code);
    EXPECT_EQ(packed.error().text(), c.message);
  }
  // X.ISO goes to the image tool, x.ZIP to the archive writer.
  std::vector<std::string> ran;
  // This replacement notes the program and its last argument, the tree to pack, and reports
  // success without writing an image.
  in.runImageTool = [&](const std::string& program, const std::vector<std::string>& args) {
    ran.push_back(program + " " + args.back());
    return common::Result<common::process::Outcome>(
        common::process::Outcome{.output = "", .exitStatus = 0});
  };
  EXPECT_TRUE(cc::packageArtifact(in, "X.ISO", folder_.file("elsewhere.iso")).ok());
  EXPECT_EQ(ran, (std::vector<std::string>{folder_.file("base/packages/cygwin/bin/xorriso.exe") +
                                           " " + folder_.file("stage")}));
  // createZIP fails when the folder for its file is missing, so the folder is made first.
  std::filesystem::create_directories(folder_.file("out"));
  EXPECT_TRUE(cc::packageArtifact(in, "x.ZIP", folder_.file("out/x.ZIP")).ok());
  EXPECT_FALSE(readArchive(folder_.file("out/x.ZIP")).empty());
}

TEST_F(PackingTest, ISOCommandLineLabelsAndBootArguments) {
  const std::vector<std::string> bios = {
      "-b", "system/isolinux.bin", "-c", "system/boot.cat", "-no-emul-boot", "-boot-load-size",
      "4",  "-boot-info-table"};
  std::vector<std::string> withEfi = bios;
  withEfi.insert(withEfi.end(), {"--efi-boot", "efi/boot/efi.img"});
  struct Case {
    std::string what;
    std::string name;
    bool bootable;
    bool nonBootableBase;
    std::string nonBootableName;
    bool efi;
    std::string label;
    std::vector<std::string> boot;
  };
  // The label comes from Name: letters go to upper case, digits stay, other characters become
  // underscores, and the result is cut to 32. With nothing left it falls back to ISOIMAGE. A
  // non-bootable base supplies its own name, unchanged apart from the cut, and drops the boot
  // arguments even when Bootable is set and an EFI image is there. A base name of just "\" is no
  // use as a label.
  std::vector<Case> cases = {
      {"plain name", "custom-bundle_2024", false, false, "", false, "CUSTOM_BUNDLE_2024", {}},
      {"long name", std::string(40, 'a'), false, false, "", false, std::string(32, 'A'), {}},
      {"empty name", "", true, false, "", false, "ISOIMAGE", bios},
      {"efi image", "My Bundle 2.0", true, false, "", true, "MY_BUNDLE_2_0", withEfi},
      {"non-bootable base", "", true, true, "Kyr12 spp", true, "Kyr12 spp", {}},
      {"drive root base", "--", true, true, "\\", false, "ISOIMAGE", {}},
      // 40 bytes of two-byte letters: 16 whole letters fit.
      {"long multi-byte base name",
       "",
       true,
       true,
       "\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a"
       "\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a",
       false,
       "\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a"
       "\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a\xd0\x9a",
       {}},
      {"long base name", "", true, true, std::string(33, 'k'), false, std::string(32, 'k'), {}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh tree, so an EFI image written for one cannot add --efi-boot to the
    // next.
    TempFolder stage;
    if (c.efi) stage.write("efi/boot/efi.img", "efi");
    cc::PackingInputs in = inputs("x.iso");
    in.OutputLocation = stage.str();
    in.Name = c.name;
    in.Bootable = c.bootable;
    in.NonBootable = c.nonBootableBase;
    in.NonBootableISOName = c.nonBootableName;
    auto command = cc::buildISOCommand(in);
    ASSERT_TRUE(command.ok()) << c.what;
    std::vector<std::string> expected = {"-as",
                                         "mkisofs",
                                         "-quiet",
                                         "-J",
                                         "-joliet-long",
                                         "-iso-level",
                                         "4",
                                         "-r",
                                         "-allow-leading-dots",
                                         "-o",
                                         stage.file("x.iso"),
                                         "-V",
                                         c.label};
    // Order counts: boot arguments go between the label and the tree, and the tree comes last,
    // where ExtensionChoosesTheFormatOrGivesCode25 reads it with args.back().
    expected.insert(expected.end(), c.boot.begin(), c.boot.end());
    expected.push_back(stage.str());
    EXPECT_EQ(command->args, expected) << c.what;
  }
}

TEST_F(PackingTest, LabelAndPathHelpers) {
  // Underscores are trimmed at the two ends only: in the middle, the underscore and the hyphen
  // stay as two.
  EXPECT_EQ(cc::sanitizeISOLabel("__a_-b__"), "A__B");
  EXPECT_EQ(cc::sanitizeISOLabel("a\xc3\xa9"
                                 "b"),
            "A_B");  // one "_" per character
  EXPECT_EQ(cc::sanitizeISOLabel("--"), "");
  // The drive letter goes to lower case and its colon is dropped.
  EXPECT_EQ(cc::toCygdrive("D:\\out\\x.iso"), "/cygdrive/d/out/x.iso");
  EXPECT_EQ(cc::toCygdrive("\\\\host\\share\\out"), "//host/share/out");
  EXPECT_EQ(cc::toCygdrive("/srv/out"), "/srv/out");
  EXPECT_EQ(cc::toCygdrive("/srv/a\\b/out"), "/srv/a\\b/out");  // a legal name character here

  struct Cut {
    std::string label;
    std::string expected;
  };
  const std::string three = "\xe2\x82\xac";  // a three-byte character
  // The limit is 32 bytes, but the cut falls between characters: 30 + 3 = 33 is too long, so the
  // whole three-byte character goes, while 29 + 3 = 32 just fits.
  for (const Cut& c : std::vector<Cut>{{std::string(32, 'x'), std::string(32, 'x')},
                                       {std::string(30, 'x') + three, std::string(30, 'x')},
                                       {std::string(29, 'x') + three, std::string(29, 'x') + three},
                                       {"", ""}}) {
    EXPECT_EQ(cc::cutISOLabel(c.label), c.expected) << c.label;
  }
}

TEST_F(PackingTest, ToolLookupFollowsTheLayout) {
  cc::PackingInputs in = inputs("x.iso");
  EXPECT_EQ(*cc::findWindowsXorriso(in), folder_.file("base/packages/cygwin/bin/xorriso.exe"));
  // Now both places hold the program, and the deeper folder wins.
  folder_.write("base/packages/cygwin/bin/xorriso/xorriso.exe", "");
  EXPECT_EQ(*cc::findWindowsXorriso(in),
            folder_.file("base/packages/cygwin/bin/xorriso/xorriso.exe"));
  // The older layout searches qx/swpackages, which this base lacks, so the copies under packages
  // do not count.
  in.Layout = pendrall::tresk::kOlderLayout;
  auto missing = cc::findWindowsXorriso(in);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "[24] xorriso not found under " + folder_.file("base/qx/swpackages"));
  EXPECT_EQ(pendrall::exitcode::codeOf(cc::createISO(in).error()), 24);
}

bool hasHostXorriso() { return ::access(cc::kHostXorriso, X_OK) == 0; }

// The platform column of each El Torito boot image of an ISO, in catalogue order.
std::vector<std::string> bootPlatforms(const std::string& iso) {
  auto report = common::process::run(
      {.program = cc::kHostXorriso, .args = {"-indev", iso, "-report_el_torito", "plain"}});
  // A failed report gives a list that is neither empty nor a real platform, so it cannot pass for
  // an image without boot entries.
  if (!report.ok() || report->exitStatus != 0) return {"report failed"};
  std::vector<std::string> platforms;
  std::istringstream lines(report->output);
  const std::string prefix = "El Torito boot img :";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    // After the prefix come the image number and the platform, so "1 BIOS" there adds BIOS.
    std::istringstream fields(line.substr(prefix.size()));
    std::string number;
    std::string platform;
    fields >> number >> platform;
    platforms.push_back(platform);
  }
  return platforms;
}

TEST_F(PackingTest, HostToolWritesTheTreeIntoTheImage) {
  if (!hasHostXorriso()) GTEST_SKIP() << "no " << cc::kHostXorriso;
  pendrall::logging::resetForTests();
  // The log goes beside stage, not into it, or the log file would be part of the tree being
  // packed.
  ASSERT_TRUE(pendrall::logging::Init(folder_.file("logs"), false).ok());
  folder_.write("stage/.hidden", "dot");
  cc::PackingInputs in = inputs("Bundle.iso");
  in.Name = "Fleet";
  common::Status made = cc::createISO(in);
  // Reset before the assertion below, which leaves the test on failure and would otherwise keep
  // this logger in place for later tests.
  pendrall::logging::resetForTests();
  ASSERT_TRUE(made.ok()) << made.error().text();
  // The line names the program that ran, not the bundle's own copy.
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.file("logs"))) {
    std::ifstream file(entry.path());
    log.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(log.find(R"("msg":"creating ISO","executable":"/usr/bin/xorriso")"), std::string::npos)
      << log;
  auto iso = readArchive(folder_.file("stage/Bundle.iso"));
  // operator[] adds an empty string for a missing name, so a lost file shows as a mismatch; count
  // is used below, where absence is the point.
  EXPECT_EQ(iso["packages/nic.exe"], std::string(70000, 'n'));
  EXPECT_EQ(iso["contents.html"], "<html/>");
  EXPECT_EQ(iso[".hidden"], "dot");
  EXPECT_EQ(iso.count("Bundle.iso"), 0u);
  EXPECT_TRUE(bootPlatforms(folder_.file("stage/Bundle.iso")).empty());
}

TEST_F(PackingTest, HostToolWritesBIOSAndEFIBootEntries) {
  if (!hasHostXorriso()) GTEST_SKIP() << "no " << cc::kHostXorriso;
  // -boot-load-size 4 asks for four 512-byte sectors, which these 2048 bytes fill.
  folder_.write("stage/system/isolinux.bin", std::string(2048, 'b'));
  folder_.write("stage/efi/boot/efi.img", std::string(size_t{64} * 1024, 'e'));
  cc::PackingInputs in = inputs("Bundle.iso");
  in.Bootable = true;
  common::Status made = cc::createISO(in);
  ASSERT_TRUE(made.ok()) << made.error().text();
  EXPECT_EQ(bootPlatforms(folder_.file("stage/Bundle.iso")),
            (std::vector<std::string>{"BIOS", "UEFI"}));
  // boot.cat was not staged: the tool writes this catalogue itself, at the path given with -c.
  EXPECT_EQ(readArchive(folder_.file("stage/Bundle.iso")).count("system/boot.cat"), 1u);
}

TEST_F(PackingTest, FailedHostToolLeavesNoImageAndCarriesItsOutput) {
  if (!hasHostXorriso()) GTEST_SKIP() << "no " << cc::kHostXorriso;
  // Boot arguments name system/isolinux.bin, which this tree lacks.
  cc::PackingInputs in = inputs("Bundle.iso");
  in.Bootable = true;
  common::Status made = cc::createISO(in);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(pendrall::exitcode::codeOf(made.error()), 24);
  const std::string text = made.error().text();
  EXPECT_EQ(text.rfind("[24] xorriso failed: exit status ", 0), 0u) << text;
  // The tool's own output follows the status on a new line, so the caller can see the cause.
  EXPECT_NE(text.find("\nxorriso"), std::string::npos) << text;
  EXPECT_NE(text.find("FAILURE"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(folder_.file("stage/Bundle.iso")));
}

TEST_F(PackingTest, FailedImageToolRemovesOnlyAnImageItCreated) {
  struct Case {
    std::string what;
    bool existedBefore;
    bool toolWrites;
    // What the replacement tool reports: an exit status, a signal or an error from starting it.
    common::Result<common::process::Outcome> ran;
    std::string message;
    bool fileAfter;
  };
  std::vector<Case> cases;
  cases.push_back({"non-zero exit after writing", false, true,
                   common::process::Outcome{.output = "half done\n", .exitStatus = 1},
                   "[24] xorriso failed: exit status 1\nhalf done\n", false});
  cases.push_back({"killed by a signal", false, true,
                   common::process::Outcome{.output = "", .exitStatus = -1, .signal = 9},
                   "[24] xorriso failed: signal: 9\n", false});
  cases.push_back({"could not start", false, false, common::Error("fork: no memory"),
                   "[24] xorriso failed: fork: no memory\n", false});
  // The tool writes nothing here, so the file found afterwards is the earlier one: a failed run
  // may remove only an image that was not there before.
  cases.push_back({"earlier file left alone", true, false,
                   common::process::Outcome{.output = "", .exitStatus = 1},
                   "[24] xorriso failed: exit status 1\n", true});
  for (const Case& c : cases) {
    const std::string image = folder_.file("out/Bundle.iso");
    // Each case starts without the out folder, so existedBefore alone decides whether an image is
    // there before the run.
    std::filesystem::remove_all(folder_.file("out"));
    if (c.existedBefore) folder_.write("out/Bundle.iso", "earlier image");
    cc::PackingInputs in = inputs("Bundle.iso");
    in.ArtifactPath = image;
    in.runImageTool = [&](const std::string&, const std::vector<std::string>&) {
      if (c.toolWrites) folder_.write("out/Bundle.iso", "partial");
      return c.ran;
    };
    common::Status made = cc::createISO(in);
    ASSERT_FALSE(made.ok()) << c.what;
    EXPECT_EQ(made.error().text(), c.message) << c.what;
    EXPECT_EQ(std::filesystem::exists(image), c.fileAfter) << c.what;
  }
}

TEST_F(PackingTest, ZipThatCannotBeCreatedGivesCode25) {
  cc::PackingInputs in = inputs("x.zip");
  in.ArtifactPath = folder_.file("missing/x.zip");
  common::Status packed = cc::createZIP(in);
  ASSERT_FALSE(packed.ok());
  EXPECT_EQ(packed.error().text().rfind("[25] cannot create zip file " + in.ArtifactPath + ": ", 0),
            0u);
}

TEST_F(PackingTest, PipelineLeavesOnlyThePrimaryArtifact) {
  cc::PackingInputs in = inputs("custom.zip");
  // The second zip lies outside stage, so it outlives the clean-up, which removes everything there
  // except the primary artifact.
  in.AdditionalArtifacts = {{"copy.zip", folder_.file("copy.zip")}};
  ASSERT_TRUE(cc::packageArtifacts(in).ok());
  EXPECT_EQ(entries(folder_.file("stage")), std::vector<std::string>{"custom.zip"});
  EXPECT_EQ(readArchive(folder_.file("copy.zip")).count("packages/nic.exe"), 1u);
}

TEST_F(PackingTest, FailingAdditionalArtifactStillCleansTheStagingRoot) {
  cc::PackingInputs in = inputs("custom.zip");
  // With the primary outside stage, nothing there has to be spared, so the folder must end up
  // empty.
  in.ArtifactPath = folder_.file("custom.zip");
  in.KeepStaging = true;  // does not hold back the clean-up after a failure
  in.AdditionalArtifacts = {{"extra.tar", folder_.file("extra.tar")}};
  common::Status packed = cc::packageArtifacts(in);
  ASSERT_FALSE(packed.ok());
  EXPECT_EQ(pendrall::exitcode::codeOf(packed.error()), 25);
  EXPECT_TRUE(entries(folder_.file("stage")).empty());
  // The primary was written before the extra one failed, and it is kept.
  EXPECT_TRUE(std::filesystem::exists(folder_.file("custom.zip")));
}

TEST_F(PackingTest, KeepStagingKeepsTheTreeAfterSuccess) {
  cc::PackingInputs in = inputs("custom.zip");
  in.KeepStaging = true;
  ASSERT_TRUE(cc::packageArtifacts(in).ok());
  // contents.html, empty, packages and custom.zip make four.
  EXPECT_EQ(entries(folder_.file("stage")).size(), 4u);
}

TEST_F(PackingTest, CleanupOfAMissingStagingRootGivesCode23) {
  cc::PackingInputs in = inputs("custom.zip");
  in.OutputLocation = folder_.file("gone");
  common::Status cleaned = cc::cleanupStagingDir(in);
  ASSERT_FALSE(cleaned.ok());
  EXPECT_EQ(cleaned.error().text().rfind("[23] read output dir " + in.OutputLocation + ": ", 0),
            0u);
}

}  // namespace

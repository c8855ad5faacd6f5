// Choice of kind by device class and extension, the entry point's errors, and display texts.
#include "lib/versionid/version_id.hpp"

#include <gtest/gtest.h>

#include <typeindex>
#include <typeinfo>

#include "lib/versionid/class_version_order.hpp"
#include "lib/versionid/firmware_version_ids.hpp"
#include "lib/versionid/gpu_version_id.hpp"
#include "lib/versionid/package_version_ids.hpp"
#include "lib/versionid/rpm_version_id.hpp"

namespace solver::versionid {
namespace {

// The class for which the tests below expect the extension to choose the kind.
constexpr const char* kSoftware = "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B";
constexpr const char* kSystemRom = "AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4";
constexpr const char* kNetwork = "79F0C163-0C13-4662-9DEA-09235FEF90CB";

// The expected type is held as a std::type_index because std::type_info cannot be copied into a
// vector element.
struct KindCase {
  const char* name;
  std::string deviceClass;
  std::string extension;
  std::vector<std::string> swKeys;
  std::type_index kind;
};

// Blanks around the class and its letter case must not matter, and the same goes for the
// extension, whose leading dot is optional. The extension does not rescue an unlisted class:
// "0000-unknown" with ".rpm" still gives the unknown kind. For the network class a software key
// containing "gpu" in any case, such as "Nvidia-gPu-fw", switches from the common kind to the GPU
// kind.
TEST(CreateVersionID, PicksKindByTrimmedCaseInsensitiveClass) {
  const std::vector<KindCase> cases = {
      {"controller", "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952", "", {}, typeid(MORVAVersionId)},
      {"system ROM lower case with blanks",
       "  aa148d2e-6e09-453e-bc6f-63baa5f5ccc4 \t",
       "",
       {},
       typeid(UefiVersionId)},
      {"fchba in capitals", "FCHBA", "", {}, typeid(FchbaVersionId)},
      {"SCSI drive", "F6DE0320-2E0F-489A-B238-6DD8AE7C3811", "", {}, typeid(ScsiVersionId)},
      {"network with gpu key", kNetwork, "", {"nic", "Nvidia-gPu-fw"}, typeid(GPUVersionId)},
      {"network without gpu key", kNetwork, "", {"nic"}, typeid(CommonVersionId)},
      {"listed common class",
       "8e59d79d-ae28-4e35-8d63-3c0d75bee62e",
       "",
       {},
       typeid(CommonVersionId)},
      {"downstream class is common",
       "907BF452-0F78-4311-AB8A-4FC6F1C1688E",
       "",
       {},
       typeid(CommonVersionId)},
      {"UBM backplane", "58EDF963-9038-4E01-80C5-59B770E09E25", "", {}, typeid(UbmVersionId)},
      {"GPU class whatever its keys",
       "C008FC1B-7F48-46D6-9560-345641734697",
       "",
       {},
       typeid(GPUVersionId)},
      {"empty class", "", "", {}, typeid(UnknownVersionId)},
      {"class not in the table", "0000-unknown", ".rpm", {}, typeid(UnknownVersionId)},
      {"software RPM in capitals", kSoftware, "RPM", {}, typeid(RpmVersionId)},
      {"software .Deb", kSoftware, ".Deb", {}, typeid(RpmVersionId)},
      {"software zip with blanks",
       " e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b ",
       " zip ",
       {},
       typeid(VMwareVibVersionId)},
      {"software .exe", kSoftware, ".exe", {}, typeid(ExeVersionId)},
  };
  for (const KindCase& c : cases) {
    auto info = std::make_shared<const PackageInfo>(
        PackageInfo{c.deviceClass, "1.0", "1.1", "", {}, c.swKeys});
    auto kind = CreateVersionID(info, c.extension);
    ASSERT_TRUE(kind.ok()) << c.name << ": " << kind.error().text();
    // typeid on a reference to a polymorphic object yields its dynamic type, while on the pointer
    // it would yield the pointer type. The match is exact, so a class derived from the expected
    // one would not pass.
    const VersionId& made = **kind;
    EXPECT_EQ(std::type_index(typeid(made)), c.kind) << c.name;
  }
}

// Null info is reported as an error at creation, with or without an extension, and can be
// recognised both by identity and by its text.
TEST(CreateVersionID, FailsWithoutPackageInfo) {
  for (const char* extension : {"", ".rpm"}) {
    auto kind = CreateVersionID(nullptr, extension);
    ASSERT_FALSE(kind.ok());
    EXPECT_TRUE(kind.error().is(ErrPackageInfoNil()));
    EXPECT_EQ(kind.error().text(), "packageInfo cannot be nil");
  }
  EXPECT_FALSE(CreateFirmwareVersionID(nullptr, "").ok());
  EXPECT_FALSE(CreateSoftwareVersionID(nullptr, "rpm").ok());
}

// The extension is quoted in the error as the caller gave it, so " .MSI " keeps its blanks and
// capitals. The added "failed to create version ID: " prefix must not hide the inner error from
// is().
TEST(CompareVersions, SoftwareWithUnknownExtensionFailsAndNamesItAsPassed) {
  for (const char* extension : {"msi", "", " .MSI "}) {
    auto result = CompareVersions(kSoftware, "1.0", "2.0", "", {}, extension, {});
    ASSERT_FALSE(result.ok()) << extension;
    EXPECT_TRUE(result.error().is(ErrUnsupportedExtension()));
    EXPECT_EQ(result.error().text(),
              std::string("failed to create version ID: unsupported component extension: ") +
                  extension);
  }
}

// -1 means the installed version is older than the available one, 1 that it is newer. For the RPM
// pair, 1.10 beats 1.9 because 10 and 9 compare as numbers; a plain text comparison would give the
// opposite.
TEST(CompareVersions, ResultsReadFromTheInstalledSide) {
  auto older = CompareVersions(kSystemRom, "2.54_12-03-2021", "2.56_01-05-2022", "Z17", {}, "", {});
  auto newer = CompareVersions(kSoftware, "1.10-1", "1.9-1", "", {}, "rpm", {});
  // The installed text has no date while the available one does. That is expected as a failed
  // comparison inside an ok result, not as an error.
  auto failed = CompareVersions(kSystemRom, "2.54", "2.56_01-05-2022", "", {}, "", {});
  ASSERT_TRUE(older.ok() && newer.ok() && failed.ok());
  EXPECT_EQ(*older, -1);
  EXPECT_EQ(*newer, 1);
  EXPECT_EQ(*failed, VersionComparisonFailed);
  EXPECT_LT(*failed, 0);  // callers read the sign: a failed comparison counts as older
}

// CompareVersions, called anew for each pair, is the reference. One VersionComparer serves all
// pairs of a setting, so a reading wrongly carried over from an earlier pair would show up as a
// difference.
TEST(VersionComparer, OneComparerGivesWhatEachCallWouldForEveryPair) {
  // Arguments shared by both routes; the first field only labels the trace.
  struct Setting {
    const char* why;
    std::string deviceClass;
    std::vector<std::string> targets;
    std::string extension;
  };
  // The ".bin" entry makes both routes fail, so that error texts are compared as well as results.
  const Setting settings[] = {
      {"dotted firmware", kNetwork, {"T1"}, ""},
      {"adapter rule on",
       "757378B9-0016-4DEB-97DB-02BF1CD0B86A",
       {"A6B1A447-382A-5A4F-15B3-101715B30117"},
       ""},
      {"software by extension", kSoftware, {}, ".rpm"},
      {"software without a known extension", kSoftware, {}, ".bin"},
      {"VIB bundle", kSoftware, {}, ".zip"},
      {"controller", "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952", {}, ""},
      {"system ROM", kSystemRom, {}, ""},
      {"UBM backplane", "58EDF963-9038-4E01-80C5-59B770E09E25", {}, ""},
      {"SCSI drive", "F6DE0320-2E0F-489A-B238-6DD8AE7C3811", {}, ""},
      {"GPU", "C008FC1B-7F48-46D6-9560-345641734697", {}, ""},
      {"FC HBA", "fchba", {}, ""},
  };
  // Texts each kind reads its own way, with sides met again in a row and after another text.
  const std::pair<const char*, const char*> pairs[] = {
      {"16.35.20.04", "16.35.2004"},
      {"1.2.3", "1.10"},
      {"1.2.3", "1.2.3"},
      {"1.10", "1.2.3"},
      {"2.0-1", "2.0-1"},
      {"", "1.0"},
      {"", "1.0"},
      {"x", "y"},
      {"ABC1.2", "ABC1.2"},
      {"ABC1.2", "AB1.3"},
      {"1.30a", "1.30"},
      {"1.30a", "1.30 (b)"},
      {"HPD4", "HPD5"},
      {"HPD4", "HPD5"},
      {"2.54_12-03-2021", "2.56_01-05-2022"},
      {"2.54_12-03-2021", "2.54"},
      {"1.2-3", "1.2-4"},
      {"525.85.12.00.01-long-build-text", "525.85.12.00.01-long-build-text"},
      {"525.85.12.00.01-long-build-text", "525.85.12.00.02"}};
  for (const Setting& setting : settings) {
    // Must stay outside the pair loop: a new comparer for each pair would have nothing to carry
    // over. With an unknown extension construction still goes through, and the error appears from
    // Compare.
    const VersionComparer comparer(setting.deviceClass, "", setting.targets, setting.extension, {});
    for (const auto& [installed, available] : pairs) {
      SCOPED_TRACE(std::string(setting.why) + ": " + installed + " vs " + available);
      const auto once = CompareVersions(setting.deviceClass, installed, available, "",
                                        setting.targets, setting.extension, {});
      const auto shared = comparer.Compare(installed, available);
      // Checked first with ASSERT, so the branches below read a value, or an error, that both
      // results really hold.
      ASSERT_EQ(shared.ok(), once.ok());
      if (once.ok()) {
        EXPECT_EQ(*shared, *once);
      } else {
        EXPECT_EQ(shared.error().text(), once.error().text());
      }
    }
  }
}

// Kinds built directly accept null info, unlike CreateVersionID, and answer a fixed value: four
// report a failed comparison, four answer -1 and the three software kinds answer 0.
TEST(VersionId, FixedResultsWithoutPackageInfo) {
  struct Case {
    const char* name;
    std::unique_ptr<VersionId> kind;
    VersionComparisonResult expected;
  };
  // The unique_ptr member makes Case move-only. A plain array can be initialised in place, whereas
  // a vector's initializer list would need to copy its elements.
  Case cases[] = {
      {"MORVA", std::make_unique<MORVAVersionId>(nullptr), VersionComparisonFailed},
      {"Uefi", std::make_unique<UefiVersionId>(nullptr), VersionComparisonFailed},
      {"GPU", std::make_unique<GPUVersionId>(nullptr), VersionComparisonFailed},
      {"Common", std::make_unique<CommonVersionId>(nullptr), VersionComparisonFailed},
      {"Scsi", std::make_unique<ScsiVersionId>(nullptr), -1},
      {"Fchba", std::make_unique<FchbaVersionId>(nullptr), -1},
      {"Ubm", std::make_unique<UbmVersionId>(nullptr), -1},
      {"Unknown", std::make_unique<UnknownVersionId>(nullptr), -1},
      {"Rpm", std::make_unique<RpmVersionId>(nullptr), 0},
      {"Exe", std::make_unique<ExeVersionId>(nullptr), 0},
      {"VIB", std::make_unique<VMwareVibVersionId>(nullptr), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kind->CompareVersionID(), c.expected) << c.name;
  EXPECT_EQ(MORVAVersionId(nullptr).GetDisplayString(),
            "MORVA Firmware Version: No package information available");
  EXPECT_EQ(GPUVersionId(nullptr).GetDisplayString(), "");
}

// The general form joins targets with a blank inside brackets, as in "[t1 t2]". Empty fields keep
// their labels, giving "ROM Family: , Targets: []".
TEST(VersionId, DisplayStringsNameKindAndInputs) {
  auto info = std::make_shared<const PackageInfo>(
      PackageInfo{"fchba", "1.0", "1.1", "Z17", {"t1", "t2"}, {}});
  EXPECT_EQ(
      FchbaVersionId(info).GetDisplayString(),
      "FC HBA Firmware Version - Device: fchba, Installed: 1.0, Available: 1.1, ROM Family: Z17, Targets: [t1 t2]");
  auto noTargets = std::make_shared<const PackageInfo>(PackageInfo{"x", "a", "b", "", {}, {}});
  EXPECT_EQ(
      VMwareVibVersionId(noTargets).GetDisplayString(),
      "VMware VIB Version - Device: x, Installed: a, Available: b, ROM Family: , Targets: []");
  auto gpu =
      std::make_shared<const PackageInfo>(PackageInfo{"", "1", " 535.154.05 (b7)", "", {}, {}});
  // The GPU kind shows a bare version instead: the available one, not the installed "1", with the
  // leading blank and the bracketed suffix removed.
  EXPECT_EQ(GPUVersionId(gpu).GetDisplayString(), "535.154.05");
}

// An empty list of software keys is omitted from the output. Decoding accepts an object that lacks
// most fields.
TEST(PackageInfo, JsonKeysLeaveOutEmptySoftwareKeys) {
  const PackageInfo info{"fchba", "1.0", "1.1", "Z17", {"t1"}, {}};
  EXPECT_EQ(
      common::json::encode(info),
      R"({"device_guid":"fchba","installed_version":"1.0","available_version":"1.1","rom_family":"Z17",)"
      R"("targets_guids":["t1"]})");
  auto decoded = common::json::decode<PackageInfo>(R"({"device_guid":"x","sw_key_names":["GPU"]})");
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  EXPECT_EQ(decoded->DeviceGUID, "x");
  EXPECT_EQ(decoded->SWKeyNames, std::vector<std::string>{"GPU"});
}

// Month-first and year-first dates give the same display: both "2.54_12_03_2021" and
// "2.54_2021_12_03" end in (12/03/2021). A suffix after the date, such as "-b", is dropped. A text
// that already has its date in brackets just gets the family in front, and one without a full
// date, such as "2.54_2021", comes back unchanged and without the family.
TEST(GetVersionDisplayString, SystemRomVersionsShowFamilyAndDate) {
  struct Case {
    const char* version;
    const char* shown;
  };
  const Case cases[] = {
      {"2.54_12_03_2021", "Z17 2.54 - (12/03/2021)"},
      {"2.54_2021_12_03", "Z17 2.54 - (12/03/2021)"},
      {"2.54-12-03-2021-b", "Z17 2.54 - (12/03/2021)"},
      {"v2.54 (12/03/2021)", "Z17 v2.54 (12/03/2021)"},
      {"2.54_2021", "2.54_2021"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The class is passed in lower case with blanks around it, so this lookup has to normalise it
    // too.
    EXPECT_EQ(GetVersionDisplayString(" aa148d2e-6e09-453e-bc6f-63baa5f5ccc4 ", c.version, "Z17",
                                      {}, "rom"),
              c.shown)
        << c.version;
  }
  // For another device class the text is returned untouched, even though it contains a readable
  // date.
  EXPECT_EQ(GetVersionDisplayString(kNetwork, "2.54_12_03_2021", "Z17", {}, "nic"),
            "2.54_12_03_2021");
}

// "a-b-1.0" gives "a-b" and "1.0". Without a dash both parts are empty, so "1.0" is not taken as a
// version. The version part ends before an opening bracket but keeps the blank in front of it:
// "abc-1.2.3 (b)" yields "1.2.3 ".
TEST(ParseMinimumActiveVersion, SplitsAtTheLastDash) {
  struct Case {
    const char* text;
    const char* prefix;
    const char* version;
  };
  const Case cases[] = {
      {"a-b-1.0", "a-b", "1.0"}, {"abc-1.2.3 (b)", "abc", "1.2.3 "}, {"1.0", "", ""}, {"", "", ""},
      {"abc-", "abc", ""},
  };
  for (const Case& c : cases) {
    auto [prefix, version] = ParseMinimumActiveVersion(c.text);
    EXPECT_EQ(prefix, c.prefix) << c.text;
    EXPECT_EQ(version, c.version) << c.text;
  }
}

}  // namespace
}  // namespace solver::versionid

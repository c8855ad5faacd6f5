// The pkg_details.json writer's records against the solver's reader records: both are the same
// declarations under two policies, and what the writer writes the reader reads completely. Unknown
// keys are skipped silently on reading, so a key renamed on one side only would otherwise lose its
// value without an error.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "lib/core/pkgdetails/pkg_details_output.hpp"
#include "lib/payload/payload_json.hpp"
#include "support/texts.hpp"

namespace solver::pkgdetails {
namespace {

using common::json::encode;
using solver::testing::Strings;

template <class T> std::set<std::string> keysOf() {
  std::set<std::string> keys;
  std::apply([&](const auto&... field) { (keys.emplace(field.name), ...); },
             ostrelJsonFields(common::json::Tag<T>{}));
  return keys;
}

// Keys of the reader's table the writer's leaves out; "!"-prefixed: written keys the reader lacks.
template <class Writer, class Reader> std::set<std::string> keyDifference() {
  const std::set<std::string> written = keysOf<Writer>();
  const std::set<std::string> read = keysOf<Reader>();
  std::set<std::string> difference;
  for (const std::string& key : read) {
    if (!written.contains(key)) difference.insert(key);
  }
  for (const std::string& key : written) {
    if (!read.contains(key)) difference.insert("!" + key);
  }
  return difference;
}

TEST(PkgDetailsEndsTest, TheWriterWritesEveryKeyTheReaderReadsButTheListedOnes) {
  struct Case {
    const char* record;
    std::set<std::string> difference;
    std::set<std::string> neverWritten;
  };
  const Case cases[] = {
      {"document", keyDifference<PkgDetailsOutput, payload::PackagesInfo>(), {}},
      {"bundle", keyDifference<BundleOutput, payload::ManifestBundle>(), {}},
      {"component", keyDifference<ComponentDetails, payload::ManifestEntry>(), {}},
      {"file", keyDifference<FileDetails, payload::ManifestFile>(), {"SHA512Sum"}},
      {"checksum", keyDifference<ChecksumEntry, payload::ManifestFileChecksum>(), {"SHA512Sum"}},
      {"vib", keyDifference<VibEntry, payload::ManifestVIB>(), {}},
      {"devices", keyDifference<DeviceContainer, payload::ManifestDevices>(), {}},
      {"device", keyDifference<DeviceEntry, payload::DeviceEntry>(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.difference, c.neverWritten) << c.record;
}

// Every member of every writer record set, each to a value that reads back as itself.
constexpr const char* kImage =
    R"({"DelayAfterInstallSec":5,"DirectFlashOk":true,"FileName":"nic.fwpkg",)"
    R"("InstallDurationSec":"300","Order":1,"PLDMImage":true,"ResetRequired":true,)"
    R"("ServerPowerOff":true,"SysPowerON":true,"Type":"Firmware","UefiFlashable":true})";
constexpr const char* kDependency =
    R"({"DependencyRequirement":[{"ListConditional":"AND","SubRequirements":[{"ListConditional":)"
    R"("OR","Requirement":[{"Condition":"ge","Description":"base","DeviceGUID":"D-1","Message":"m",)"
    R"("OSVersion":{"Name":"rhel","Value":"9"},"RequirementGUID":"R-1","SWKey":"base-lib",)"
    R"("ServerModel":["U30"],"TargetGUIDs":["T-1"],"Type":"Software","Version":"1.0"}]}]}]})";

ChecksumEntry checksum(std::string name, std::string sha1, std::string sha256) {
  ChecksumEntry entry;
  entry.Filename = std::move(name);
  entry.SHA1Sum = std::move(sha1);
  entry.SHA256Sum = std::move(sha256);
  return entry;
}

VibEntry vib(std::string name, std::string version) {
  VibEntry entry;
  entry.Name = std::move(name);
  entry.Version = std::move(version);
  return entry;
}

FileDetails fullFile() {
  FileDetails file;
  file.Checksum = {checksum("nic.fwpkg", "s1", "s256"), checksum("nic.compsig", "c1", "c256")};
  file.ComponentSizeInKB = 42;
  file.CompsigList = {"nic.compsig"};
  file.FileList = {"payload.bin"};
  file.Name = "nic.fwpkg";
  file.SHA1Sum = "s1";
  file.SHA256Sum = "s256";
  file.SoftwarePlatforms = {{"P-1", "8.6"}};
  file.TargetGUIDs = {"T-1"};
  file.TypeOfChange = "1";
  file.Version = "1.2";
  file.VIBList = {vib("vib", "7.0")};
  return file;
}

ComponentDetails fullComponent() {
  ComponentDetails c;
  c.BundleIndex = 2;
  c.Category = "Firmware - Network";
  c.ComponentLocation = "/depot/b-1";
  c.CompsigCount = 1;
  c.DeviceClass = "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B";
  c.DisplayCategory = "NetworkingAdapters";
  DeviceEntry device;
  device.DeviceName = "nic";
  device.FirmwareImages = std::vector<RawJson>{{kImage}};
  device.Target = "T-1";
  device.Version = "1.2";
  c.Devices.Device = {device};
  c.Enhancements = "faster";
  c.Files = std::vector<FileDetails>{fullFile()};
  c.Fixes = "none";
  c.InstallationDependency = RawJson{kDependency};
  c.MinimumActiveVersion = "1.0";
  c.Name = "NIC firmware";
  c.PackageFormat = "fwpkg";
  c.PerDeviceInstallTimeSeconds = 60;
  c.RebootRequired = "yes";
  c.SWKeys = std::vector<payload::SWKeyEntry>{{"base-lib:1.0", "firmware:sd"}};
  c.SupportURL = "https://support.invalid";
  c.SupportedDevices = std::vector<std::string>{"T-1"};
  c.SupportedOperatingSystems = std::vector<payload::SupportedOS>{{"linux", {"rhel"}, {"8"}}};
  c.SupportedPlatforms = RawJson{R"(["U30"])"};
  c.SupportedProducts = std::vector<std::string>{"U30"};
  c.Type = "Firmware";
  c.UpdatableBy = {"Bmc", "Uefi"};
  return c;
}

payload::BundlePrerequisiteOSAndPlatformInformation fullInformation() {
  payload::BundlePrerequisiteOSAndPlatformInformation info;
  payload::SupportedOSInfo os;
  os.Major = "9";
  os.MaximumBuild = "9.9";
  os.Minor = "0";
  os.Id = 7;
  os.Name = "RHEL 9";
  os.OsShortName = "rhel";
  os.MinimumBuild = "9.0";
  info.SupportedOSInfo = {os};
  info.SupportedPlatforms = {"0x1A"};
  info.PlatformToOSMapping = {{"0x1A", {7}}};
  info.SupportedProducts = {{{{"0x1A", "Server One"}}, "Rack", 1}};
  info.TRESKGeneration = {"Kyr11"};
  return info;
}

PkgDetailsOutput fullDocument() {
  BundleOutput b;
  b.AffectedList = {
      RawJson{R"({"BlockedFor":"all","Filename":"old.fwpkg","Reason":"BLOCK_LISTED"})"}};
  b.AuthenticationDetails = RawJson{R"({"Token":"t","UserName":"u"})"};
  b.AuthenticationMethod = "token";
  b.BundleId = "B-1";
  b.BundleISOLocation = "/iso";
  b.CompLocation = "/comp";
  b.ComponentDownloadServer = "https://dl.invalid";
  b.DefaultComponentDownloadServer = "https://default.invalid";
  b.DeniedList = {RawJson{R"({"Filename":"bad.fwpkg","Reason":"EXCLUDED"})"}};
  b.Manifest = {fullComponent()};
  b.Prerequisites = {fullComponent()};
  b.Prerequisites[0].Name = "prerequisite";
  b.PrerequisiteOSAndPlatformInformation.info = fullInformation();
  b.SupplementBundleLocation = {RawJson{R"({"Location":"/s"})"}};
  b.VMwareAddonInfo = {RawJson{R"({"FileName":"addon.zip"})"}};
  PkgDetailsOutput document;
  document.Manifests = {b};
  return document;
}

// The reader's entry against the writer's, member by member; the writer's raw values are compared
// with what the reader made of them.
void expectEntryArrived(const payload::ManifestEntry& e, const ComponentDetails& w) {
  SCOPED_TRACE(w.Name);
  EXPECT_EQ(e.BundleIndex, w.BundleIndex);
  EXPECT_EQ(e.Category, w.Category);
  EXPECT_EQ(e.ComponentLocation, w.ComponentLocation);
  EXPECT_EQ(e.CompsigCount, w.CompsigCount);
  EXPECT_EQ(e.DeviceClass, w.DeviceClass);
  EXPECT_EQ(e.DisplayCategory, w.DisplayCategory);
  ASSERT_EQ(e.Devices.Device.size(), w.Devices.Device.size());
  for (size_t d = 0; d < e.Devices.Device.size(); ++d) {
    const payload::DeviceEntry& device = e.Devices.Device[d];
    const DeviceEntry& written = w.Devices.Device[d];
    EXPECT_EQ(device.DeviceName, written.DeviceName);
    EXPECT_EQ(device.Target, written.Target);
    EXPECT_EQ(device.Version, written.Version);
    ASSERT_EQ(device.FirmwareImages.size(), written.FirmwareImages->size());
    for (size_t i = 0; i < device.FirmwareImages.size(); ++i) {
      const payload::FirmwareImage& image = device.FirmwareImages[i];
      // Every member set, so the reader's own encoding holds them all.
      EXPECT_EQ(
          encode(image),
          R"({"DelayAfterInstallSec":5,"DirectFlashOk":true,"FileName":"nic.fwpkg",)"
          R"("InstallDurationSec":300,"Order":1,"PLDMImage":true,"ResetRequired":true,)"
          R"("ServerPowerOff":true,"SysPowerON":true,"Type":"Firmware","UefiFlashable":true})");
    }
  }
  EXPECT_EQ(e.Enhancements, w.Enhancements);
  ASSERT_EQ(e.Files.size(), w.Files->size());
  for (size_t f = 0; f < e.Files.size(); ++f) {
    const payload::ManifestFile& file = e.Files[f];
    const FileDetails& written = (*w.Files)[f];
    ASSERT_EQ(file.Checksum.size(), written.Checksum.size());
    for (size_t s = 0; s < file.Checksum.size(); ++s) {
      EXPECT_EQ(file.Checksum[s].Filename, written.Checksum[s].Filename);
      EXPECT_EQ(file.Checksum[s].SHA1Sum, written.Checksum[s].SHA1Sum);
      EXPECT_EQ(file.Checksum[s].SHA256Sum, written.Checksum[s].SHA256Sum);
      EXPECT_EQ(file.Checksum[s].SHA512Sum, "");  // never written
    }
    EXPECT_EQ(file.ComponentSizeInKB, written.ComponentSizeInKB);
    EXPECT_EQ(Strings(file.CompsigList), written.CompsigList);
    EXPECT_EQ(Strings(file.FileList), written.FileList);
    EXPECT_EQ(file.Name, written.Name);
    EXPECT_EQ(file.SHA1Sum, written.SHA1Sum);
    EXPECT_EQ(file.SHA256Sum, written.SHA256Sum);
    EXPECT_EQ(file.SHA512Sum, "");  // never written
    ASSERT_EQ(file.SoftwarePlatforms.size(), written.SoftwarePlatforms.size());
    for (size_t p = 0; p < file.SoftwarePlatforms.size(); ++p) {
      // Raw texts keep the written layout; encoding writes them compact.
      EXPECT_EQ(encode(file.SoftwarePlatforms[p]), encode(written.SoftwarePlatforms[p]));
    }
    EXPECT_EQ(Strings(file.TargetGUIDs), written.TargetGUIDs);
    EXPECT_EQ(file.TypeOfChange, written.TypeOfChange);
    EXPECT_EQ(file.Version, written.Version);
    ASSERT_EQ(file.VIBList.size(), written.VIBList.size());
    for (size_t v = 0; v < file.VIBList.size(); ++v) {
      EXPECT_EQ(file.VIBList[v].Name, written.VIBList[v].Name);
      EXPECT_EQ(file.VIBList[v].Version, written.VIBList[v].Version);
    }
  }
  EXPECT_EQ(e.Fixes, w.Fixes);
  // Sorted keys and every member set: the reader's encoding is the raw text itself.
  EXPECT_EQ(encode(e.InstallationDependency), w.InstallationDependency.text);
  EXPECT_EQ(e.MinimumActiveVersion, w.MinimumActiveVersion);
  EXPECT_EQ(e.Name, w.Name);
  EXPECT_EQ(e.PackageFormat, w.PackageFormat);
  EXPECT_EQ(e.PerDeviceInstallTimeSeconds, w.PerDeviceInstallTimeSeconds);
  EXPECT_EQ(e.RebootRequired, w.RebootRequired);
  EXPECT_EQ(encode(e.SWKeys), encode(w.SWKeys));
  EXPECT_EQ(e.SupportURL, w.SupportURL);
  EXPECT_EQ(Strings(e.SupportedDevices), *w.SupportedDevices);
  EXPECT_EQ(encode(e.SupportedOperatingSystems), encode(w.SupportedOperatingSystems));
  EXPECT_TRUE(e.SupportedPlatforms);
  EXPECT_EQ(Strings(e.SupportedProducts), *w.SupportedProducts);
  EXPECT_EQ(e.Type, w.Type);
  EXPECT_EQ(Strings(e.UpdatableBy), w.UpdatableBy);
}

TEST(PkgDetailsEndsTest, EveryMemberTheWriterWritesArrives) {
  const PkgDetailsOutput document = fullDocument();
  auto read = payload::DecodePackagesInfo(EncodePkgDetails(document));
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ((*read)->SchemaVersion, kPkgDetailsSchemaVersion);
  ASSERT_EQ((*read)->Manifests.size(), 1U);
  const payload::ManifestBundle& bundle = (*read)->Manifests[0];
  const BundleOutput& written = document.Manifests[0];
  ASSERT_EQ(bundle.AffectedList.size(), 1U);
  EXPECT_EQ(bundle.AffectedList[0].BlockedFor, "all");
  EXPECT_EQ(bundle.AffectedList[0].Filename, "old.fwpkg");
  EXPECT_EQ(bundle.AffectedList[0].Reason, "BLOCK_LISTED");
  EXPECT_EQ(bundle.AuthenticationDetails.Token, "t");
  EXPECT_EQ(bundle.AuthenticationDetails.UserName, "u");
  EXPECT_EQ(bundle.AuthenticationMethod, written.AuthenticationMethod);
  EXPECT_EQ(bundle.BundleId, written.BundleId);
  EXPECT_EQ(bundle.BundleISOLocation, written.BundleISOLocation);
  EXPECT_EQ(bundle.CompLocation, written.CompLocation);
  EXPECT_EQ(bundle.ComponentDownloadServer, written.ComponentDownloadServer);
  EXPECT_EQ(bundle.DefaultComponentDownloadServer, written.DefaultComponentDownloadServer);
  ASSERT_EQ(bundle.DeniedList.size(), 1U);
  EXPECT_EQ(bundle.DeniedList[0].Filename, "bad.fwpkg");
  EXPECT_EQ(bundle.DeniedList[0].Reason, "EXCLUDED");
  ASSERT_EQ(bundle.Manifest.size(), 1U);
  expectEntryArrived(bundle.Manifest[0], written.Manifest[0]);
  ASSERT_EQ(bundle.Prerequisites.size(), 1U);
  expectEntryArrived(bundle.Prerequisites[0], written.Prerequisites[0]);
  EXPECT_EQ(encode(bundle.PrerequisiteOSAndPlatformInformation), encode(fullInformation()));
  EXPECT_EQ(encode(bundle.SupplementBundleLocation), encode(written.SupplementBundleLocation));
  EXPECT_EQ(encode(bundle.VMwareAddonInfo), encode(written.VMwareAddonInfo));
}

template <class T>
std::tuple<const char*, std::string, std::string> roundTrip(const char* family, const T& record) {
  const std::string written = encode(record);
  auto read = common::json::decode<T>(written);
  return {family, written, read.ok() ? encode(*read) : "not read: " + read.error().text()};
}

TEST(PkgDetailsEndsTest, EachRecordFamilyRoundTrips) {
  const PkgDetailsOutput document = fullDocument();
  const ComponentDetails& component = document.Manifests[0].Manifest[0];
  ComponentDetails bare;  // null lists and raw values
  bare.Name = "bare";
  auto read = payload::DecodePackagesInfo(EncodePkgDetails(document));
  ASSERT_TRUE(read.ok()) << read.error().text();
  payload::PackagesInfo info = **read;
  payload::ManifestFile& file = info.Manifests[0].Manifest[0].Files[0];
  file.SHA512Sum = "s512";  // the member the writer leaves out
  file.Checksum[0].SHA512Sum = "c512";
  const payload::ManifestEntry& entry = info.Manifests[0].Manifest[0];
  for (const auto& [family, written, again] : {
           roundTrip("written document", document),
           roundTrip("written bundle", document.Manifests[0]),
           roundTrip("written component", component),
           roundTrip("written component without a package", bare),
           roundTrip("written file", component.Files->at(0)),
           roundTrip("written devices", component.Devices),
           roundTrip("read document", info),
           roundTrip("read bundle", info.Manifests[0]),
           roundTrip("read entry", entry),
           roundTrip("read file", file),
           roundTrip("read devices", entry.Devices),
       }) {
    EXPECT_EQ(again, written) << family;
  }
}

// A catalogue entry without a package object is written with null lists and raw values; the
// metadata's own values for the raw members are copied as they were.
TEST(PkgDetailsEndsTest, NullAndRawFormsRead) {
  struct Case {
    const char* name;
    const char* installationDependency;  // raw; empty: null
    const char* supportedPlatforms;      // raw; empty: null
    size_t groups;
    bool platforms;
  };
  const Case cases[] = {
      {"all null", "", "", 0, false},
      {"no dependencies as false", "false", "false", 0, false},
      {"empty dependency object", "{}", "[]", 0, false},
      {"dependency object", R"({"DependencyRequirement":[{"ListConditional":"AND"}]})", "true", 1,
       true},
      {"platform list", "null", R"(["U30","U32"])", 0, true},
      {"platform text", "null", R"("TRUE")", 0, true},
  };
  for (const Case& c : cases) {
    ComponentDetails component;
    component.Name = "bare";
    component.InstallationDependency = RawJson{c.installationDependency};
    component.SupportedPlatforms = RawJson{c.supportedPlatforms};
    PkgDetailsOutput document;
    document.Manifests.emplace_back().Manifest = {component};
    auto read = payload::DecodePackagesInfo(EncodePkgDetails(document));
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().text();
    const payload::ManifestEntry& e = (*read)->Manifests.at(0).Manifest.at(0);
    EXPECT_EQ(e.Name, "bare") << c.name;
    EXPECT_EQ(e.InstallationDependency.DependencyRequirement.size(), c.groups) << c.name;
    EXPECT_EQ(static_cast<bool>(e.SupportedPlatforms), c.platforms) << c.name;
    EXPECT_TRUE(e.Files.empty() && e.SWKeys.empty() && e.SupportedDevices.empty() &&
                e.SupportedOperatingSystems.empty() && e.SupportedProducts.empty())
        << c.name;
    const auto& information = (*read)->Manifests[0].PrerequisiteOSAndPlatformInformation;
    EXPECT_TRUE(information.SupportedOSInfo.empty() && information.SupportedPlatforms.empty() &&
                information.PlatformToOSMapping.empty() && information.SupportedProducts.empty())
        << c.name;
  }
}

}  // namespace
}  // namespace solver::pkgdetails

/*
 * Checks how one requirement is judged against each possible source: the host OS, a registry of
 * components, the bundle's packages and the installed inventory. OS rules run as a table of
 * parameterised cases, each pairing a host with a required name and version. The other tests build
 * a dependent component and a requirement with the shared fixtures, ask an evaluator, and look at
 * whether it was satisfied and which file or component it names. Targets are often written in
 * different case on the two sides, because matching has to ignore it.
 */
#include "lib/dependency/evaluators.hpp"

#include <gtest/gtest.h>

#include "dependency/component_fixtures.hpp"

namespace solver::dependency {
namespace {

using testing::MakeComponent;
using testing::MakeRequirement;

struct OSCase {
  std::string description;
  int64_t osType;
  std::string hostVersion;
  std::string requiredName;
  std::string requiredVersion;
  bool applies;
};

// Names the case in test output and in the discovered test names.
void PrintTo(const OSCase& test, std::ostream* out) { *out << test.description; }

class OSDependencyTest : public ::testing::TestWithParam<OSCase> {};

// The two host fields and the two requirement fields come straight from the case; the rest of both
// objects keeps its defaults.
TEST_P(OSDependencyTest, AppliesToMatchingHostsOnly) {
  const OSCase& test = GetParam();
  payload::HostOS host;
  host.OsType = test.osType;
  host.OsVersion = test.hostVersion;
  payload::Requirement requirement;
  requirement.OSVersion.Name = test.requiredName;
  requirement.OSVersion.Value = test.requiredVersion;
  EXPECT_EQ(OSDependencyEvaluator().EvaluateOSDependencyWithHost(host, requirement), test.applies)
      << test.description;
}

// Windows builds are matched by range and not by equality: a required 17600 accepts a host at
// 18999, while host and requirement both at 17763, or both at 19500, do not match. Linux versions
// are compared down to the minor number, so 8.6 does not meet 8.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, OSDependencyTest,
    ::testing::Values(
        OSCase{"no OS condition", 40, "8.0", "", "", true},
        OSCase{"a name alone applies everywhere", 99, "1.0", "Windows", "", true},
        OSCase{"azure host is not a Windows Server", 63, "10.0.25398", "Microsoft Windows Server",
               "10.0", false},
        OSCase{"linux applies on rhel", 40, "8.6", "Linux", "8.6", true},
        OSCase{"minor versions must match", 40, "8.6", "Linux", "8.0", false},
        OSCase{"linux applies on sles", 43, "15.0", "linux", "15.0", true},
        OSCase{"linux applies on ubuntu", 45, "22.04", "Linux", "22.04", true},
        OSCase{"linux version must match", 40, "9.0", "Linux", "8.0", false},
        OSCase{"windows 17763 host is not in its 17600 range", 18, "10.0.17763", "Windows",
               "10.0.17763", false},
        OSCase{"windows 17600 covers 17600 to 18999", 18, "10.0.18999", "Windows", "10.0.17600",
               true},
        OSCase{"windows 19500 host takes no build", 18, "10.0.19500", "Windows", "10.0.19500",
               false},
        OSCase{"a required version without build skips the build test", 18, "10.0.19500", "Windows",
               "10.0", true},
        OSCase{"azure needs 25398", 64, "10.0.25398", "Azure Stack HCI", "10.0.25398", true},
        OSCase{"unknown host type matches no OS name", 99, "10.0", "Windows", "*", false},
        OSCase{"a wildcard version applies to any matching OS", 25, "7.0", "VMware ESXi", "*",
               true}));

TEST(RegistryEvaluatorTest,
     FindInRegistryNeverReturnsTheDependentAndSearchesOwnTypeOnlyOnSelfDependency) {
  const payload::Requirement requirement = MakeRequirement({.target = "T9"});
  const RegistryEvaluator evaluator;
  registry::Registry typeD;
  // The dependent itself is the sole provider of T9 in this registry, and a component may not
  // satisfy its own requirement, so nothing is found.
  payload::Installable self = MakeComponent({.name = "self.fwpkg", .type = "D", .targets = {"T9"}});
  ASSERT_TRUE(typeD.PopulateRegistry({self}));
  EXPECT_FALSE(evaluator.FindInRegistry(&typeD, requirement, self));

  registry::Registry typeC;
  ASSERT_TRUE(
      typeC.PopulateRegistry({MakeComponent({.name = "c.fwpkg", .type = "C", .targets = {"t9"}})}));
  payload::Installable dependent = MakeComponent({.name = "dep.fwpkg", .type = "C"});
  // Registry and dependent are both of type C, so the search is refused even though c.fwpkg offers
  // the target. Setting HasSelfDependency below is the one change that makes the same call
  // succeed.
  EXPECT_FALSE(evaluator.FindInRegistry(&typeC, requirement, dependent));
  dependent.HasSelfDependency = true;
  auto found = evaluator.FindInRegistry(&typeC, requirement, dependent);
  // Fatal because found is dereferenced on the next line.
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filename, "c.fwpkg");
  EXPECT_FALSE(
      evaluator.EvaluateDependencyAgainstRegistry(nullptr, "", dependent, requirement).satisfied);
}

payload::ManifestEntry entryWithFile(payload::Text name, payload::Text target,
                                     payload::Text version) {
  payload::ManifestEntry entry;
  // The name is used twice, so it is copied here and moved only into the file afterwards. Swapping
  // the two would leave the entry with a moved-from name.
  entry.Name = name;
  entry.DeviceClass = testing::kPlainFirmwareClass;
  entry.Type = "Firmware";
  payload::ManifestFile file;
  file.Name = std::move(name);
  file.TargetGUIDs = {std::move(target)};
  file.Version = std::move(version);
  entry.Files = {file};
  return entry;
}

TEST(RegistryEvaluatorTest, BundlePackagesComeFromTheFirstBundleOnly) {
  payload::PackagesInfo packages;
  packages.Manifests.resize(2);
  // The matching package sits in the second bundle while the first is empty, so the evaluation
  // must come back unsatisfied.
  packages.Manifests[1].Manifest = {entryWithFile("second.fwpkg", "T9", "5.0")};
  const payload::Requirement requirement = MakeRequirement({.target = "T9"});
  const RegistryEvaluator evaluator;
  const payload::Installable dependent = MakeComponent({.name = "dep.fwpkg"});
  EXPECT_FALSE(evaluator.EvaluateDependencyAgainstSWPkgs(packages, "", {}, dependent, requirement)
                   .satisfied);
  // The same target in the first bundle is accepted, and the match names the file from there. The
  // lookup by file name at the end still does not see the second bundle.
  packages.Manifests[0].Manifest = {entryWithFile("first.fwpkg", "t9", "1.0")};
  const Match match =
      evaluator.EvaluateDependencyAgainstSWPkgs(packages, "", {}, dependent, requirement);
  EXPECT_TRUE(match.satisfied);
  EXPECT_EQ(match.name, "first.fwpkg");
  EXPECT_FALSE(evaluator.GetInstallableFromSWPkgs("second.fwpkg", packages.Manifests, ""));
}

TEST(RegistryEvaluatorTest, BundleDeviceTakesTheFirstHostCompatibleFileElseTheFirstNamed) {
  // The file's target is X, so a search for T9 can succeed only through the device added below.
  // The .exe is listed first and the .rpm second, which lets the host decide between them.
  payload::ManifestEntry entry = entryWithFile("driver.exe", "X", "1.0");
  payload::ManifestFile rpm;
  rpm.Name = "driver.rpm";
  entry.Files.push_back(rpm);
  payload::DeviceEntry device;
  device.Target = "T9";
  device.Version = "2.0";
  device.DeviceName = "NIC";
  payload::FirmwareImage image;
  image.FileName = "nic.bin";
  device.FirmwareImages = {image};
  entry.Devices.Device = {device};
  const payload::Requirement requirement = MakeRequirement({.target = "t9"});

  payload::HostOS linuxHost;
  linuxHost.OsName = "Red Hat Enterprise Linux";
  linuxHost.OsType = 40;
  // The .rpm wins on this host although it comes second, so suitability counts before list order.
  EXPECT_EQ(checkDevicesForMatch("t9", "", linuxHost, entry, requirement).name, "driver.rpm");
  payload::HostOS unknownHost;
  unknownHost.OsName = "Plan 9";
  // With no host family the .rpm still suits (an unknown OS takes Linux packages).
  EXPECT_EQ(checkDevicesForMatch("t9", "", unknownHost, entry, requirement).name, "driver.rpm");
  payload::HostOS windowsHost;
  windowsHost.OsName = "Windows Server 2022";
  EXPECT_EQ(checkDevicesForMatch("t9", "", windowsHost, entry, requirement).name, "driver.exe");

  payload::PackagesInfo packages;
  packages.Manifests.resize(1);
  // Set before the entry goes into the manifest list, because the list receives its own copy and
  // later changes would not reach it.
  entry.RebootRequired = "TRUE";
  packages.Manifests[0].Manifest = {entry};
  // The lookup goes by the firmware image's file name and ignores case, so "NIC.BIN" finds
  // nic.bin. The result mixes sources: the spelling of the file name is the caller's, the
  // component name is the entry's, and the version is the device's 2.0 rather than the file's 1.0.
  auto made = RegistryEvaluator().GetInstallableFromSWPkgs("NIC.BIN", packages.Manifests, "");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->ComponentName, "driver.exe");
  EXPECT_EQ(made->Filename, "NIC.BIN");
  EXPECT_EQ(made->ComponentVersion, "2.0");
  EXPECT_EQ(made->DeviceName, "NIC");
  EXPECT_TRUE(made->RebootRequired);
  EXPECT_EQ(made->ComponentType, "D");
}

TEST(InventoryCheckerTest, EmptyTargetIsSatisfiedAndMetControllerTargetsLeaveTheList) {
  payload::Installable dependent = MakeComponent({.name = "drive.fwpkg"});
  // The first controller is listed twice in different case, and one removal with a third spelling
  // has to take out both, leaving ctrl-2.
  dependent.ControllerTargetGUIDS = {"ctrl-1", "CTRL-1", "ctrl-2"};
  // A target made of blanks counts as empty, and a requirement without a target is met even though
  // the inventory is empty.
  payload::Requirement requirement = MakeRequirement({.target = "  "});
  const InventoryChecker checker;
  EXPECT_TRUE(checker.EvaluateDependencyAgainstInventory(dependent, requirement, {}).satisfied);
  // The dependent is changed in place, so later checks on it see the shorter list.
  checker.removeTargetGUIDFromControllerList(dependent, "Ctrl-1");
  EXPECT_EQ(dependent.ControllerTargetGUIDS, (std::vector<payload::Text>{"ctrl-2"}));
}

TEST(InventoryCheckerTest, BroadcomExeFirmwareRequirementUsesItsOwnInstalledVersion) {
  payload::Installable exe = MakeComponent({.name = "bcm.exe"});
  exe.ManifestEntry.mutate().SWKeys = {{"BcmNicFwUpg.exe", ""}};
  exe.ManifestEntry.mutate().Name = "Broadcom NIC";
  // The inventory passed below is empty, so a positive answer can come only from this version.
  // With GTE, 2.0 meets the required 1.0 and falls short of 3.0.
  exe.InstalledVersion = "2.0";
  const InventoryChecker checker;
  const Match met =
      checker.EvaluateDependencyAgainstInventory(exe, MakeRequirement({.target = "T1"}), {});
  EXPECT_TRUE(met.satisfied);
  EXPECT_EQ(met.name, "Broadcom NIC");
  EXPECT_FALSE(checker
                   .EvaluateDependencyAgainstInventory(
                       exe, MakeRequirement({.target = "T1", .version = "3.0"}), {})
                   .satisfied);
  // A driver requirement goes to the inventory, which is empty here.
  EXPECT_FALSE(
      checker
          .EvaluateDependencyAgainstInventory(
              exe,
              MakeRequirement(
                  {.target = "T1", .deviceClass = testing::kSoftwareClass, .version = "*"}),
              {})
          .satisfied);
}

TEST(BuildRangeTest, WindowsAndAzureRanges) {
  const OSDependencyEvaluator evaluator;
  EXPECT_TRUE(evaluator.ValidateWindowsAndAzureBuildRange("WINDOWS", 26000, 25399));
  EXPECT_TRUE(evaluator.ValidateWindowsAndAzureBuildRange("windows", 22000, 20317));
  EXPECT_TRUE(evaluator.ValidateWindowsAndAzureBuildRange("windows", 17599, 14393));
  // Equal builds are not enough: 14000 against 14000 is refused, whereas 17599 against 14393
  // passes. The Azure case fails by a single build, 25397 against 25398.
  EXPECT_FALSE(evaluator.ValidateWindowsAndAzureBuildRange("windows", 14000, 14000));
  EXPECT_FALSE(evaluator.ValidateWindowsAndAzureBuildRange("azure", 25397, 25398));
  // A name outside the Windows and Azure families passes even with 1 against 2.
  EXPECT_TRUE(evaluator.ValidateWindowsAndAzureBuildRange("rhel", 1, 2));
}

}  // namespace
}  // namespace solver::dependency

#include "lib/core/response_builder/sequence/sequence_items.hpp"

#include <gtest/gtest.h>

#include "lib/constants/constants.hpp"

namespace solver::sequence {
namespace {

const std::string kAdapter(constants::kAdapterDeviceClass);
const std::string kSw(constants::kSoftwareDeviceClass);

TEST(SequenceItems, CriticalityByUpdateKind) {
  EXPECT_EQ(getCriticality("0"), "Optional");
  EXPECT_EQ(getCriticality("1"), "Recommended");
  EXPECT_EQ(getCriticality("2"), "Critical");
  EXPECT_EQ(getCriticality("02"), "Recommended");
  EXPECT_EQ(getCriticality(""), "Recommended");
}

TEST(SequenceItems, ExecutionParametersByFileAndClass) {
  struct Case {
    std::string file;
    std::string deviceClass;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"firmware-nic.rpm", kAdapter, "-s -f"},
           {"FIRMWARE-X.DEB", "other", "-s -f -e -g"},
           {"agent.rpm", kAdapter, "-Uvh --replacefiles --replacepkgs --oldpackage"},
           {"agent.deb", "other", "-i"},
           {"setup.EXE", "other", "/silent /force"},
           {"pkg.zip", kAdapter, "-s -f"},
           {"pkg.zip", "other", "-s -f -e -g"},
           {"pkg.zip", kSw, ""},
           {"bmc.fwpkg", kAdapter, ""},
       }) {
    EXPECT_EQ(populateExecParams(c.file, c.deviceClass), c.expected)
        << c.file << " " << c.deviceClass;
  }
}

payload::FWInventoryItem device(const std::string& name, const std::string& target,
                                const std::string& version) {
  payload::FWInventoryItem item;
  item.Name = name;
  item.Version = version;
  if (!target.empty()) item.Oem.Qvx.Targets = {payload::Text(target)};
  item.Oem.Qvx.DeviceContext = "ctx-" + name;
  return item;
}

TEST(SequenceItems, DetailFromInstallable) {
  payload::Installable c;
  c.Filename = "nic.zip";
  c.ComponentName = "NIC firmware";
  c.ComponentType = "B-";
  c.ComponentVersion = "2.0";
  c.UpdateRequired = "UpdateRequired";
  c.DeviceGuid = "X";
  c.TargetGUIDs = {"T1", "T1", "T2"};
  c.InstalledVersion = "1.0";
  c.SingleTargetGuid = "";
  auto& file = c.ManifestFile.mutate();
  file.VIBList = {{"vib-a", ""}, {"vib-b", "2.0.1"}};
  file.ComponentSizeInKB = 12;
  c.ManifestEntry.mutate().Category = "Firmware - Network";
  std::map<std::string, payload::DeniedListEntry> lookup;
  lookup["nic.zip"].CustomerAdvisories.push_back({});
  lookup["nic.zip"].CustomerAdvisories[0].Title = "advisory";

  SequenceDetail d = PopulateSequenceDetailFromInstallable(c, &lookup, nullptr);
  EXPECT_TRUE(d.RequiresServerPowerOff);
  EXPECT_EQ(d.Category, "NetworkingAdapters");
  EXPECT_EQ(d.ComponentSizeInKB, 12);
  ASSERT_EQ(d.CustomerAdvisories.size(), 1u);
  // Other component without payload devices: one recommendation with the first VIB version set.
  ASSERT_EQ(d.Recommendation.size(), 1u);
  EXPECT_EQ(d.Recommendation[0].RecommendedVersion, "2.0.1");
  // No matching devices: the last target stands in.
  ASSERT_EQ(d.InstalledVersion.size(), 1u);
  EXPECT_EQ(d.InstalledVersion[0].Target, "T2");
  EXPECT_EQ(d.InstalledVersion[0].Version, "1.0");

  c.ComponentType = "B";
  c.ComponentVersion = "";
  c.ManifestFile.mutate().VIBList.clear();
  d = PopulateSequenceDetailFromInstallable(c, nullptr, nullptr);
  EXPECT_FALSE(d.RequiresServerPowerOff);
  EXPECT_TRUE(d.Recommendation.empty());
  EXPECT_TRUE(d.CustomerAdvisories.empty());
}

TEST(SequenceItems, InstalledVersionsListEachTargetOnce) {
  payload::Installable c;
  c.Filename = "x.fwpkg";
  c.TargetGUIDs = {"t1", "t1"};
  c.MatchingDevices = {device("m", "T1", "")};
  c.Devices = {device("d1", "T1", "1.1"), device("d2", "", "9")};
  auto list = buildInstalledVersionList(c, nullptr);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Target, "t1");
  EXPECT_EQ(list[0].Version, "1.1");
}

TEST(SequenceItems, PayloadDeviceRecommendationsCompareVersions) {
  payload::Installable c;
  c.Filename = "x.fwpkg";
  c.DeviceGuid = kAdapter;
  c.UpdateRequired = "UpdateRequired";
  c.TargetGUIDs = {"T1"};
  c.MatchingDevices = {device("m", "T1", "")};
  c.PayloadDevices = {device("p", "T1", "2.0")};
  c.Devices = {device("old", "T1", "1.0"), device("same", "t1", "2.0"), device("new", "T1", "3.0")};
  auto list = extractRecommendations(c, nullptr);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].ComplianceLevel, "UpdateRequired");
  EXPECT_EQ(list[1].ComplianceLevel, "AlreadyUptoDate");
  EXPECT_EQ(list[2].ComplianceLevel, "AboveBaseline");
  EXPECT_EQ(list[0].DeviceName, "old");
  EXPECT_EQ(list[0].RecommendedVersion, "2.0");
}

// Every target with a matching device repeats the payload devices' rows in their order: each
// payload device with the installed devices that carry its first target.
TEST(SequenceItems, PayloadDeviceRecommendationsRepeatPerTarget) {
  struct Row {
    const char* device;
    const char* target;
    const char* recommended;
    const char* level;
  };
  struct Case {
    const char* name;
    const char* filename;
    std::vector<payload::ManifestVIB> vibs;
    std::vector<Row> rows;
  };
  const std::vector<Case> cases = {
      {"firmware",
       "x.fwpkg",
       {{"vib", "7.0"}},
       {{"a-old", "T1", "2.0", "UpdateRequired"},
        {"a-same", "T1", "2.0", "AlreadyUptoDate"},
        {"b-new", "T1", "3.0", "AboveBaseline"},
        {"a-old", "T3", "2.0", "UpdateRequired"},
        {"a-same", "T3", "2.0", "AlreadyUptoDate"},
        {"b-new", "T3", "3.0", "AboveBaseline"}}},
      {"zip takes the first VIB version",
       "X.ZIP",
       {{"empty", ""}, {"vib", "7.0"}},
       {{"a-old", "T1", "7.0", "UpdateRequired"},
        {"a-same", "T1", "7.0", "AlreadyUptoDate"},
        {"b-new", "T1", "7.0", "AboveBaseline"},
        {"a-old", "T3", "7.0", "UpdateRequired"},
        {"a-same", "T3", "7.0", "AlreadyUptoDate"},
        {"b-new", "T3", "7.0", "AboveBaseline"}}},
  };
  for (const auto& c : cases) {
    payload::Installable installable;
    installable.Filename = c.filename;
    installable.DeviceGuid = kAdapter;
    installable.UpdateRequired = "UpdateRequired";
    installable.ManifestFile.mutate().VIBList.assign(c.vibs.begin(), c.vibs.end());
    // T2 has no matching device, so it gives no rows.
    installable.TargetGUIDs = {"T1", "T2", "T3"};
    installable.MatchingDevices = {device("m1", "T1", ""), device("m3", "t3", "")};
    installable.PayloadDevices = {device("pa", "A", "2.0"), device("pb", "b", "3.0"),
                                  device("pn", "", "1.0")};
    installable.Devices = {device("a-old", "A", "1.0"), device("other", "Z", "1.0"),
                           device("a-same", "a", "2.0"), device("b-new", "B", "4.0")};
    const auto list = extractRecommendations(installable, nullptr);
    ASSERT_EQ(list.size(), c.rows.size()) << c.name;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].DeviceName, c.rows[i].device) << c.name << " row " << i;
      EXPECT_EQ(list[i].Target, c.rows[i].target) << c.name << " row " << i;
      EXPECT_EQ(list[i].RecommendedVersion, c.rows[i].recommended) << c.name << " row " << i;
      EXPECT_EQ(list[i].ComplianceLevel, c.rows[i].level) << c.name << " row " << i;
      EXPECT_EQ(list[i].DeviceContext, std::string("ctx-") + c.rows[i].device) << c.name;
    }
  }
}

// A software component takes a row per target and matching device whose first target it is, in
// target order, each with the component's device name and the device's installed version.
TEST(SequenceItems, SoftwareRecommendationsFollowTargetsThenDevices) {
  payload::Installable installable;
  installable.Filename = "agent.rpm";
  installable.IsSoftware = true;
  installable.UpdateRequired = "UpdateRequired";
  installable.DeviceName = "Agent";
  installable.ComponentVersion = "5.0";
  installable.TargetGUIDs = {"T1", "T2", "T3"};
  payload::FWInventoryItem second = device("b", "X", "2.0");
  second.Oem.Qvx.Targets.emplace_back("T1");  // T1 is not its first target
  installable.MatchingDevices = {device("c", "t3", "3.0"), second, device("a", "T1", "1.0"),
                                 device("d", "T3", "4.0")};
  const auto list = extractRecommendations(installable, nullptr);
  struct Row {
    const char* context;
    const char* target;
    const char* version;
  };
  const std::vector<Row> rows = {
      {"ctx-a", "T1", "1.0"}, {"ctx-c", "T3", "3.0"}, {"ctx-d", "T3", "4.0"}};
  ASSERT_EQ(list.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(list[i].DeviceContext, rows[i].context) << i;
    EXPECT_EQ(list[i].Target, rows[i].target) << i;
    EXPECT_EQ(list[i].Version, rows[i].version) << i;
    EXPECT_EQ(list[i].DeviceName, "Agent") << i;
    EXPECT_EQ(list[i].RecommendedVersion, "5.0") << i;
    EXPECT_EQ(list[i].ComplianceLevel, "UpdateRequired") << i;
  }
}

std::vector<std::string> stepNames(std::vector<SequenceItem> steps) {
  removeDuplicateNames(steps);
  std::vector<std::string> out;
  for (const auto& s : steps) out.push_back(s.Name);
  return out;
}

TEST(SequenceItems, StepNamesMadeDistinct) {
  using V = std::vector<std::string>;
  auto step = [](std::string name, std::string file) {
    SequenceItem s;
    s.Name = std::move(name);
    s.Filename = std::move(file);
    return s;
  };
  EXPECT_EQ(stepNames({step("Wait Task", ""), step("Wait Task ", "")}),
            (V{"Wait Task", "Wait Task -1"}));
  EXPECT_EQ(stepNames({step("Comp", "a"), step("Comp", "b"), step("Comp", "c")}),
            (V{"Comp", "Comp 1", "Comp 2"}));
  // Names are counted as they came: a rename is not counted against a later step's name.
  EXPECT_EQ(stepNames({step("Comp", "a"), step("Comp", "b"), step("Comp 1", "c")}),
            (V{"Comp", "Comp 1", "Comp 1"}));
  const std::string seventy(70, 'n');
  const std::string sixtyTwo(62, 'm');
  EXPECT_EQ(stepNames({step(seventy, "f"), step(seventy, "F")})[1], std::string(61, 'n') + "-1");
  EXPECT_EQ(stepNames({step(sixtyTwo, "f"), step(sixtyTwo, "f")})[1], sixtyTwo + "-1");
  // The exact pass keeps the whole within 63 bytes.
  const auto names = stepNames({step(sixtyTwo, "a"), step(sixtyTwo, "b")});
  EXPECT_EQ(names[1], std::string(61, 'm') + " 1");
}

TEST(SequenceItems, NotSelectedDetailsAddedOnce) {
  factory::InstallSetCore core;
  payload::Installable listed;
  listed.ComponentName = "Listed";
  listed.Filename = "listed.bin";
  listed.ComponentType = "C";
  listed.SingleTargetGuid = "t";
  core.Registry->AddInstallable(listed);
  payload::Installable other = listed;
  other.ComponentName = "Other";
  other.Filename = "other.bin";
  core.Registry->AddInstallable(other);
  core.NotSelectedComponentList = {"LISTED", "other.bin", "missing"};
  core.TypeDNotSelectedComponents = {std::make_shared<payload::Installable>(),
                                     std::make_shared<payload::Installable>(), nullptr};
  std::vector<SequenceDetail> details(1);
  details[0].Filename = "LISTED.BIN";
  auto out = appendNotSelectedSequenceDetails(details, &core, nullptr, nullptr);
  ASSERT_EQ(out.size(), 4u);  // the given one, other.bin, and two nameless type-D components
  EXPECT_EQ(out[1].Filename, "other.bin");
}

TEST(SequenceItems, NotSelectedNamesFoundWhateverTheirCase) {
  factory::InstallSetCore core;
  const auto add = [&](const char* name, const char* file) {
    payload::Installable installable;
    installable.ComponentName = name;
    installable.Filename = file;
    installable.ComponentType = "C";
    installable.SingleTargetGuid = file;
    core.Registry->AddInstallable(installable);
  };
  add("Shared", "b.bin");
  add("Shared", "a.bin");
  add("a.bin", "c.bin");  // a component named like another's file
  add("Solo", "solo.bin");
  const char* names[] = {"B.BIN", "sHaReD", "A.Bin", "SOLO", "solo.bin", "none"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    core.NotSelectedComponentList = {name};
    core.TypeDNotSelectedComponents.clear();
    auto out = appendNotSelectedSequenceDetails({}, &core, nullptr, nullptr);
    auto scanned = findInstallableInRegistry(core.Registry.get(), name);
    ASSERT_EQ(out.size(), scanned ? 1u : 0u);
    if (scanned) {
      EXPECT_EQ(out[0].Filename, scanned->Filename);
    }
  }
}

TEST(SequenceItems, StepFromInstallable) {
  payload::Installable c;
  c.Command = "ApplyUpdate";
  c.ExecutionTimeoutInMinutes = "12";
  c.EstimatedTimeoutsInMinutes = "x1";
  c.Filename = "f";
  c.Name = "n";
  c.WaitTimeInSec = 4;
  c.ManifestEntry.mutate().UpdatableBy = {"Bmc", "Uefi"};
  SequenceItem s = PopulateSequenceItemFromInstallable(c);
  EXPECT_EQ(s.ExecutionTimeoutMinutes, 12);
  EXPECT_EQ(s.EstimatedTimeoutsInMinutes, 0);
  EXPECT_EQ(s.UpdatableBy, (std::vector<std::string>{"Bmc", "Uefi"}));
  EXPECT_EQ(s.WaitTimeSeconds, 4);
}

}  // namespace
}  // namespace solver::sequence

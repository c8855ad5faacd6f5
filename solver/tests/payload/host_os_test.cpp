/*
 * Checks how a host OS record is turned into a family-specific object and how that object judges
 * whether a component fits the host. AsOSCoreInterface picks the family from the OS name, while
 * short names, file extensions and several compatibility rules depend on the numeric type, so the
 * tests vary the two separately. Compatibility takes a list of supported systems plus a file name,
 * and needs the product, version and extension to agree. The small builders below make the host
 * records and those lists.
 */
#include "lib/payload/host_os.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace solver::payload {
namespace {

HostOS host(std::string name, int64_t type, std::string version) {
  HostOS made;
  made.OsName = std::move(name);
  made.OsType = type;
  made.OsVersion = std::move(version);
  return made;
}

// Builds a list with a single entry, so a compatibility result can be traced to one OS name and
// its versions. The versions are copied element by element, which lets the field use its own list
// and string types.
std::vector<SupportedOS> supported(std::string os, std::vector<std::string> versions) {
  SupportedOS entry;
  entry.OS = std::move(os);
  entry.Version.assign(versions.begin(), versions.end());
  return {entry};
}

class HostOSTest : public ::testing::Test {
 protected:
  // The framework builds a new fixture for every test, so the capture starts empty each time. The
  // line count in WindowsBuildRules relies on that.
  solver::testing::LogCapture capture_{constants::LogLevel::kInfo};
};

// The type is 0 throughout, so the name alone decides. "Windows on Linux" contains both words and
// shows that the Windows check wins; a name that fits no family, including an empty one, gives the
// unknown variant.
TEST_F(HostOSTest, VariantChoiceByName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Microsoft Windows Server 2022", "windows"},
      {"Azure Stack HCI", "windows"},
      {"Windows on Linux", "windows"},
      {"Red Hat Enterprise Linux", "linux"},
      {"SUSE SLES", "linux"},
      {"Ubuntu", "linux"},
      {"VMware ESXi", "esxi"},
      {"Plan 9", "unknown"},
      {"", "unknown"},
  };
  for (const auto& [name, family] : cases) {
    const HostOS record = host(name, 0, "");
    EXPECT_EQ(AsOSCoreInterface(&record)->GetOsType(), family) << name;
  }
  // A null record still yields a usable object, so callers needn't test the result. It is
  // compatible with nothing, yet matches any OS name.
  const auto none = AsOSCoreInterface(nullptr);
  EXPECT_EQ(none->GetOsType(), "unknown");
  EXPECT_EQ(none->GetOSTypeInt(), 0);
  EXPECT_FALSE(none->IsCompatibleWithOS(supported("Windows", {"10.0"}), "a.exe"));
  EXPECT_TRUE(none->IsOSNameMatch("anything"));
  EXPECT_TRUE(none->GetOSComponentExtension().empty());
}

// The variant keeps referring to the record instead of taking a copy: the version changed after
// its creation is the one it reports. The record must therefore outlive the variant.
TEST_F(HostOSTest, VariantReadsTheRecordItRefersTo) {
  HostOS record = host("Red Hat Enterprise Linux", 40, "8.6");
  const auto os = AsOSCoreInterface(&record);
  record.OsVersion = "9.1";
  EXPECT_EQ(os->GetVersion().Major, 9);
}

TEST_F(HostOSTest, ShortNamesExtensionsAndVersions) {
  const HostOS azure = host("Azure Stack HCI", 63, "10.0.25398");
  EXPECT_EQ(AsOSCoreInterface(&azure)->GetShortOSNameFromType(), "azure");
  const HostOS ubuntu = host("Ubuntu", 45, "22.04");
  EXPECT_EQ(AsOSCoreInterface(&ubuntu)->GetShortOSNameFromType(), "ubuntu");
  EXPECT_EQ(AsOSCoreInterface(&ubuntu)->GetOSComponentExtension(),
            std::vector<std::string>{".deb"});
  const HostOS rhel = host("RHEL", 40, "8.6");
  EXPECT_EQ(AsOSCoreInterface(&rhel)->GetOSComponentExtension(), std::vector<std::string>{".rpm"});
  const HostOS esxi = host("VMware ESXi", 25, "8.0.2");
  EXPECT_EQ(AsOSCoreInterface(&esxi)->GetOSComponentExtension(),
            (std::vector<std::string>{".zip", ".fwpkg"}));
  // Without a name the family is unknown, but type 43 still supplies the short name and the
  // extension. GetVersion stays at 0 despite the "15.4" in the record, while explicit parsing of
  // the same text works.
  const HostOS slesNoName = host("", 43, "15.4");
  const auto noHost = AsOSCoreInterface(&slesNoName);
  EXPECT_EQ(noHost->GetShortOSNameFromType(), "sles");
  EXPECT_EQ(noHost->GetOSComponentExtension(), std::vector<std::string>{".rpm"});
  EXPECT_EQ(noHost->ParseVersionString("15.4")[1], 4);
  EXPECT_EQ(noHost->GetVersion().Major, 0);

  // Spaces around the parts are ignored and the letters after the last number are dropped, giving
  // 17763. With no fourth part, MaxBuild equals Build.
  const HostOS windows = host("Windows", 18, "10 . 0 . 17763abc");
  const OSVersionInfo version = AsOSCoreInterface(&windows)->GetVersion();
  EXPECT_EQ(version.Major, 10);
  EXPECT_EQ(version.Minor, 0);
  EXPECT_EQ(version.Build, 17763);
  EXPECT_EQ(version.MaxBuild, 17763);

  // More than four parts void the whole version, whereas one unreadable part becomes 0 and the
  // later ones keep their places: "10.x.5" gives 10, 0, 5, 0. Signs are accepted.
  const std::pair<const char*, std::array<int64_t, 4>> parsed[] = {
      {"10.0.17763", {10, 0, 17763, 0}}, {"8", {8, 0, 0, 0}}, {"1.2.3.4.5", {0, 0, 0, 0}},
      {"10.x.5", {10, 0, 5, 0}},         {"", {0, 0, 0, 0}},  {"-1.+2", {-1, 2, 0, 0}},
  };
  for (const auto& [text, expected] : parsed) EXPECT_EQ(ParseVersionString(text), expected) << text;
}

TEST_F(HostOSTest, WindowsBuildRules) {
  struct Case {
    int64_t type;
    const char* hostVersion;
    const char* supportedVersion;
    const char* file;
    bool expected;
  };
  // For type 18 a fourth part is the upper end of a build range: 14393.19999 covers host build
  // 19500, and 14393.17599 covers 16000. A lone 17600 accepts 17700 but not 19500, and 25399 needs
  // its own build. For type 63 the listed build is a minimum, so 25399 passes against 25398 and
  // 25397 fails. Type 55 accepts 20317 but refuses an entry without a build.
  const Case cases[] = {
      {55, "10.0.20348", "10.0.20317", "a.exe", true},
      {55, "10.0.20348", "10.0", "a.exe", false},
      {55, "10.0.20348", "10.0.20348", "a.exe", false},
      {55, "10.0.20348", "10.0.20317", "a.msi", false},
      {18, "6.3.9600", "6.3", "a.EXE", true},
      {18, "10.0.19500", "10.0.17600", "a.exe", false},
      {18, "10.0.19500", "10.0.14393.19999", "a.exe", true},
      {18, "10.0.17700", "10.0.17600", "a.exe", true},
      {18, "10.0.16000", "10.0.14393.17599", "a.exe", true},
      {18, "10.0.25399", "10.0.25399", "a.exe", true},
      {18, "10.0.25399", "10.0.25398", "a.exe", false},
      {63, "10.0.25398", "10.0.25398", "a.exe", true},
      {63, "10.0.25399", "10.0.25398", "a.exe", true},
      {63, "10.0.25397", "10.0.25398", "a.exe", false},
  };
  for (const auto& c : cases) {
    // The name must change along with the type, because the product named in the supported entry
    // is compared as well as the build.
    const HostOS record =
        host(c.type == 63 ? "Azure Stack HCI" : "Windows Server", c.type, c.hostVersion);
    const std::string os = c.type == 63 ? "Azure Stack HCI" : "Microsoft Windows Server";
    EXPECT_EQ(
        AsOSCoreInterface(&record)->IsCompatibleWithOS(supported(os, {c.supportedVersion}), c.file),
        c.expected)
        << c.type << " " << c.hostVersion << " " << c.supportedVersion;
  }
  // The versions agree here, so only the product name can cause the refusal.
  const HostOS record = host("Windows Server", 18, "6.3.9600");
  EXPECT_FALSE(
      AsOSCoreInterface(&record)->IsCompatibleWithOS(supported("Linux", {"6.3"}), "a.exe"));
  // One line is logged per match and none for a refusal: five from type 18, plus one from type 55
  // and two from type 63.
  EXPECT_EQ(capture_.linesWith("WindowsOS IsCompatibleWithOS match found").size(), 5u + 3u);
}

TEST_F(HostOSTest, LinuxAndVMwareRules) {
  // Host 8.10 is accepted by entries for 8 and 8.2 but not by 9.0 alone. In the list of 9.0 and
  // 8.0, one fitting version is enough. The plain product name "Linux" also covers this host,
  // while SLES doesn't.
  const HostOS rhel = host("Red Hat Enterprise Linux", 40, "8.10");
  const auto os = AsOSCoreInterface(&rhel);
  EXPECT_TRUE(os->IsCompatibleWithOS(supported("RHEL", {"8"}), "a.rpm"));
  EXPECT_TRUE(os->IsCompatibleWithOS(supported("RedHat Enterprise", {"8.2"}), "a.fwpkg"));
  EXPECT_FALSE(os->IsCompatibleWithOS(supported("redhat", {"8.2"}), "a.deb"));
  EXPECT_FALSE(os->IsCompatibleWithOS(supported("rhel", {"9.0"}), "a.rpm"));
  EXPECT_TRUE(os->IsCompatibleWithOS(supported("Linux", {"9.0", "8.0"}), "a.rpm"));
  EXPECT_FALSE(os->IsCompatibleWithOS(supported("SLES", {"8"}), "a.rpm"));

  // Name, version and extension would all fit, but type 0 is no known Linux type, so the answer is
  // no.
  const HostOS unknownType = host("Linux", 0, "8.0");
  EXPECT_FALSE(
      AsOSCoreInterface(&unknownType)->IsCompatibleWithOS(supported("Linux", {"8.0"}), "a.rpm"));

  const HostOS ubuntu = host("Ubuntu", 45, "22.04");
  EXPECT_TRUE(AsOSCoreInterface(&ubuntu)->IsCompatibleWithOS(supported("ubuntu", {"22"}), "a.deb"));
  EXPECT_FALSE(
      AsOSCoreInterface(&ubuntu)->IsCompatibleWithOS(supported("ubuntu", {"22"}), "a.rpm"));

  const HostOS esxi = host("VMware ESXi", 25, "8.0");
  const auto vmware = AsOSCoreInterface(&esxi);
  EXPECT_TRUE(vmware->IsCompatibleWithOS(supported("VMware vSphere", {"8.0"}), "a.zip"));
  EXPECT_FALSE(vmware->IsCompatibleWithOS(supported("VMware vSphere", {"8.0"}), "a.exe"));
  EXPECT_FALSE(vmware->IsCompatibleWithOS(supported("VMware vSphere", {"7.0"}), "a.zip"));
}

// Name matching is looser than compatibility: a SUSE host accepts "Ubuntu" and even an empty name,
// but an Ubuntu host refuses "Red Hat Linux". The short form "Win2019" is enough for the full
// Windows name.
TEST_F(HostOSTest, NameMatching) {
  const HostOS linuxHost = host("SUSE Linux Enterprise", 43, "15.4");
  const auto linuxOs = AsOSCoreInterface(&linuxHost);
  EXPECT_TRUE(linuxOs->IsOSNameMatch("Ubuntu"));
  EXPECT_TRUE(linuxOs->IsOSNameMatch(""));
  EXPECT_FALSE(linuxOs->IsOSNameMatch("Windows"));
  const HostOS ubuntu = host("Ubuntu 22.04", 45, "22.04");
  EXPECT_FALSE(AsOSCoreInterface(&ubuntu)->IsOSNameMatch("Red Hat Linux"));
  EXPECT_TRUE(AsOSCoreInterface(&ubuntu)->IsOSNameMatch("ubuntu"));
  const HostOS windows = host("Microsoft Windows Server 2019", 18, "10.0.17763");
  EXPECT_TRUE(AsOSCoreInterface(&windows)->IsOSNameMatch("Win2019"));
}

TEST(ShortOSNameFromTypeTest, EveryCodeOfTheTable) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {18, "windows"}, {22, "windows"}, {37, "windows"}, {38, "windows"}, {55, "windows"},
      {57, "windows"}, {59, "windows"}, {67, "windows"}, {63, "azure"},   {64, "azure"},
      {25, "vmware"},  {40, "rhel"},    {43, "sles"},    {45, "ubuntu"},  {0, "UnKnown"},
      {19, "UnKnown"}, {-1, "UnKnown"}};
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(ShortOSNameFromType(code), name) << code;
    // The Azure codes 63 and 64 belong to the Windows family although their short name differs. A
    // code outside the table, such as 19 or -1, gives "UnKnown" and belongs to no family.
    EXPECT_EQ(IsWindowsFamilyOSType(code), name == "windows" || name == "azure") << code;
  }
}

}  // namespace
}  // namespace solver::payload

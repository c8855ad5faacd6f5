#include "internal/createcustom/xml_catalogue.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "internal/logging/logging.hpp"

namespace {

namespace fs = std::filesystem;
using common::testing::TempFolder;
using pendrall::createcustom::ComponentInfo;
using pendrall::createcustom::generateXMLFiles;
using pendrall::createcustom::Vib;
using pendrall::createcustom::XMLCatalogueInputs;
using pendrall::createcustom::XMLCatalogueState;
namespace logging = pendrall::logging;

std::string readFile(const std::string& path) {
  auto text = common::readWholeFile(path);
  return text.ok() ? *text : "<missing>";
}

std::string logText(const std::string& folder) {
  std::string all;
  for (const auto& entry : fs::directory_iterator(folder)) all += readFile(entry.path().string());
  return all;
}

class XMLCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The catalogue reads its date in the host's zone: pin the zone so the date is the clock's.
    if (const char* zone = std::getenv("TZ")) savedZone_ = zone;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    logging::resetForTests();
    folder_.write("stage/manifest/.keep", "");
    folder_.write("stage/packages/.keep", "");
  }
  void TearDown() override {
    logging::resetForTests();
    if (savedZone_) {
      ::setenv("TZ", savedZone_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  std::string base(const std::string& name) const { return folder_.file("base/" + name); }
  std::string stage(const std::string& name) const { return folder_.file("stage/" + name); }

  XMLCatalogueInputs inputs() const {
    XMLCatalogueInputs in;
    in.TRESKLocation = folder_.file("base");
    in.OutputLocation = folder_.file("stage");
    in.PackageDir = folder_.file("base/packages");
    in.bundleID = "0123456789abcdef0123456789abcdef";
    in.componentInfos[in.TRESKLocation] = {ComponentInfo{.ID = "p1",
                                                         .Filenames = {"nic-b.exe", "Vmw-Esx.ZIP"},
                                                         .OSNames = {"RHEL 9", "VMware ESXi 8.0"},
                                                         .SupportedProducts = {"U46", ""}},
                                           ComponentInfo{.ID = "",
                                                         .Filenames = {"tool-1.rpm", "tool-1.RPM"},
                                                         .OSNames = {"sles 15"},
                                                         .SupportedProducts = {"A40", "U46"}}};
    in.componentInfos["/srv/hotfix"] = {ComponentInfo{.ID = "h1", .Filenames = {"fix.exe"}}};
    in.clock = &clock_;
    return in;
  }

  TempFolder folder_{"cbl-xmlcat"};
  std::optional<std::string> savedZone_;
  // 2026-03-07T09:05:03Z
  common::ManualClock clock_{common::ManualClock::Mode::kBlocking,
                             common::ManualClock::kDefaultStart,
                             common::Clock::WallTimePoint(std::chrono::seconds(1772874303))};
};

TEST_F(XMLCatalogueTest, MetaKeepsOnlySelectedFilesAndAddsVibDetailsOncePerZip) {
  const std::string meta = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<?xml-stylesheet type="text/xsl" href="meta.xsl"?>
<meta>
  <!-- catalogue -->
  <product>
    <product_version>
      <filename>nic-a.exe</filename>
      <version value="1.0" type_of_change="0"/>
      <files>
        <file version="1.1" release="9"><name>nic-a.exe</name></file>
        <note>n</note>
        <file version="1.2" release="3"><name>nic-b.exe</name></file>
        <file><name>nic-c.exe</name></file>
      </files>
    </product_version>
  </product>
  <product>
    <product_version>
      <filename>gone.exe</filename>
      <files><file><name>gone.exe</name></file></files>
    </product_version>
  </product>
  <product><files/></product>
  <product>
    <product_version>
      <filename>Vmw-Esx.ZIP</filename>
      <version value="8" type_of_change="1"/>
      <files><file version="2" release="1"><name>Vmw-Esx.ZIP</name></file></files>
    </product_version>
  </product>
</meta>
)";
  folder_.write("base/manifest/meta.xml", meta);
  folder_.write("base/manifest/meta-ja.xml", meta);
  folder_.write("base/packages/Vmw-Esx.ZIP", "zip");
  XMLCatalogueInputs in = inputs();
  int parses = 0;
  in.parseVMwareVibs = [&](const std::string& path) {
    ++parses;
    EXPECT_EQ(path, base("packages/Vmw-Esx.ZIP"));
    return std::vector<Vib>{{"esx-base", "8.0 & 1"}, {"esx-ui", ""}};
  };
  const std::string logs = folder_.file("logs");
  ASSERT_TRUE(logging::Init(logs, false).ok());
  XMLCatalogueState state;
  ASSERT_TRUE(generateXMLFiles(in, state).ok());

  const std::string expected = R"(<?xml version="1.0" encoding="UTF-8"?>
<meta>
  <!-- catalogue -->
  <product>
    <product_version>
      <filename>nic-b.exe</filename>
      <version value="1.2-3" type_of_change="0"/>
      <files>
        <note>n</note>
        <file version="1.2" release="3">
          <name>nic-b.exe</name>
        </file>
      </files>
    </product_version>
  </product>
  <product>
    <product_version>
      <filename>Vmw-Esx.ZIP</filename>
      <version value="8" type_of_change="1"/>
      <files>
        <file version="2" release="1">
          <name>Vmw-Esx.ZIP</name>
        </file>
      </files>
      <file_details type="VibMetaData">
        <metadataResponse>
          <bulletin>
            <viblist>
              <vib>
                <name>esx-base</name>
                <version>8.0 &amp; 1</version>
              </vib>
              <vib>
                <name>esx-ui</name>
                <version/>
              </vib>
            </viblist>
          </bulletin>
        </metadataResponse>
      </file_details>
    </product_version>
  </product>
</meta>
)";
  EXPECT_EQ(readFile(stage("manifest/meta.xml")), expected);
  EXPECT_EQ(readFile(stage("manifest/meta-ja.xml")), expected);
  EXPECT_FALSE(fs::exists(stage("manifest/meta-cn.xml")));
  EXPECT_EQ(parses, 1);
  const std::string log = logText(logs);
  EXPECT_NE(log.find(R"("msg":"source file absent, skipping","file":"meta-cn.xml")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(R"("msg":"source file absent, skipping","file":"primary.xml")"),
            std::string::npos)
      << log;
}

TEST_F(XMLCatalogueTest, VibDetailsNeedAPlainNameOfAZipThatExists) {
  struct Case {
    const char* filename;
    bool details;
  };
  folder_.write("base/packages/a.zip", "zip");
  folder_.write("outside.zip", "zip");
  for (const Case& c : {Case{"a.zip", true}, Case{"  a.zip ", true}, Case{"../outside.zip", false},
                        Case{"missing.zip", false}, Case{"a.exe", false}}) {
    folder_.write("base/manifest/meta.xml",
                  std::string("<meta><product><product_version><filename>") + c.filename +
                      "</filename><files><file><name>" + c.filename +
                      "</name></file></files>"
                      "</product_version></product></meta>");
    XMLCatalogueInputs in = inputs();
    in.componentInfos[in.TRESKLocation][0].Filenames = {c.filename};
    in.parseVMwareVibs = [](const std::string&) { return std::vector<Vib>{{"v", "1"}}; };
    XMLCatalogueState state;
    ASSERT_TRUE(generateXMLFiles(in, state).ok());
    EXPECT_EQ(readFile(stage("manifest/meta.xml")).find("file_details") != std::string::npos,
              c.details)
        << c.filename;
  }
}

TEST_F(XMLCatalogueTest, RevisionHistoryKeepsBaseProductsAndPrimaryKeepsBasePackages) {
  folder_.write(
      "base/manifest/revision_history-cn.xml",
      "<?xml version=\"1.0\"?>\n<revision_history>\n"
      "  <product_version><id product=\"p1\"/><text>keep &lt;1&gt;</text></product_version>\n"
      "  <product_version><id product=\"p2\"/></product_version>\n"
      "  <product_version><text>no id</text></product_version>\n"
      "  <product_version><id/></product_version>\n"
      "</revision_history>\n");
  folder_.write("base/manifest/primary.xml",
                "<metadata packages=\"5\" xmlns=\"http://example.invalid/common\">\n"
                "<package><location href=\"packages/tool-1.rpm\"/></package>\n"
                "<package><location href=\"Packages/tool-1.RPM\"/></package>\n"
                "<package><location href=\"tool-1.RPM\"/></package>\n"
                "<package><name>no location</name></package>\n"
                "<package><location href=\"packages/nic-b.exe\"/></package>\n"
                "</metadata>");
  XMLCatalogueState state;
  ASSERT_TRUE(generateXMLFiles(inputs(), state).ok());
  EXPECT_EQ(readFile(stage("manifest/revision_history-cn.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<revision_history>\n"
            "  <product_version>\n    <id product=\"p1\"/>\n    <text>keep &lt;1&gt;</text>\n"
            "  </product_version>\n</revision_history>\n");
  EXPECT_FALSE(fs::exists(stage("manifest/revision_history.xml")));
  EXPECT_EQ(readFile(stage("manifest/primary.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<metadata packages=\"1\" xmlns=\"http://example.invalid/common\">\n"
            "  <package>\n    <location href=\"packages/tool-1.rpm\"/>\n  </package>\n"
            "</metadata>\n");

  // The older layout strips its own prefix; nothing selected leaves a count of 0.
  folder_.write("base/qx_manifest/primary.xml",
                "<metadata><package><location href=\"qx/swpackages/tool-1.rpm\"/></package>"
                "</metadata>");
  folder_.write("stage/qx_manifest/.keep", "");
  XMLCatalogueInputs older = inputs();
  older.Layout = pendrall::tresk::kOlderLayout;
  ASSERT_TRUE(generateXMLFiles(older, state).ok());
  EXPECT_NE(readFile(stage("qx_manifest/primary.xml")).find("<location href=\"qx/swpackages/"),
            std::string::npos);
  older.componentInfos.clear();
  ASSERT_TRUE(generateXMLFiles(older, state).ok());
  EXPECT_EQ(readFile(stage("qx_manifest/primary.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata packages=\"0\"/>\n");
}

TEST_F(XMLCatalogueTest, BundleXMLGetsTheCustomIdentity) {
  folder_.write("base/packages/bp-a.xml/.keep", "");  // a folder is passed over
  folder_.write("base/packages/bp-b.xml",
                R"(<?xml version="1.0"?>
<!-- bundle -->
<bundle id="old" tag="base" xmlns:x="urn:x">
  <operating_systems>
    <operating_system><operating_system_xlate>rhel 9</operating_system_xlate></operating_system>
    <operating_system><operating_system_xlate>Windows</operating_system_xlate></operating_system>
    <x:operating_system/>
  </operating_systems>
  <products><product rom="OLD"/><other/></products>
  <category key="3"><category_xlate lang="en">Old</category_xlate></category>
  <name><name_xlate lang="en">Old</name_xlate></name>
  <release_date year="2020" month="01" zone="utc"/>
  <version value="8.5.0" type_of_change="1"/>
  <prerequisites>
    <supported_operating_systems>
      <supported_operating_system name="SLES 15"/>
      <supported_operating_system name="Windows"/>
    </supported_operating_systems>
  </prerequisites>
</bundle>
)");
  XMLCatalogueInputs in = inputs();
  in.Description = "Lab & co";
  XMLCatalogueState state;
  ASSERT_TRUE(generateXMLFiles(in, state).ok());
  EXPECT_EQ(state.baseBPVersion, "8.5.0");
  EXPECT_EQ(readFile(stage("packages/bp-0123456789abcdef0123456789abcdef.xml")),
            R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- bundle -->
<bundle id="0123456789abcdef0123456789abcdef" tag="custom" xmlns:x="urn:x">
  <operating_systems>
    <operating_system>
      <operating_system_xlate>rhel 9</operating_system_xlate>
    </operating_system>
  </operating_systems>
  <products>
    <other/>
    <product rom="A40"/>
    <product rom="U46"/>
  </products>
  <category key="15">
    <category_xlate lang="en">Software - Support Pack</category_xlate>
  </category>
  <name>
    <name_xlate lang="en">Lab &amp; co 2026 3 7</name_xlate>
    <name_xlate lang="cn">Lab &amp; co 2026 3 7</name_xlate>
    <name_xlate lang="ja">Lab &amp; co 2026 3 7</name_xlate>
  </name>
  <release_date year="2026" month="3" zone="utc" day="7" hour="9" minute="5" second="3"/>
  <version value="8.5.0" type_of_change="1"/>
  <prerequisites>
    <supported_operating_systems>
      <supported_operating_system name="SLES 15"/>
    </supported_operating_systems>
  </prerequisites>
  <languages>
    <languages_xlate lang="en">English(US), Japanese</languages_xlate>
    <languages_xlate lang="ja">English(US), Japanese</languages_xlate>
  </languages>
  <description>
    <description_xlate lang="en">Lab &amp; co</description_xlate>
    <description_xlate lang="ja">Lab &amp; co</description_xlate>
  </description>
  <contents>
    <package install="yes">fix.exe</package>
    <package install="yes">nic-b.exe</package>
    <package install="yes">Vmw-Esx.ZIP</package>
    <package install="yes">tool-1.rpm</package>
    <package install="yes">tool-1.RPM</package>
  </contents>
</bundle>
)");
}

TEST_F(XMLCatalogueTest, BundleXMLNameAndVersionFollowTheOptions) {
  struct Case {
    const char* bundleName;
    const char* version;
    const char* file;
    const char* id;
    const char* versionElement;
  };
  folder_.write("base/manifest/BP1.XML", "<bundle><version value=\"1.0\"/></bundle>");
  for (const Case& c : {Case{"bp-Lab01", "", "bp-Lab01.xml", "Lab01", "<version value=\"1.0\"/>"},
                        Case{"", "2025-01-0", "bp-2025.01.0.xml",
                             "0123456789abcdef0123456789abcdef", "<version value=\"2025.01.0\"/>"},
                        Case{"", "../x\\y", "bp-.._x_y.xml", "0123456789abcdef0123456789abcdef",
                             "<version value=\"../x\\y\"/>"}}) {
    XMLCatalogueInputs in = inputs();
    in.BundleName = c.bundleName;
    if (*c.bundleName) in.bundleID = std::string(c.bundleName).substr(3);
    in.Version = c.version;
    in.Name = "Custom";
    XMLCatalogueState state;
    ASSERT_TRUE(generateXMLFiles(in, state).ok());
    EXPECT_EQ(state.baseBPVersion, *c.version ? "" : "1.0");
    const std::string text = readFile(stage(std::string("manifest/") + c.file));
    EXPECT_NE(text.find(std::string("<bundle tag=\"custom\" id=\"") + c.id + "\">"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(c.versionElement), std::string::npos) << text;
    EXPECT_NE(text.find("<name_xlate lang=\"ja\">Custom</name_xlate>"), std::string::npos);
  }
  // Without a version element one is appended for the given version.
  folder_.write("base/manifest/BP1.XML", "<bundle/>");
  XMLCatalogueInputs in = inputs();
  in.Version = "9-1";
  XMLCatalogueState state;
  ASSERT_TRUE(generateXMLFiles(in, state).ok());
  EXPECT_NE(readFile(stage("manifest/bp-9.1.xml"))
                .find("<version revision=\"\" type_of_change=\"0\" value=\"9.1\"/>"),
            std::string::npos);
}

TEST_F(XMLCatalogueTest, UnreadableSourcesAreSkippedAndAFailedWriteStopsTheStep) {
  folder_.write("base/manifest/meta.xml", "<meta><open></meta>");
  folder_.write("base/manifest/revision_history.xml", "<other/>");
  folder_.write("base/manifest/bp-x.xml", "not xml");
  const std::string logs = folder_.file("logs");
  ASSERT_TRUE(logging::Init(logs, false).ok());
  XMLCatalogueState state;
  ASSERT_TRUE(generateXMLFiles(inputs(), state).ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(stage("manifest")), fs::directory_iterator()), 1);
  const std::string log = logText(logs);
  for (const char* line : {"\"msg\":\"cannot parse meta xml, skipping\"",
                           "\"msg\":\"no <revision_history> element, skipping\"",
                           "\"msg\":\"cannot parse bp xml, skipping\"",
                           "\"msg\":\"cannot read packages dir, skipping bp*.xml generation\""}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }

  folder_.write("base/manifest/meta.xml", "<meta/>");
  fs::remove_all(stage("manifest"));
  auto failed = generateXMLFiles(inputs(), state);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text().rfind("write xml " + stage("manifest/meta.xml") + ": ", 0), 0u)
      << failed.error().text();
}

}  // namespace

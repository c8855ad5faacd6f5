#include "internal/createcustom/description_files.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "exitcode/exitcode.hpp"

namespace {

using common::testing::TempFolder;
using pendrall::createcustom::ComponentInfo;
using pendrall::createcustom::DescriptionInputs;

std::string readFile(const std::string& path) {
  auto text = common::readWholeFile(path);
  return text.ok() ? *text : "<missing>";
}

class DescriptionFilesTest : public ::testing::Test {
 protected:
  DescriptionInputs inputs() const {
    DescriptionInputs in;
    in.Description = "Fleet <A> & 'B'";
    in.Version = "2024-03-1";
    in.TRESKLocation = "/srv/base/";
    in.OutputLocation = folder_.file("stage");
    ComponentInfo nic{.ID = "p1",
                      .VersionID = "v1",
                      .Category = "Driver - Network",
                      .Description = "NIC \"x\"",
                      .Version = "1.0",
                      .UpgradeRequirement = "Critical",
                      .Filenames = {"nic-a.exe", "nic-b.exe"}};
    ComponentInfo rom{.Category = "Firmware",
                      .Description = "ROM",
                      .Version = "2.0",
                      .UpgradeRequirement = "Recommended",
                      .Filenames = {"rom.fwpkg"}};
    in.componentInfos["/srv/base/"] = {nic};
    in.componentInfos["/srv/hotfix"] = {rom};
    return in;
  }
  TempFolder folder_;
};

TEST_F(DescriptionFilesTest, CBLInfoRecordsHowTheBundleWasCut) {
  folder_.write("stage/packages/.keep", "");
  folder_.write("hf1/packages/rom.fwpkg", "x");
  folder_.write("hf1/packages/unselected.exe", "x");
  folder_.write("hf2/nic-b.exe", "x");  // no packages folder: the location itself is listed
  DescriptionInputs in = inputs();
  in.ComponentList = {"nic-a.exe"};
  in.Server = {"RX210 Kyr10"};
  in.Criticality = {"Critical"};
  in.HotfixLocations = {folder_.file("hf1"), folder_.file("hf2"), folder_.file("gone")};
  ASSERT_TRUE(pendrall::createcustom::generateCBLInfoFile(in).ok());
  const std::string path = folder_.file("stage/packages/CBL_Info.json");
  EXPECT_EQ(readFile(path), "{\n"
                            "  \"description\": \"Fleet \\u003cA\\u003e \\u0026 'B'\",\n"
                            "  \"version\": \"2024-03-1\",\n"
                            "  \"TRESKUsed\": \"/srv/base/\",\n"
                            "  \"componentlist\": [\n    \"nic-a.exe\"\n  ],\n"
                            "  \"filters\": {\n"
                            "    \"criticality\": [\n      \"Critical\"\n    ],\n"
                            "    \"server\": [\n      \"RX210 Kyr10\"\n    ]\n  },\n"
                            "  \"Components in CBL\": [\n"
                            "    \"nic-a.exe\",\n    \"nic-b.exe\",\n    \"rom.fwpkg\"\n  ],\n"
                            "  \"hotfixlocation\": [\n    \"" +
                                folder_.file("hf1") + "\",\n    \"" + folder_.file("hf2") +
                                "\",\n    \"" + folder_.file("gone") +
                                "\"\n  ],\n"
                                "  \"HotfixComponents\": [\n    \"nic-b.exe\",\n    \"rom.fwpkg\"\n"
                                "  ]\n}");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(DescriptionFilesTest, CBLInfoLeavesOutWhatIsNotSet) {
  folder_.write("stage/qx/swpackages/.keep", "");
  DescriptionInputs in = inputs();
  in.Layout = pendrall::tresk::kOlderLayout;
  ASSERT_TRUE(pendrall::createcustom::generateCBLInfoFile(in).ok());
  EXPECT_EQ(
      common::json::encode(pendrall::createcustom::buildCBLInfo(in)),
      R"({"description":"Fleet \u003cA\u003e \u0026 'B'","version":"2024-03-1",)"
      R"("TRESKUsed":"/srv/base/","Components in CBL":["nic-a.exe","nic-b.exe","rom.fwpkg"]})");
  EXPECT_NE(readFile(folder_.file("stage/qx/swpackages/CBL_Info.json")), "<missing>");

  // Without packages folder the write fails with code 21.
  in.Layout = pendrall::tresk::kStandardLayout;
  common::Status failed = pendrall::createcustom::generateCBLInfoFile(in);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(pendrall::exitcode::codeOf(failed.error()), 21);
  const std::string path = folder_.file("stage/packages/CBL_Info.json");
  EXPECT_EQ(failed.error().text().rfind("[21] write CBL_Info.json " + path + ": write " + path, 0),
            0u)
      << failed.error().text();
}

TEST_F(DescriptionFilesTest, ContentsPage) {
  struct Case {
    std::string version, baseVersion, heading;
  } cases[] = {
      {"2024-03-1", "9-9", "Fleet &lt;A&gt; &amp; &#39;B&#39; <2024.03.1> contents"},
      {"", "10.2-1", "Fleet &lt;A&gt; &amp; &#39;B&#39; <10.2.1> contents"},
      {"", "", "Fleet &lt;A&gt; &amp; &#39;B&#39; contents"},
      {"<b>", "", "Fleet &lt;A&gt; &amp; &#39;B&#39; <&lt;b&gt;> contents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    folder_.write("stage/.keep", "");
    DescriptionInputs in = inputs();
    in.Version = c.version;
    in.baseBPVersion = c.baseVersion;
    ASSERT_TRUE(pendrall::createcustom::generateContentsHTML(in).ok());
    const std::string page = readFile(folder_.file("stage/contents.html"));
    EXPECT_EQ(page.rfind("<html><head>", 0), 0u);
    EXPECT_NE(page.find("<title>Custom Tresk</title>"), std::string::npos);
    const std::string tail =
        "<h1><span >" + c.heading +
        "</span></h1></div><br/><table id=\"content\"><tr><th>Product Category</th>"
        "<th>Description</th><th>Version</th><th>Upgrade Requirement</th><th>Filename</th></tr>"
        "<tr><td>Driver - Network</td><td>NIC &quot;x&quot;</td><td>1.0</td><td>Critical</td>"
        "<td>nic-a.exe</td></tr>"
        "<tr><td>Driver - Network</td><td>NIC &quot;x&quot;</td><td>1.0</td><td>Critical</td>"
        "<td>nic-b.exe</td></tr>"
        "<tr><td>Firmware</td><td>ROM</td><td>2.0</td><td>Recommended</td><td>rom.fwpkg</td></tr>"
        "</table> \n </body> \n </html>";
    ASSERT_GE(page.size(), tail.size());
    EXPECT_EQ(page.substr(page.size() - tail.size()), tail);
    EXPECT_EQ(page.find('\n'), page.size() - tail.size() + tail.find('\n'));
  }

  DescriptionInputs nowhere = inputs();
  nowhere.OutputLocation = folder_.file("missing/stage");
  common::Status failed = pendrall::createcustom::generateContentsHTML(nowhere);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(pendrall::exitcode::codeOf(failed.error()), 21);
  EXPECT_EQ(failed.error().text().rfind("[21] write contents.html " +
                                            folder_.file("missing/stage/contents.html") + ": ",
                                        0),
            0u);
}

}  // namespace

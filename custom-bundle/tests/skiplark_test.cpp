#include "internal/skiplark/skiplark.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "internal/logging/logging.hpp"

namespace {

namespace fs = std::filesystem;
namespace logging = pendrall::logging;
namespace skiplark = pendrall::skiplark;
using common::testing::TempFolder;

std::string readFile(const std::string& path) {
  auto text = common::readWholeFile(path);
  return text.ok() ? *text : "<missing>";
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SkiplarkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logging::resetForTests();
    ASSERT_TRUE(logging::Init(logs_, false).ok());
  }
  void TearDown() override { logging::resetForTests(); }

  std::string root(const std::string& name) const { return folder_.file(name); }
  void customVersion(const std::string& value) const {
    folder_.write("custom/packages/bp-1.xml",
                  "<bundle><x><version value=\"0\"/></x><version value=\"" + value +
                      "\"/></bundle>");
  }
  void process() const { skiplark::Process(root("base"), root("hotfix"), root("custom")); }
  // The messages logged so far, in order.
  std::vector<std::string> messages() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(logs_)) {
      const std::string text = readFile(entry.path().string());
      for (size_t at = text.find("\"msg\":\""); at != std::string::npos;
           at = text.find("\"msg\":\"", at + 1)) {
        size_t start = at + 7;
        found.push_back(text.substr(start, text.find('"', start) - start));
      }
    }
    return found;
  }

  TempFolder folder_{"cbl-skiplark"};
  std::string logs_ = folder_.file("logs");
};

TEST(SkiplarkVersions, CompareAndStem) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  for (const Case& c :
       {Case{"8.4.9", "8.5.0", -1}, Case{"8.5", "8.5.0", 0}, Case{"8.5.0", "8.5.0", 0},
        Case{"8.5.0.1", "8.5.0", 1}, Case{"8.5.0-beta", "8.5.0", 0}, Case{"10.0.0", "8.5.0", 1},
        Case{"2025.01.0", "8.5.0", 1}, Case{" 9", "10", -1}, Case{"-1", "0", -1},
        Case{"+2.x", "2", 0}, Case{"", "0.0", 0}}) {
    EXPECT_EQ(skiplark::compareVersions(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
  for (auto [name, want] :
       std::vector<std::pair<const char*, const char*>>{{"cp0123.exe", "cp0123"},
                                                        {"cp0123.tar.gz", "cp0123.tar"},
                                                        {"noext", "noext"},
                                                        {"dir.d/noext", "dir.d/noext"},
                                                        {"dir.d\\noext", "dir.d\\noext"},
                                                        {".exe", ""}}) {
    EXPECT_EQ(skiplark::stem(name), want) << name;
  }
}

TEST_F(SkiplarkTest, VersionAndFoldersDecideWhatHappens) {
  // No bundle XML in the custom packages folder: nothing, not even the base folder copy.
  folder_.write("base/prerequisite/a.exe", "a");
  folder_.write("hotfix/prerequisite/h.exe", "h");
  folder_.write("custom/packages/other.xml", "<bundle><version value=\"9\"/></bundle>");
  process();
  EXPECT_FALSE(fs::exists(root("custom/prerequisite")));

  customVersion("8.4.9");
  process();
  EXPECT_FALSE(fs::exists(root("custom/prerequisite")));

  // The base folder is copied, then the hotfix folder missing ends the call.
  customVersion("8.5");
  fs::remove_all(root("hotfix/prerequisite"));
  folder_.write("base/prerequisite/sub/b.exe", "b");
  fs::create_symlink(root("secret"), root("base/prerequisite/link.exe"));
  process();
  EXPECT_EQ(entries(root("custom/prerequisite")), (std::vector<std::string>{"a.exe", "sub"}));
  EXPECT_EQ(readFile(root("custom/prerequisite/sub/b.exe")), "b");

  // Without base and custom folders the hotfix folder is copied whole, without a merge.
  fs::remove_all(root("base/prerequisite"));
  fs::remove_all(root("custom/prerequisite"));
  folder_.write("hotfix/prerequisite/h.exe", "h");
  process();
  EXPECT_EQ(entries(root("custom/prerequisite")), (std::vector<std::string>{"h.exe"}));

  EXPECT_EQ(messages(), (std::vector<std::string>{
                            "checking if skiplarking is required",
                            "OSTREL not found in custom TRESK, skipping skiplark",
                            "checking if skiplarking is required",
                            "OSTREL version does not require skiplark",
                            "checking if skiplarking is required",
                            "copying prerequisite folder from base TRESK to custom TRESK",
                            "hotfix has no prerequisite folder, skipping skiplark",
                            "checking if skiplarking is required",
                            "copying prerequisite folder from hotfix to custom TRESK",
                        }));
}

TEST_F(SkiplarkTest, MergeReplacesTheSameProductVersionAndKeepsOthers) {
  customVersion("10.0.0");
  folder_.write("custom/prerequisite/prerequisite_meta.xml",
                R"(<?xml version="1.0" encoding="UTF-8"?>
<?xml-stylesheet href="p.xsl"?>
<meta>
  <product>
    <info><id product="cp0123" version="1.0"/></info>
    <filename>cp0123.exe</filename>
  </product>
  <product>
    <id product="cp0123" version="0.9"/>
    <filename>cp0099.exe</filename>
  </product>
</meta>
)");
  folder_.write("custom/prerequisite/bp-pre.xml", R"(<bundle>
  <contents>
    <package install="yes">cp0123.exe</package>
    <package install="yes">cp0099.exe</package>
  </contents>
</bundle>
)");
  for (const char* name : {"cp0123.exe", "cp0123.compsig", "cp01234.exe", "cp0099.exe"}) {
    folder_.write(std::string("custom/prerequisite/") + name, "old");
  }
  folder_.write("hotfix/manifest/prerequisite_meta.xml",
                "<meta>\n"
                "  <product><id product=\"cp0123\" version=\"1.0\"/>"
                "<filename>cp0123.exe</filename></product>\n"
                "  <product><filename>noid.exe</filename></product>\n"
                "</meta>\n");
  for (const char* name :
       {"cp0123.exe", "cp0123_part1.compsig", "cp01234.exe", "noid.exe", "other.exe"}) {
    folder_.write(std::string("hotfix/prerequisite/") + name, "new");
  }
  folder_.write("hotfix/prerequisite/prerequisite_meta.xml", "<meta/>");  // the manifest one wins

  process();

  // Written back as read: the removed product's indentation stays, the appended ones follow.
  EXPECT_EQ(readFile(root("custom/prerequisite/prerequisite_meta.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?xml-stylesheet href=\"p.xsl\"?>\n"
            "<meta>\n  \n  <product>\n    <id product=\"cp0123\" version=\"0.9\"/>\n"
            "    <filename>cp0099.exe</filename>\n  </product>\n"
            "<product><id product=\"cp0123\" version=\"1.0\"/><filename>cp0123.exe</filename>"
            "</product><product><filename>noid.exe</filename></product></meta>\n");
  EXPECT_EQ(readFile(root("custom/prerequisite/bp-pre.xml")),
            "<bundle>\n  <contents>\n    \n    <package install=\"yes\">cp0099.exe</package>\n"
            "  <package install=\"yes\">cp0123.exe</package></contents>\n</bundle>\n");
  EXPECT_EQ(entries(root("custom/prerequisite")),
            (std::vector<std::string>{"bp-pre.xml", "cp0099.exe", "cp0123.exe", "cp01234.exe",
                                      "cp0123_part1.compsig", "prerequisite_meta.xml"}));
  for (const char* name : {"cp0123.exe", "cp01234.exe", "cp0123_part1.compsig"}) {
    EXPECT_EQ(readFile(root(std::string("custom/prerequisite/") + name)), "new") << name;
  }
  EXPECT_EQ(readFile(root("custom/prerequisite/cp0099.exe")), "old");
  EXPECT_EQ(messages().back(), "skiplark merge complete");
}

TEST_F(SkiplarkTest, NothingToMergeOrUnsafeNamesLeaveTheBundleAlone) {
  customVersion("8.5.0");
  const std::string custom = "<meta><product><id product=\"p\" version=\"1\"/>"
                             "<filename>../outside.exe</filename></product></meta>";
  folder_.write("custom/manifest/prerequisite_meta.xml", custom);
  folder_.write("custom/prerequisite/keep.exe", "k");
  folder_.write("custom/outside.exe", "o");
  folder_.write("hotfix/prerequisite/prerequisite_meta.xml", "<meta><other/></meta>");

  process();  // the hotfix lists no product
  EXPECT_EQ(readFile(root("custom/manifest/prerequisite_meta.xml")), custom);
  EXPECT_EQ(messages().back(), "checking if skiplarking is required");

  folder_.write("hotfix/prerequisite/prerequisite_meta.xml",
                "<meta><product><id product=\"p\" version=\"1\"/>"
                "<filename>../outside.exe</filename></product></meta>");
  process();
  EXPECT_EQ(readFile(root("custom/outside.exe")), "o");
  EXPECT_EQ(entries(root("custom/prerequisite")), (std::vector<std::string>{"keep.exe"}));
  EXPECT_EQ(messages().back(), "skiplark merge complete");

  fs::remove(root("hotfix/prerequisite/prerequisite_meta.xml"));
  process();
  EXPECT_EQ(messages().back(), "cannot read hotfix prerequisite_meta.xml, skipping merge");
}

TEST_F(SkiplarkTest, BundleXMLEditsNeedAContentsElement) {
  const std::string path = folder_.write("bp.xml", "<?xml version=\"1.0\"?>\n<b><c/></b>");
  skiplark::addFilenamesFromBPXML(path, {"x.exe"});
  EXPECT_EQ(readFile(path), "<?xml version=\"1.0\"?>\n<b><c/></b>");
  folder_.write("bp.xml", "<b>\n<contents/>\n</b>");
  skiplark::addFilenamesFromBPXML(path, {"a&b.exe", "x.exe"});
  skiplark::removeFilenamesFromBPXML(path, {"x.exe"});
  EXPECT_EQ(readFile(path),
            "<b>\n<contents><package install=\"yes\">a&amp;b.exe</package></contents>\n</b>");
  // Tokens around the root keep their places and spacing.
  folder_.write("bp.xml", "<!-- a -->\n\n<b><contents/></b><?p x?>\n<!-- z -->\n");
  skiplark::addFilenamesFromBPXML(path, {"x.exe"});
  EXPECT_EQ(readFile(path),
            "<!-- a -->\n\n<b><contents><package install=\"yes\">x.exe</package></contents></b>"
            "<?p x?>\n<!-- z -->\n");
  skiplark::addFilenamesFromBPXML(folder_.file("absent.xml"), {"x.exe"});
  EXPECT_FALSE(fs::exists(folder_.file("absent.xml")));
  EXPECT_EQ(skiplark::findBPXML(folder_.str()), folder_.file("bp.xml"));
}

}  // namespace

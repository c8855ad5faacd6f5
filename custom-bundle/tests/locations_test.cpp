/*
 * Builds small catalogue trees in temporary folders, hands their paths to detectLocationLayout and
 * compares what comes back. The first test checks how an accepted set of locations is sorted; the
 * second runs a table of bases and checks either acceptance or the exact error text with its exit
 * code.
 */
#include "internal/createcustom/locations.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_folder.hpp"
#include "exitcode/exitcode.hpp"

namespace {

using common::testing::TempFolder;
using pendrall::createcustom::detectLocationLayout;
using pendrall::createcustom::LocationInputs;
using Names = std::vector<std::string>;

TEST(DetectLocationLayout, SortsHotfixLocationsAndKeepsWhatWasWritten) {
  TempFolder folder;
  folder.write("base/qx_manifest/meta.xml", "<m/>");
  folder.write("hfb/manifest/manifest.json", "{}");
  folder.write("hfl/loose.exe", "x");
  LocationInputs in;
  // The detected Root comes back without this trailing slash, while baseLocations keeps the text
  // exactly as written.
  in.TRESKLocation = folder.file("base") + "/";
  in.ExtraComponentDirs = {folder.file("extra2"), folder.file("extra1")};
  // Only hfb has a manifest folder, so it alone goes to hfbLocations; hfl and the folder that does
  // not exist both go to hflLocations, in the order given.
  in.HotfixLocations = {folder.file("hfl"), folder.file("hfb"), folder.file("missing")};
  auto found = detectLocationLayout(in);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(found->base->Root, folder.file("base"));
  EXPECT_EQ(found->base->Layout, pendrall::tresk::kOlderLayout);
  EXPECT_EQ(found->baseLocations, Names{folder.file("base") + "/"});
  EXPECT_EQ(found->extraLocations, in.ExtraComponentDirs);
  EXPECT_EQ(found->hfbLocations, Names{folder.file("hfb")});
  EXPECT_EQ(found->hflLocations, (Names{folder.file("hfl"), folder.file("missing")}));
}

TEST(DetectLocationLayout, Refusals) {
  TempFolder folder;
  folder.write("xmlonly/manifest/meta.xml", "<m/>");
  folder.write("full/manifest/metadata.json", "{}");
  struct Case {
    std::string name, base;
    bool noManifest;
    int code;  // 0: accepted
    std::string text;
  } cases[] = {
      {"no catalogue", folder.file("none"), false, 10,
       "[10] cannot detect TRESK layout: TRESK not found at " + folder.file("none") +
           ": no recognized catalog files under manifest/ or qx_manifest/"},
      {"nomanifest without metadata.json", folder.file("xmlonly"), true, 41,
       "[41] --nomanifest requires metadata.json in the TRESK manifest directory"},
      {"nomanifest with metadata.json", folder.file("full"), true, 0, ""},
      {"xml is enough otherwise", folder.file("xmlonly"), false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocationInputs in;
    in.TRESKLocation = c.base;
    in.NoManifest = c.noManifest;
    // A hotfix folder that does not exist goes into each case, so the accepted rows also show that
    // it is no ground for refusal.
    in.HotfixLocations = {folder.file("none")};
    auto found = detectLocationLayout(in);
    if (c.code == 0) {
      EXPECT_TRUE(found.ok());
      continue;
    }
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().text(), c.text);
    EXPECT_EQ(pendrall::exitcode::codeOf(found.error()), c.code);
  }
}

}  // namespace

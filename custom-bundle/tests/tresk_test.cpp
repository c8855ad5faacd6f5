/*
 * Writes small bundle folders and checks what Detect reports about them: the layout, the catalogue
 * and package folders, the cleaned root path, and whether the bundle is non-bootable and under
 * which ISO name. The last test calls detectNonBootable directly, for inputs that Detect would not
 * easily produce.
 */
#include "internal/tresk/tresk.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using common::testing::TempFolder;
using pendrall::tresk::Detect;
using pendrall::tresk::detectNonBootable;
using pendrall::tresk::kOlderLayout;
using pendrall::tresk::kStandardLayout;

TEST(TreskDetect, LayoutFromTheFirstCatalogueFileFound) {
  // A catalogue file under manifest decides for the standard layout even when qx_manifest has one
  // too, as in "both", where the older file is written first.
  struct Case {
    std::string name;
    std::vector<std::string> files;
    pendrall::tresk::Layout layout;
    std::string catalog, packages;
  } cases[] = {
      {"meta-xml", {"manifest/meta.xml"}, kStandardLayout, "manifest", "packages"},
      {"older", {"qx_manifest/meta.xml"}, kOlderLayout, "qx_manifest", "qx/swpackages"},
      {"both",
       {"qx_manifest/meta.xml", "manifest/meta.xml"},
       kStandardLayout,
       "manifest",
       "packages"},
      {"manifest-json", {"manifest/manifest.json"}, kStandardLayout, "manifest", "packages"},
      {"metadata-only", {"manifest/metadata.json"}, kStandardLayout, "manifest", "packages"},
      // A folder named like the catalogue file does not count.
      {"xml-is-folder",
       {"manifest/meta.xml/x", "qx_manifest/meta.xml"},
       kOlderLayout,
       "qx_manifest",
       "qx/swpackages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    for (const std::string& file : c.files) folder.write(fs::path(c.name) / file, "x");
    const std::string root = folder.file(c.name);
    auto found = Detect(root);
    ASSERT_TRUE(found.ok()) << found.error().text();
    EXPECT_EQ((*found)->Root, root);
    EXPECT_EQ((*found)->Layout, c.layout);
    EXPECT_EQ((*found)->CatalogDir, root + "/" + c.catalog);
    EXPECT_EQ((*found)->PackageDir, root + "/" + c.packages);
    // The files hold just "x", so even a metadata.json that cannot be parsed leaves the bundle
    // detected, as bootable and without an ISO name.
    EXPECT_FALSE((*found)->NonBootable);
    EXPECT_EQ((*found)->NonBootableISOName, "");
  }
}

TEST(TreskDetect, CleansTheRootAndFailsWithoutCatalogue) {
  TempFolder folder;
  folder.write("b/manifest/metadata.json", "{}");
  // The doubled slash, the "." and the "x/.." all drop out, which leaves the path of b. No folder
  // x exists, so the path is cleaned as text and not resolved on disk.
  auto found = Detect(folder.str() + "//b/./x/../");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)->Root, folder.file("b"));
  EXPECT_EQ((*found)->CatalogDir, folder.file("b") + "/manifest");

  folder.write("loose/comp.exe", "x");
  // A manifest folder alone is not enough: bundle.xml is not one of the recognized files. The
  // error names the cleaned root, without the trailing slash.
  folder.write("loose/manifest/bundle.xml", "x");
  auto missing = Detect(folder.str() + "/loose/");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "TRESK not found at " + folder.file("loose") +
                ": no recognized catalog files under manifest/ or qx_manifest/");
}

TEST(TreskDetect, NonBootableFromTheFirstBundleEntry) {
  // One matching generation in the first entry is enough; later entries are ignored, as "Second"
  // shows. Keys may be in lower case, but "kyr12" as a value does not match. The ISO name is the
  // folder name without its extension and its last two characters: Bundle.2025 gives Bundle, then
  // Bund, while Kx.1 gives Kx and then nothing.
  struct Case {
    std::string folder;  // the bundle folder's name decides the ISO name
    std::string metadata;
    bool nonBootable;
    std::string isoName;
  } cases[] = {
      {"Bundle.2025", R"({"Bundles":[{"TRESKGeneration":["Kyr11","Kyr12"]}]})", true, "Bund"},
      {"Kx.1", R"({"bundles":[{"treskgeneration":["Kyr13 Plus"]}]})", true, ""},
      {"Plain", R"({"Bundles":[{"TRESKGeneration":["Kyr13"]}]})", true, "Pla"},
      {"Second", R"({"Bundles":[{"TRESKGeneration":["Kyr11"]},{"TRESKGeneration":["Kyr12"]}]})",
       false, ""},
      {"CaseMatters", R"({"Bundles":[{"TRESKGeneration":["kyr12"]}]})", false, ""},
      {"NoBundle", R"({"Bundles":[]})", false, ""},
      {"Broken", R"({"Bundles":[{"TRESKGeneration":"Kyr12"}]})", false, ""},
      {"NotJson", "Kyr12", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TempFolder folder;
    folder.write(fs::path(c.folder) / "manifest/metadata.json", c.metadata);
    auto found = Detect(folder.file(c.folder));
    ASSERT_TRUE(found.ok());
    EXPECT_EQ((*found)->NonBootable, c.nonBootable);
    EXPECT_EQ((*found)->NonBootableISOName, c.isoName);
  }
}

TEST(TreskNonBootable, MissingMetadataAndTheTopFolder) {
  TempFolder folder;
  // The first argument is where metadata.json is looked for, the second only supplies the name.
  // Missing metadata means bootable, not an error.
  EXPECT_EQ(detectNonBootable(folder.file("none"), "/srv/B.1"),
            std::make_pair(false, std::string()));
  folder.write("manifest/metadata.json", R"({"Bundles":[{"TRESKGeneration":["Kyr12"]}]})");
  // The top folder keeps its one-character name, which packing treats as none.
  EXPECT_EQ(detectNonBootable(folder.file("manifest"), "/"),
            std::make_pair(true, std::string("/")));
}

}  // namespace

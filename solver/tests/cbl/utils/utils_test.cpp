/*
 * Checks the helpers that turn a location and a bundle id into a manifest path, load that file,
 * map failures to a status and body, and match models to platform ids. The first tests cover
 * cleaning and joining, where a refusal carries an error kind that the later mapping test looks
 * up. The loading tests write real files in a temporary folder and pass load errors through the
 * same mapping. The tests are mostly tables whose rows name themselves in the failure output, so a
 * new case usually needs just a new row.
 */
#include "lib/cbl/utils/utils.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/core/pkgdetails/pkg_details_output.hpp"
#include "lib/common/validate_path.hpp"
#include "support/log_capture.hpp"

namespace solver::cbl::utils {
namespace {

// Cleaning comes before the check for two dots. "/depot/../etc" resolves to "/etc" and passes
// because no dots are left, while "/depot/a..b" is refused because the dots survive inside a name.
// An empty path has its own message and is not treated as a relative one.
TEST(ValidatePathTest, CleansOrRefuses) {
  struct Case {
    const char* path;
    const char* cleaned;  // null: refused with `error`
    const char* error;
  };
  for (const Case& c : {
           Case{"/depot//components/./x/", "/depot/components/x", nullptr},
           Case{"/", "/", nullptr},
           Case{"", nullptr, "path must not be empty"},
           Case{"depot/x", nullptr, "path must be absolute, got: depot/x"},
           Case{"/depot/../etc", "/etc", nullptr},
           Case{"/depot/a..b", nullptr,
                "path must not contain traversal components, got: /depot/a..b"},
       }) {
    SCOPED_TRACE(c.path);
    common::Result<std::string> got = validation::ValidatePath(c.path);
    if (c.cleaned != nullptr) {
      // ASSERT ends the test here, so the next line does not dereference a result that holds an
      // error.
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, c.cleaned);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

// The location is cleaned as in the test above, and the id has to be a single path segment. "/" is
// a valid path by itself but is refused here by the later check that the joined result stays under
// the location. The message names the part at fault, and the id is quoted so that an empty one
// still shows.
TEST(ManifestPkgDetailsPathTest, JoinsOnlyCheckedParts) {
  struct Case {
    const char* location;
    const char* id;
    const char* path;  // null: refused with `error`, which wraps ErrInvalidPath
    const char* error;
  };
  for (
      const Case& c : {
          // The id becomes one folder between the location and the fixed tail, so
          // "/depot/components" and "1234" give
          // "/depot/components/1234/manifest/pkg_details.json".
          Case{"/depot/components", "1234", "/depot/components/1234/manifest/pkg_details.json",
               nullptr},
          Case{"/depot//components/", "2024.09.0",
               "/depot/components/2024.09.0/manifest/pkg_details.json", nullptr},
          Case{"/", "1234", nullptr, "invalid path: resolved manifest escapes componentLocation"},
          Case{
              "/depot/a..b", "1234", nullptr,
              "invalid path: componentLocation: path must not contain traversal components, got: /depot/a..b"},
          Case{"depot", "1234", nullptr,
               "invalid path: componentLocation: path must be absolute, got: depot"},
          Case{"", "1234", nullptr, "invalid path: componentLocation: path must not be empty"},
          Case{"/depot", "..", nullptr,
               "invalid path: baseBundleTRESKId must be a single path segment, got '..'"},
          Case{"/depot", "a/b", nullptr,
               "invalid path: baseBundleTRESKId must be a single path segment, got 'a/b'"},
          Case{"/depot", "a\\b", nullptr,
               "invalid path: baseBundleTRESKId must be a single path segment, got 'a\\b'"},
          Case{"/depot", "c:x", nullptr,
               "invalid path: baseBundleTRESKId must be a single path segment, got 'c:x'"},
          Case{"/depot", "NUL", nullptr,
               "invalid path: baseBundleTRESKId must be a single path segment, got 'NUL'"},
          Case{"/depot", "", nullptr,
               "invalid path: baseBundleTRESKId must be a single path segment, got ''"},
      }) {
    // Many rows share the location "/depot", so the id is needed to tell them apart. The
    // std::string is required because two C strings cannot be joined with +.
    SCOPED_TRACE(std::string(c.location) + " | " + c.id);
    common::Result<std::string> got = ManifestPkgDetailsPath(c.location, c.id);
    if (c.path != nullptr) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_EQ(*got, c.path);
    } else {
      ASSERT_FALSE(got.ok());
      // The kind is checked apart from the text because the mapping to 400 below depends on the
      // kind, which has to survive the added "componentLocation:" detail.
      EXPECT_TRUE(got.error().is(ErrInvalidPath));
      EXPECT_EQ(got.error().text(), c.error);
      EXPECT_EQ(MapProcessError(got.error()).first, 400);
    }
  }
}

// Besides separators and dot names, the Windows device names are refused in either case and with
// an extension. "AUX .log" counts as AUX, since the blank before the dot does not help. The match
// is on the whole stem with digits 1 to 9, so "CONSOLE", "COM0" and "LPT10" pass.
TEST(IsLocalSegmentTest, RefusesNamesThatAreNotOneEntry) {
  for (const char* good : {"1234", "2024.09.0", "bundle-a", "CONSOLE", "COM0", "LPT10", "x.y.z"}) {
    EXPECT_TRUE(IsLocalSegment(good)) << good;
  }
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a:b", "con", "Nul.txt", "AUX .log", "com1",
                          "LPT9.x", "conin$", "CONOUT$"}) {
    EXPECT_FALSE(IsLocalSegment(bad)) << bad;
  }
  // The explicit length keeps the embedded NUL in the view. A plain C string would end after "a",
  // which is a valid name, and the check would prove nothing.
  EXPECT_FALSE(IsLocalSegment(std::string_view("a\0b", 3)));
}

// The kind is found through two layers of wrapping, and also when the kind itself carries a
// changed message. The last row has the familiar words "invalid path" but no kind, so it falls to
// 500: text alone does not decide the status.
TEST(MapProcessErrorTest, FindsTheKindAnywhereInTheChain) {
  struct Case {
    common::Error error;
    int status;
    const models::QvxInternalErrorResponse* body;
  };
  const common::Error pathError = ErrInvalidPath.withMessage("invalid path: componentLocation: x");
  for (const Case& c : {
           Case{common::Error::wrap("member 'a'", common::Error::wrap("member 'a'", pathError)),
                400, &models::BadRequestErrorResponse},
           Case{ErrSelectedComponentNotFound, 400, &models::BadRequestErrorResponse},
           Case{common::Error::wrap("resolve", ErrTooManyComponentPackageMembers), 400,
                &models::BadRequestErrorResponse},
           Case{ErrTooManyTRESKMembers, 400, &models::BadRequestErrorResponse},
           Case{common::Error::wrap("member 'a'", ErrFileNotExist.withMessage("open x: missing")),
                404, &models::ResourceNotFoundErrorResponse},
           Case{common::Error("invalid path"), 500, &models::InternalServiceDownErrorResponse},
       }) {
    SCOPED_TRACE(c.error.text());
    auto [status, body] = MapProcessError(c.error);
    EXPECT_EQ(status, c.status);
    // Both bodies are compared as encoded JSON, which is what a caller would receive.
    EXPECT_EQ(common::json::encode(body), common::json::encode(*c.body));
  }
}

// GoogleTest builds a new fixture object for each test, so files written by one test are not seen
// by another.
class LoadPkgDetailsTest : public ::testing::Test {
 protected:
  // Writes text under the temporary folder and returns the full path to load. The parent folders
  // come first because an ofstream does not create them.
  std::string write(const std::string& relative, const std::string& text) {
    std::filesystem::path path = std::filesystem::path(folder_.str()) / relative;
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out.
    std::ofstream(path) << text;
    return path.string();
  }
  solver::testing::TempFolder folder_;
};

// A missing file is the one failure that maps to 404. An empty file, cut-off JSON and a wrong type
// for a known key are parse failures with 500, so an empty file does not count as an empty
// catalogue.
TEST_F(LoadPkgDetailsTest, MissingFileIsNotFoundAndBrokenFileIsInternal) {
  const std::string missingFolder = folder_.str() + "/nothing/manifest/pkg_details.json";
  const std::string empty = write("empty/manifest/pkg_details.json", "");
  const std::string broken = write("broken/manifest/pkg_details.json", "{\"Manifests\": [");
  const std::string wrongType = write("typed/manifest/pkg_details.json", "{\"Manifests\": 3}");
  struct Case {
    std::string path;
    int status;
    std::string prefix;
  };
  for (const Case& c : {Case{missingFolder, 404, "reading \"" + missingFolder + "\": "},
                        Case{empty, 500, "parsing \"" + empty + "\": "},
                        Case{broken, 500, "parsing \"" + broken + "\": "},
                        Case{wrongType, 500, "parsing \"" + wrongType + "\": "}}) {
    SCOPED_TRACE(c.path);
    auto loaded = LoadPkgDetails<pkgdetails::PkgDetailsOutput>(c.path);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(MapProcessError(loaded.error()).first, c.status);
    // rfind with position 0 tests for a leading prefix. The rest of the message is left open and
    // only printed when the check fails.
    EXPECT_EQ(loaded.error().text().rfind(c.prefix, 0), 0U) << loaded.error().text();
  }
}

// One file with oddly cased keys is read into two different types. The key "Unknown" is skipped
// without an error, and values such as "Comp" keep their case.
TEST_F(LoadPkgDetailsTest, KeysMatchWithoutRegardToCaseInBothReadings) {
  const std::string path =
      write("b/manifest/pkg_details.json",
            R"({"manifests":[{"bundleid":"B1","MANIFEST":[{"name":"Comp","Unknown":1}]}],)"
            R"("schemaVersion":"2.0"})");
  auto asOutput = LoadPkgDetails<pkgdetails::PkgDetailsOutput>(path);
  ASSERT_TRUE(asOutput.ok()) << asOutput.error().text();
  // The sizes are asserted first because indexing an empty list below would be undefined
  // behaviour.
  ASSERT_EQ(asOutput->Manifests.size(), 1U);
  ASSERT_EQ(asOutput->Manifests[0].Manifest.size(), 1U);
  EXPECT_EQ(asOutput->Manifests[0].Manifest[0].Name, "Comp");
  auto asPackages = LoadPkgDetails<payload::PackagesInfo>(path);
  ASSERT_TRUE(asPackages.ok()) << asPackages.error().text();
  EXPECT_EQ(asPackages->Manifests[0].BundleId, "B1");
  EXPECT_EQ(asPackages->SchemaVersion, "2.0");
}

// Model names are trimmed and lower-cased to form keys, and entries with an empty id or a blank
// name are dropped. "Server One" occurs twice, so the later product's 0x1C replaces 0x1A.
// Resolving keeps the order and the duplicates of the selection and skips "unknown".
TEST(PlatformIdTest, ModelsResolveToPlatformIds) {
  payload::BundlePrerequisiteOSAndPlatformInformation info;
  info.SupportedProducts = {
      {{{"0x1A", "  Server One "}, {"", "No Platform"}, {"0x2B", "   "}, {"0x3c", "Server Three"}},
       "Family",
       3},
      {{{"0x1C", "server one"}}, "Later", 1},
  };
  const ModelToPlatformMap map = BuildModelToPlatformID(info);
  EXPECT_EQ(map, (ModelToPlatformMap{{"server one", "0x1C"}, {"server three", "0x3c"}}));
  EXPECT_EQ(
      ResolveSelectedPlatformIDs({" SERVER ONE", "unknown", "Server Three", "server one"}, map),
      (std::vector<std::string>{"0x1C", "0x3c", "0x1C"}));
  // The whole id is upper-cased, including the x, so "0x3c" is stored as "0X3C". Sets written by
  // hand must use that form.
  const PlatformIDSet set = ToPlatformIDSet({"0x1C", "0x3c"});
  EXPECT_EQ(set, (PlatformIDSet{"0X1C", "0X3C"}));

  struct Case {
    payload::List<payload::Text> products;
    PlatformIDSet ids;
    bool matches;
  };
  // One hit in the product list is enough, and case is ignored. Products are not trimmed, so "
  // 0x1C" fails, and an empty list on either side matches nothing.
  for (const Case& c :
       {Case{{"0x3C"}, set, true}, Case{{"0x9", "0x1c"}, set, true}, Case{{" 0x1C"}, set, false},
        Case{{}, set, false}, Case{{"0x1C"}, {}, false}}) {
    EXPECT_EQ(MatchesAnyPlatformID(c.products, c.ids), c.matches)
        << ::testing::PrintToString(c.products);
  }
}

}  // namespace
}  // namespace solver::cbl::utils

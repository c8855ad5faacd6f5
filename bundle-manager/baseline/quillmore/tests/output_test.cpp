/*
 * Checks the last stage of the metadata run: tidying the JSON document, hashing the package files
 * it names, logging summaries and writing it to disk. Most tests parse a literal document, let one
 * function change it in place, then compare the result or the captured log text. Checksums must be
 * filled in before the counts and the missing list are taken, since both read the SHA256Sum values
 * left in the document. The final test covers the prerequisite catalogue, which is parsed from XML
 * and then applied to a document's top level.
 */
#include "output.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "package_hasher.hpp"
#include "prerequisite_meta.hpp"
#include "test_support.hpp"

namespace quillmore {
namespace {

namespace fs = std::filesystem;

using testing::parse;

// SHA-256 of the three bytes "abc", which the tests below write as file content. A match shows
// that the file itself was read.
constexpr const char* kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(OutputTest, NormalisesEmptyValuesAnywhere) {
  // Each key appears once empty and once filled, at different depths. Only the empty ones may
  // change: the list becomes an object, and the empty object gains two blank keys. The filled
  // InstallCaps does not gain the NeedUserAction it lacks.
  JsonValue document =
      parse(R"({"RevisionHistory": [], "x": [{"RevisionHistory": [1]}, {"InstallCaps": {}}],
                                 "InstallCaps": {"Silent": "y"}})");
  normalizeEmptyRevisionHistory(document);
  normalizeEmptyInstallCaps(document);
  EXPECT_EQ(document, parse(R"({"RevisionHistory": {}, "x": [{"RevisionHistory": [1]},
                                {"InstallCaps": {"NeedUserAction": "", "Silent": ""}}], "InstallCaps": {"Silent": "y"}})"));
}

TEST(OutputTest, PackagePathsStayInsideTheFolder) {
  EXPECT_EQ(packageFilePath("pkgs", "a.zip"), "pkgs/a.zip");
  // An absolute name is placed under the folder: its leading slash does not restart the path at
  // the root.
  EXPECT_EQ(packageFilePath("pkgs/", "/abs/a.zip"), "pkgs/abs/a.zip");
  // Parent steps are resolved before the check. "sub/.." cancels out and is accepted, whereas
  // "a/../.." ends one level above the folder and gives an empty path.
  EXPECT_EQ(packageFilePath("pkgs", "sub/../a.zip"), "pkgs/a.zip");
  EXPECT_EQ(packageFilePath("pkgs", "../secret"), "");
  EXPECT_EQ(packageFilePath("pkgs", "a/../../secret"), "");
  // A blank folder or a blank name gives no path at all.
  EXPECT_EQ(packageFilePath(" ", "a.zip"), "");
  EXPECT_EQ(packageFilePath("pkgs", " "), "");
  // The system would cut the name at the NUL and hash another file.
  EXPECT_EQ(packageFilePath("pkgs", std::string("a.zip\0.bak", 10)), "");
}

TEST(OutputTest, ChecksumsCountsAndMissingList) {
  testing::TempDir dir;
  // outside.zip exists with the same content as a.zip, so its missing checksum below shows that
  // the path was refused, not that the file was absent. folder.zip has a package's name but is a
  // directory.
  dir.write("pkgs/a.zip", "abc");
  dir.write("outside.zip", "abc");
  fs::create_directories(dir.path() / "pkgs" / "folder.zip");
  JsonValue document = parse(R"({"Components": [
      {"ProductId": "ABC", "Versions": [{"Package": {"Files": [
         {"Name": "a.zip", "SHA256Sum": "stale"}, {"Name": "x.zip"}, {"Name": "gone.zip", "SHA256Sum": "keep"},
         {"Name": " "}, "not an object", {"Name": "../outside.zip"}, {"Name": "folder.zip"}]}}]},
      {"ProductId": " ", "Versions": [{"Package": {"Files": [{"Name": "y.zip"}, {"Name": "a.zip"}]}}, {"Package": 3}]}],
    "metadata": {"Components": [{"Versions": [{"Package": {"Files": [{"Name": "a.zip"}]}}]}]}})");
  populateComponentSHA256Sums(document, dir.file("pkgs"));
  const auto& files = document.find("Components")
                          ->items()[0]
                          .find("Versions")
                          ->items()[0]
                          .find("Package")
                          ->find("Files")
                          ->items();
  // A file that can be hashed loses its stale sum, while one that is not there keeps the sum it
  // had.
  EXPECT_EQ(stringOf(files[0].find("SHA256Sum")), kAbcSha);
  EXPECT_EQ(stringOf(files[2].find("SHA256Sum")), "keep");
  EXPECT_FALSE(files[5].has("SHA256Sum"));
  EXPECT_FALSE(files[6].has("SHA256Sum"));
  // Components lists nested under other keys are filled in as well, not just the top-level one.
  EXPECT_EQ(stringOf(document.find("metadata")
                         ->find("Components")
                         ->items()[0]
                         .find("Versions")
                         ->items()[0]
                         .find("Package")
                         ->find("Files")
                         ->items()[0]
                         .find("SHA256Sum")),
            kAbcSha);

  // Counts the elements of every Files array, whatever their shape: 7 for the first product, 2 for
  // the second and 1 under metadata.
  EXPECT_EQ(countComponentPackageFiles(document), 10);
  // Three a.zip entries plus the sum that gone.zip kept.
  EXPECT_EQ(countComponentSHA256Sums(document), 4);
  // Lists the entries that have no sum, in document order. The blank name is trimmed to nothing
  // but still reported, the bare string is skipped, and a blank ProductId drops the "::" prefix.
  EXPECT_EQ(collectComponentSHA256FileStatus(document),
            (std::vector<std::string>{"ABC :: x.zip", "ABC :: ", "ABC :: ../outside.zip",
                                      "ABC :: folder.zip", "y.zip"}));

  std::ostringstream log;
  // A clock held at time zero keeps the log independent of when the test runs.
  const common::ManualClock epoch(common::ManualClock::Mode::kBlocking, common::Clock::TimePoint{},
                                  common::Clock::WallTimePoint{});
  Logger logger("quillmore", {&log}, epoch);
  logOutputComponentSummary(logger, document);
  // A document that is an array has no Components key, which must lead to a message rather than a
  // crash. The total logged before it is 2, so the component under metadata is not part of it.
  logOutputComponentSummary(logger, parse("[]"));
  EXPECT_NE(log.str().find("[INFO] quillmore Component parsing summary: total components=2\n"),
            std::string::npos);
  EXPECT_NE(log.str().find("Component parsing summary: Components array not found\n"),
            std::string::npos);
}

TEST(OutputTest, HashesManyFilesInParallelOnce) {
  testing::TempDir dir;
  std::vector<std::string> paths;
  // Every file has a different length and therefore its own digest, so a result stored under the
  // wrong path would show.
  for (int i = 0; i < 40; ++i)
    paths.push_back(dir.write("f" + std::to_string(i), std::string(100000 + i, 'x')));
  paths.push_back(paths.front());
  paths.push_back(dir.file("missing"));
  auto sums = sha256OfFiles(paths, 8);
  // 42 paths go in, but the repeated first path shares one key, leaving 41.
  EXPECT_EQ(sums.size(), 41u);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(sums.at(paths[i]), sha256OfFile(paths[i]));
  // An unreadable path keeps its entry with an empty sum, so callers can look up every path they
  // passed in.
  EXPECT_EQ(sums.at(dir.file("missing")), "");
  EXPECT_EQ(sha256OfFile(dir.write("abc", "abc")), kAbcSha);
}

TEST(OutputTest, GuidRuleComponentsAreCounted) {
  // All five versions sit in one component, yet the expected count is 2, so the logged number
  // counts versions. The variants left out have a filled PackageFormat, a lower-case type, or a
  // file with neither a name nor target GUIDs.
  JsonValue document = parse(R"({"Components": [
      {"Versions": [{"Type": "Software", "UpdatableBy": ["RuntimeAgent"], "Package": {"Files": [{"Name": "a"}]}},
                    {"Type": "Software", "UpdatableBy": ["RuntimeAgent"], "PackageFormat": null,
                     "Package": {"Files": [{"Name": "", "TargetGUIDs": ["G"]}]}},
                    {"Type": "Software", "UpdatableBy": ["RuntimeAgent"], "PackageFormat": "x", "Package": {"Files": [{"Name": "a"}]}},
                    {"Type": "software", "UpdatableBy": ["RuntimeAgent"], "Package": {"Files": [{"Name": "a"}]}},
                    {"Type": "Software", "UpdatableBy": ["RuntimeAgent"], "Package": {"Files": [{"Name": ""}]}}]}]})");
  std::ostringstream log;
  Logger logger("quillmore", {&log});
  logGUIDRuleComponents(logger, document);
  EXPECT_NE(log.str().find("GUID-rule components applied: 2 component(s)\n"), std::string::npos)
      << log.str();
}

TEST(OutputTest, WriteReplacesTheFileWhole) {
  testing::TempDir dir;
  std::string path = dir.write("metadata.json", "old good content");
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(writeJSON(path, parse(R"({"b": "<&>", "a": 1.50})")).ok());
  // Keys come out sorted, the number keeps its written form 1.50, and "<&>" is not escaped.
  EXPECT_EQ(testing::readAll(path), "{\n  \"a\": 1.50,\n  \"b\": \"<&>\"\n}\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The replacement takes over the permissions of the file it replaces instead of the process
  // defaults.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // A single directory entry means that no temporary file stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

  // A target that cannot be replaced leaves the earlier file and no temporary behind.
  fs::create_directories(dir.path() / "taken.json" / "child");
  // The target is a directory with a child in it, which a file cannot replace. The count of 2
  // afterwards is metadata.json plus that directory.
  auto failed = writeJSON(dir.file("taken.json"), parse("{}"));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  // Missing parent folders are not created; the write fails.
  EXPECT_FALSE(writeJSON(dir.file("no/such/folder/m.json"), parse("{}")).ok());
}

TEST(OutputTest, PrerequisiteCatalogueDedupesAndApplies) {
  testing::TempDir dir;
  // Of four products two remain. " a " with "1 " equals "A" with "1" after trimming and ignoring
  // case, the third has no identifiers and is logged as skipped, and B gets the derived version id
  // "B-version".
  std::string path = dir.write(
      "prerequisite_meta.xml",
      "<p><meta><product id='A'><product_version><id product='A' version='1'/></product_version></product>"
      "<product><product_version><id product=' a ' version='1 '/></product_version></product>"
      "<product><product_version/></product>"
      "<product id='B'><product_version/></product></meta></p>");
  std::ostringstream log;
  Logger logger("quillmore", {&log});
  auto entries = parsePrerequisiteMetaXML(path, &logger);
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(stringOf(entries->at(1).find("Versions")->items()[0].find("VersionId")), "B-version");
  EXPECT_NE(log.str().find(
                "Prereq meta entry skipped (missing product/version id): productId= versionId=\n"),
            std::string::npos);
  // The logger is optional: a null pointer must not stop the parse, even though this input has an
  // entry to report.
  EXPECT_TRUE(parsePrerequisiteMetaXML(path, nullptr).ok());

  JsonValue kept = parse(R"({"Prerequisites": [1]})");
  // Existing prerequisites win over the catalogue, and the call still returns true although it
  // changes nothing.
  EXPECT_TRUE(applyTopLevelPrerequisites(kept, *entries));
  EXPECT_EQ(kept.find("Prerequisites")->size(), 1u);
  // A missing key, an empty list, null and an empty object all count as not set, so each receives
  // both entries.
  for (const char* start : {R"({})", R"({"Prerequisites": []})", R"({"Prerequisites": null})",
                            R"({"Prerequisites": {}})"}) {
    JsonValue document = parse(start);
    EXPECT_TRUE(applyTopLevelPrerequisites(document, *entries));
    EXPECT_EQ(document.find("Prerequisites")->size(), 2u) << start;
  }
  JsonValue untouched = parse("{}");
  // An empty catalogue returns false and must not leave an empty key in the document.
  EXPECT_FALSE(applyTopLevelPrerequisites(untouched, {}));
  EXPECT_FALSE(untouched.has("Prerequisites"));
}

}  // namespace
}  // namespace quillmore

/*
 * Checks the rules that turn a flat selection of uploaded files into components, or into a list of
 * issues. Helpers build file records from names and sizes only, and nothing is read from disk. The
 * first tests pin down the name functions for base name, stem, signature part and part count, on
 * which the grouping in Validate rests. The later ones run Validate on whole selections and
 * compare issues, their order and the resulting components.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "internal/componentpackages/validation.hpp"

namespace pendrall::componentpackages {
namespace {

constexpr int64_t kMiB = int64_t{1024} * 1024;
// Package bytes covered by one signature part, 33554432.
constexpr int64_t kPart = 32 * kMiB;

// The path is made up and need not exist. The default size of 1 keeps a file from counting as
// empty.
StagedFile file(const std::string& name, int64_t size = 1) {
  return StagedFile{name, "/staging/" + name, size};
}

// Keeps the given order, which matters because issue order and the choice between two sidecars
// depend on it.
std::vector<StagedFile> files(std::initializer_list<std::pair<const char*, int64_t>> list) {
  std::vector<StagedFile> out;
  for (const auto& [name, size] : list) out.push_back(file(name, size));
  return out;
}

// Only a dot in the last path element counts, so "dir.d/noext" has no extension. In ".hidden" the
// leading dot is also the last one, which makes the whole name the extension and leaves the stem
// empty. Case is kept, as in ".RPM".
TEST(ComponentPackageNames, BaseNameExtensionAndStemFollowTheLastSeparatorAndDot) {
  const struct {
    const char* name;
    const char* base;
    const char* extension;
    const char* stem;
  } cases[] = {
      {"Pkg_1.0.RPM", "Pkg_1.0.RPM", ".RPM", "Pkg_1.0"},
      {"a/b\\c.fwpkg", "c.fwpkg", ".fwpkg", "c"},
      {"dir.d/noext", "noext", "", "noext"},
      {".hidden", ".hidden", ".hidden", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(baseName(c.name), c.base) << c.name;
    EXPECT_EQ(extension(c.name), c.extension) << c.name;
    EXPECT_EQ(stem(c.name), c.stem) << c.name;
  }
}

// Rounds up to whole parts with a minimum of one, so zero and negative sizes give 1. Exactly
// 33554432 bytes still need one part, and one byte more needs two.
TEST(ComponentPackageNames, SignaturePartsAreOnePerStarted32MiB) {
  const std::pair<int64_t, int64_t> cases[] = {
      {-5, 1}, {0, 1}, {1, 1}, {kPart, 1}, {kPart + 1, 2}, {2 * kPart, 2}, {2 * kPart + 1, 3},
  };
  for (const auto& [size, parts] : cases) EXPECT_EQ(expectedSignatureParts(size), parts) << size;
}

TEST(ComponentPackageNames, ParseSignatureNameReadsTheLastPartSuffix) {
  // A part of 0 marks a stem that must fail to parse; its package value is then not compared.
  const struct {
    const char* stem;
    const char* package;
    int64_t part;
  } cases[] = {
      {"a", "a", 1},
      {"a_part1", "a", 1},
      {"a_part12", "a", 12},
      {"h_part2_part1", "h_part2", 1},
      {"x_party", "x_party", 0},
  };
  // A stem without a "_part" suffix counts as part 1. Only the last suffix is split off, so
  // "h_part2_part1" is part 1 of package "h_part2". "x_party" fails because "y" follows "_part"
  // where a number is needed.
  for (const auto& c : cases) {
    auto parsed = parseSignatureName(c.stem);
    if (c.part == 0) {
      EXPECT_FALSE(parsed) << c.stem;
      continue;
    }
    ASSERT_TRUE(parsed) << c.stem << ": " << parsed.error().text();
    EXPECT_EQ(parsed->packageName, c.package);
    EXPECT_EQ(parsed->part, c.part);
  }
  // Letters, zero, a negative number, no digits and a number too large for 64 bits are all refused
  // with the same message, which puts the ".compsig" ending back on the stem.
  for (const char* bad :
       {"c_partX", "c_part0", "c_part-1", "c_part", "c_part99999999999999999999"}) {
    auto parsed = parseSignatureName(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().text(), "signature \"" + std::string(bad) +
                                         ".compsig\" does not follow the "
                                         "<package>_partN.compsig convention");
  }
}

TEST(ComponentPackageNames, SortSignaturesOrdersACopyByPartNumber) {
  const std::vector<StagedFile> input =
      files({{"b_part3.compsig", 1}, {"b_part1.compsig", 1}, {"b_partX.compsig", 1}});
  const std::vector<StagedFile> sorted = sortSignatures(input);
  ASSERT_EQ(sorted.size(), 3u);
  // A name that cannot be parsed sorts ahead of part 1 instead of being dropped, so the list keeps
  // its length.
  EXPECT_EQ(sorted[0].Name, "b_partX.compsig");
  EXPECT_EQ(sorted[1].Name, "b_part1.compsig");
  EXPECT_EQ(sorted[2].Name, "b_part3.compsig");
  EXPECT_EQ(input[0].Name, "b_part3.compsig");
}

struct IssueCase {
  // Becomes part of the generated test's name, so it must be unique within the suite and hold only
  // letters and digits.
  const char* label;
  std::vector<StagedFile> files;
  std::vector<Issue> issues;
};

class ValidateIssues : public ::testing::TestWithParam<IssueCase> {};

// A single issue withholds the components of the whole selection, including packages that are fine
// by themselves. Comparing the full vectors makes the order of the issues part of the contract.
TEST_P(ValidateIssues, ReportsEveryIssueInOrderAndNoComponents) {
  const IssueCase& c = GetParam();
  ValidationResult result = Validate(c.files);
  EXPECT_TRUE(result.components.empty());
  EXPECT_EQ(result.issues, c.issues);
}

const char* kOrphan = "file does not belong to any selected package";

// Issues left without numbers have zero for expected and received. In TooFewParts, 33554433 bytes
// need two parts and one is present, giving 2 and 1. MissingPart has the right count, two files,
// but parts 1 and 3, so it is reported as a naming problem. A package needing one part accepts
// only the plain "<stem>.compsig". That is why "h_part2.rpm" cannot be satisfied:
// "h_part2.compsig" reads as part 2 of package "h" and ends up an orphan.
INSTANTIATE_TEST_SUITE_P(
    Sets, ValidateIssues,
    ::testing::Values(
        IssueCase{
            "Empty", {}, {{"NO_PRIMARY_FILE", "", "the selection contains no component package"}}},
        IssueCase{"OnePartNamedAsPart",
                  files({{"a.rpm", 10 * kMiB}, {"a_part1.compsig", 1}}),
                  {{"SIGNATURE_NAMING_INVALID", "a.rpm", "expected signature file \"a.compsig\""}}},
        IssueCase{"TooFewParts",
                  files({{"b.zip", kPart + 1}, {"b_part1.compsig", 1}}),
                  {{"SIGNATURE_COUNT_MISMATCH", "b.zip",
                    "expected 2 .compsig file(s) for a 32 MB package but 1 were selected", 2, 1}}},
        IssueCase{
            "MissingPart",
            files({{"b.zip", kPart + 1}, {"b_part1.compsig", 1}, {"b_part3.compsig", 1}}),
            {{"SIGNATURE_NAMING_INVALID", "b.zip", "missing signature part b_part2.compsig"}}},
        IssueCase{"PartWithoutSuffix",
                  files({{"b.zip", kPart + 1}, {"b.compsig", 1}, {"b_part2.compsig", 1}}),
                  {{"SIGNATURE_NAMING_INVALID", "b.zip",
                    "signature \"b.compsig\" does not follow the b_partN.compsig convention"}}},
        IssueCase{
            "UnparsableSignaturesAreAlsoOrphans",
            files({{"c.rpm", 5}, {"c.compsig", 1}, {"c_partX.compsig", 1}, {"c_part0.compsig", 1}}),
            {{"SIGNATURE_NAMING_INVALID", "c_partX.compsig",
              "signature \"c_partX.compsig\" does not follow the <package>_partN.compsig "
              "convention"},
             {"SIGNATURE_NAMING_INVALID", "c_part0.compsig",
              "signature \"c_part0.compsig\" does not follow the <package>_partN.compsig "
              "convention"},
             {"ORPHAN_FILE", "c_partX.compsig", kOrphan},
             {"ORPHAN_FILE", "c_part0.compsig", kOrphan}}},
        IssueCase{
            "FwpkgWithSignature",
            files({{"d.fwpkg", 5}, {"d.compsig", 1}}),
            {{"UNEXPECTED_SIGNATURE", "d.fwpkg",
              ".fwpkg packages are signed internally and must not include .compsig files", 0, 1}}},
        IssueCase{
            "DuplicateStem",
            files({{"e.rpm", 5}, {"e.compsig", 1}, {"e.deb", 5}}),
            {{"DUPLICATE_COMPONENT", "e.deb", "more than one package named \"e\" was selected"}}},
        IssueCase{"UpperCaseSignatureExtension",
                  files({{"F.RPM", 5}, {"F.COMPSIG", 1}}),
                  {{"SIGNATURE_NAMING_INVALID", "F.RPM", "expected signature file \"F.compsig\""}}},
        IssueCase{"TwoSidecars",
                  files({{"g.fwpkg", 5}, {"g.json", 1}, {"g.xml", 1}}),
                  {{"ORPHAN_FILE", "g.json", kOrphan}}},
        IssueCase{"Unsupported",
                  files({{"readme.txt", 5}, {"dir/noext", 5}, {"k.fwpkg", 5}}),
                  {{"UNSUPPORTED_FILE_TYPE", "readme.txt",
                    ".txt files are not a supported component package or sidecar"},
                   {"UNSUPPORTED_FILE_TYPE", "noext",
                    " files are not a supported component package or sidecar"}}},
        IssueCase{"OnlyAnEmptyPrimary",
                  files({{"z.fwpkg", 0}, {"z.json", 1}, {"z.compsig", 1}}),
                  {{"EMPTY_FILE", "z.fwpkg", "package file is empty"},
                   {"NO_PRIMARY_FILE", "", "the selection contains no component package"}}},
        IssueCase{"StemEndingInPartCannotBeSigned",
                  files({{"h_part2.rpm", 5}, {"h_part2.compsig", 1}, {"h_part2_part1.compsig", 1}}),
                  {{"SIGNATURE_NAMING_INVALID", "h_part2.rpm",
                    "expected signature file \"h_part2.compsig\""},
                   {"ORPHAN_FILE", "h_part2.compsig", kOrphan}}},
        IssueCase{"SignatureMissingAndGoodPackagesWithheld",
                  files({{"ok.fwpkg", 5}, {"m.exe", 2 * kPart + 1}, {"stray.xml", 1}}),
                  {{"SIGNATURE_REQUIRED", "m.exe", "no .compsig file was selected for \"m\"", 3},
                   {"ORPHAN_FILE", "stray.xml", kOrphan}}}),
    [](const ::testing::TestParamInfo<IssueCase>& info) { return std::string(info.param.label); });

TEST(Validate, AcceptedSetsGiveComponentsOrderedByStem) {
  // Mixes the edge cases that must pass: a folder in a primary's name, signature parts in reverse
  // order, stems differing only in case, an upper-case package extension, and a package of exactly
  // 32 MiB with one signature.
  const std::vector<StagedFile> input = files({{"sub/d.fwpkg", 5},
                                               {"d.json", 1},
                                               {"b.zip", kPart + 1},
                                               {"b_part2.compsig", 1},
                                               {"b_part1.compsig", 1},
                                               {"a.rpm", 10 * kMiB},
                                               {"a.compsig", 1},
                                               {"E.rpm", 3},
                                               {"E.compsig", 1},
                                               {"e.rpm", kPart},
                                               {"e.compsig", 1},
                                               {"F.RPM", 7},
                                               {"F.compsig", 1},
                                               {"n.deb", 4},
                                               {"n.compsig", 1}});
  ValidationResult result = Validate(input);
  ASSERT_TRUE(result.issues.empty()) << common::json::encode(result.issues);
  ASSERT_EQ(result.components.size(), 7u);

  std::vector<std::string> stems;
  for (const Component& component : result.components) stems.push_back(component.BaseName);
  // Byte order puts upper case first. "E" and "e" stay two components, so stems are compared with
  // case.
  EXPECT_THAT(stems, ::testing::ElementsAre("E", "F", "a", "b", "d", "e", "n"));

  const Component& f = result.components[1];
  // The type is the extension in lower case without its dot, while the primary keeps the name
  // "F.RPM".
  EXPECT_EQ(f.PackageType, "rpm");
  EXPECT_EQ(f.Primary, file("F.RPM", 7));
  EXPECT_EQ(f.SizeBytes, 7);
  EXPECT_FALSE(f.Metadata);

  const Component& b = result.components[3];
  EXPECT_EQ(b.PackageType, "zip");
  ASSERT_EQ(b.Signatures.size(), 2u);
  // The input listed part 2 first; the component holds the parts in number order.
  EXPECT_EQ(b.Signatures[0].Name, "b_part1.compsig");
  EXPECT_EQ(b.Signatures[1].Name, "b_part2.compsig");

  const Component& d = result.components[4];
  EXPECT_EQ(d.PackageType, "fwpkg");
  // The folder part stays in the stored name, yet "d.json" is matched to this package, because
  // grouping uses the stem of the last path element.
  EXPECT_EQ(d.Primary.Name, "sub/d.fwpkg");
  ASSERT_TRUE(d.Metadata);
  EXPECT_EQ(d.Metadata->Name, "d.json");
  EXPECT_TRUE(d.Signatures.empty());
}

// The empty "g.fwpkg" is reported but does not claim the stem, so the second one causes no
// duplicate issue. "g.json" comes after "g.xml" and replaces it, and the replaced file becomes the
// orphan.
TEST(Validate, TheLaterSidecarWinsAndAnEmptyPrimaryLeavesItsStemFree) {
  ValidationResult result =
      Validate(files({{"g.fwpkg", 0}, {"g.xml", 1}, {"g.json", 1}, {"g.fwpkg", 9}}));
  ASSERT_EQ(result.issues.size(), 2u);
  EXPECT_EQ(result.issues[0].Code, "EMPTY_FILE");
  EXPECT_EQ(result.issues[1], (Issue{"ORPHAN_FILE", "g.xml", kOrphan, 0, 0}));
}

// An empty file name and zero counts are left out of the JSON, so readers must treat a missing key
// as empty or zero.
TEST(Validate, IssuesEncodeWithoutEmptyKeys) {
  EXPECT_EQ(common::json::encode(Issue{"NO_PRIMARY_FILE", "", "none", 0, 0}),
            R"({"code":"NO_PRIMARY_FILE","message":"none"})");
  EXPECT_EQ(
      common::json::encode(Issue{"SIGNATURE_COUNT_MISMATCH", "b.zip", "m", 2, 1}),
      R"({"code":"SIGNATURE_COUNT_MISMATCH","file":"b.zip","message":"m","expected":2,"received":1})");
}

}  // namespace
}  // namespace pendrall::componentpackages

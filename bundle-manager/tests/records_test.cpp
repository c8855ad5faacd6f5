// Texts of the bundle record made from the catalogue, signature file counts, and the solver
// client's reading of answers.
#include <gtest/gtest.h>

#include "baseline/bundle.hpp"
#include "common/http_server.hpp"
#include "support/bundle_fixture.hpp"

namespace baseline {
namespace {

namespace fs = std::filesystem;

// The six date parts run day, hour, minute, month, second, year. The third date call shows it:
// "x", 1, 2, 3, 4, 2024 comes out as month 03, day 00, time 01:02:04.
TEST(RecordTexts, CatalogueValuesBecomeRecordFields) {
  ReleaseDateParts partial{"5", "", "", "9", "", "2024"};
  EXPECT_EQ(formatReleaseDate(partial), "2024-09-05T00:00:00+00:00");
  // An empty day gives no date at all, while a day that is present but not a number becomes 00. An
  // empty hour, minute or second also becomes 00.
  EXPECT_EQ(formatReleaseDate({"", "", "", "9", "", "2024"}), "");
  EXPECT_EQ(formatReleaseDate({"x", "1", "2", "3", "4", "2024"}), "2024-03-00T01:02:04+00:00");
  EXPECT_EQ(deriveDisplayName("2024.09.0", partial), "TRESK 2024.09.0 (5 Sep 2024)");
  // Month 13 has no short name, so the number itself is printed between day and year.
  EXPECT_EQ(deriveDisplayName("2024.09.0", {"5", "", "", "13", "", "2024"}),
            "TRESK 2024.09.0 (5 13 2024)");
  EXPECT_EQ(deriveDisplayName("2024.09.0", {}), "TRESK 2024.09.0");
  EXPECT_EQ(deriveDisplayName("", partial), "");

  EXPECT_EQ(deriveBundleGeneration({"Kyr11"}, "x"), "BUNDLE_KYR_11");
  // With an empty generation list the name is searched, whatever its letter case. In "Pack2kyr12"
  // the prefix follows a digit inside a word and does not count.
  EXPECT_EQ(deriveBundleGeneration({}, "Service Pack kyr12 build"), "BUNDLE_KYR_12");
  EXPECT_EQ(deriveBundleGeneration({}, "Service Pack2kyr12"), "");
  // A list that has an entry blocks the search of the name: "Kyr" lacks a number, and the usable
  // "Kyr12" beside it is not used.
  EXPECT_EQ(deriveBundleGeneration({"Kyr"}, "Kyr12"), "");

  EXPECT_EQ(collectOSNames({}), "[]");
  // Empty names and repeats are dropped, and quotes inside a name are escaped, since the result is
  // JSON text.
  EXPECT_EQ(collectOSNames({{"Linux"}, {""}, {"Win \"x\""}, {"Linux"}}),
            R"(["Linux","Win \"x\""])");
  EXPECT_EQ(collectOSNames({{""}}), "[]");

  EXPECT_EQ(stripHTMLTags("  <p>Fixes &amp; <b>more</b></p>&#39; "), "Fixes & more'");
  // The language code is compared without regard to case. If it is not there, the first entry's
  // value is taken.
  EXPECT_EQ(localizedValue({{"ja", "a"}, {"EN", "b"}}, "en"), "b");
  EXPECT_EQ(localizedValue({{"ja", "a"}}, "en"), "a");
  EXPECT_EQ(localizedValue({}, "en"), "");
}

TEST(RecordTexts, SignatureFilesAreCountedPerComponent) {
  testing::TempDir dir;
  // The "_part" suffix is cut off before counting, so the two Y files add up to 2. The extension
  // matches in any case but the stem does not: X and x stay apart, which needs a case-sensitive
  // file system.
  for (const char* name :
       {"X.compsig", "Y_part1.compsig", "Y_part2.COMPSIG", "z.zip", "x.compsig"}) {
    testing::writeFile(dir.path() / name, "s");
  }
  // A folder with the right extension must not be counted as a signature file.
  fs::create_directories(dir.path() / "W.compsig");
  auto counts = buildCompsigMap(dir.str());
  EXPECT_EQ(counts, (std::map<std::string, int>{{"X", 1}, {"Y", 2}, {"x", 1}}));
  EXPECT_TRUE(buildCompsigMap(dir.str() + "/missing").empty());
}

TEST(SolverClient, AnswersAndFailures) {
  common::http::Server solver(common::http::ServerOptions{});
  // The reply is chosen by a word in the request body, so the manifest path each call passes below
  // selects its branch.
  solver.router().post("/api/zoltra/bundles/details/calculate", [](common::http::Request& req,
                                                                   common::http::Response& res) {
    if (req.body.find("m404") != std::string::npos) {
      res.setJson(404, "{\"StatusCode\":2,\"Status\":\"manifest not available\"}\n");
    } else if (req.body.find("minus") != std::string::npos) {
      // The HTTP status is 200 here, so the client has to find the failure in the body's negative
      // StatusCode.
      res.setJson(200, R"({"HttpStatus":500,"StatusCode":-1,"Status":"boom"})");
    } else if (req.body.find("garbled") != std::string::npos) {
      res.setJson(200, "not json");
    } else {
      res.setJson(200, R"({"HttpStatus":200,"StatusCode":1,"Status":"File is already available"})");
    }
  });
  ASSERT_TRUE(solver.start().ok());
  // The extra slashes must be dropped when the path is joined, or the request would miss the route
  // registered above.
  HttpZoltraCalculator client(solver.baseUrl() + "//",
                              std::make_shared<const common::http::Client>());
  auto ok = client.CalculateBundleDetails({}, {"/m/ok", "/p", ""});
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->StatusCode, 1);
  EXPECT_EQ(
      client.CalculateBundleDetails({}, {"/m404", "/p", ""}).error().text(),
      "ZOLTRA service returned http 404: {\"StatusCode\":2,\"Status\":\"manifest not available\"}");
  EXPECT_EQ(client.CalculateBundleDetails({}, {"/minus", "/p", ""}).error().text(),
            "ZOLTRA bundle details calculation failed (StatusCode=-1): boom");
  EXPECT_EQ(client.CalculateBundleDetails({}, {"/garbled", "/p", ""})
                .error()
                .text()
                .rfind("parse ZOLTRA response: ", 0),
            0u);
  (void)solver.stop(std::chrono::seconds(5));
  // Nothing listens on the address any more, so the error comes from the call itself and carries
  // another prefix than a bad answer.
  auto down = client.CalculateBundleDetails({}, {"/m", "/p", ""});
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().text().rfind("call ZOLTRA service: ", 0), 0u);
}

TEST(BundleXML, VersionGenerationAndBundleFile) {
  testing::TempDir dir;
  // An empty error marks a row that must parse. Otherwise the error text need only begin with it.
  struct Case {
    std::string xml, version, generation, error;
  } cases[] = {
      {R"(<b><id product="p" version=" 1.2.3 "/><name_xlate lang="en">  kyr11 Pack</name_xlate></b>)",
       "1.2.3", "Kyr11", ""},
      {R"(<b><ID Version="9"/><NAME_XLATE>KYR13</NAME_XLATE></b>)", "9", "Kyr13", ""},
      {R"(<b><id version="9"/><name_xlate>Kyr9 Pack</name_xlate></b>)", "", "",
       "missing Kyr10/11/12/13 prefix"},
      {R"(<b><id product="p"/><name_xlate>Kyr12</name_xlate></b>)", "", "",
       "missing <id ... version=\"...\">"},
  };
  for (const Case& c : cases) {
    testing::writeFile(dir.path() / "bp.xml", c.xml);
    auto got = parseBundleXMLVersionAndGeneration((dir.path() / "bp.xml").string());
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.xml;
      EXPECT_EQ(got->version, c.version);
      EXPECT_EQ(got->generation, c.generation);
    } else {
      ASSERT_FALSE(got.ok()) << c.xml;
      EXPECT_EQ(got.error().text().rfind(c.error, 0), 0u) << got.error().text();
    }
  }
  // This has to run before the next two writes, because writeFile creates the packages folder.
  EXPECT_EQ(findBundleXML(dir.str()).error().text().rfind("read packages directory: ", 0), 0u);
  testing::writeFile(dir.path() / "packages" / "bpz.xml", "");
  testing::writeFile(dir.path() / "packages" / "BPa.XML", "");
  // Prefix and extension match in any case. BPa.XML is chosen although bpz.xml was written first,
  // so the order of creation does not decide.
  EXPECT_EQ(*findBundleXML(dir.str()), dir.str() + "/packages/BPa.XML");
}

}  // namespace
}  // namespace baseline

// Whole solves from case files: tests/data/solve/<case>/ holds request.json, catalogue.json (the
// bundle's PackagesInfo), expected.json and a one-line description.txt.
// Set SOLVE_CASES_WRITE_EXPECTED=1 to rewrite expected.json for review instead of comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "lib/bootstrap/bad_request.hpp"
#include "lib/core/pkgdetails/extractor.hpp"
#include "lib/core/pkgdetails/pkg_details_output.hpp"
#include "lib/core/response_builder/response.hpp"
#include "lib/factory/engine_factory.hpp"
#include "lib/payload/payload_json.hpp"
#include "lib/service/solver_service.hpp"
#include "support/log_capture.hpp"
#include "support/inventories.hpp"

namespace solver::service {
namespace {

namespace fs = std::filesystem;
// A relative path, so the tests have to be started from the folder that contains tests/data.
const fs::path kCases = "tests/data/solve";

// A failed read marks the test as failed but does not stop it; the caller goes on with an empty
// text.
std::string readText(const fs::path& path) {
  auto text = common::readWholeFile(path);
  EXPECT_TRUE(text.ok()) << path;
  return text.ok() ? *text : std::string();
}

// seedBody is the raw text handed to the service next to the request, and task numbers are drawn
// from it.
struct Case {
  std::shared_ptr<payload::CalculateISPayload> request;
  std::string seedBody;
};

// Decodes the files anew on each call, so a test may change the request it gets without touching
// another test's copy.
Case loadCase(const fs::path& dir) {
  const std::string requestText = readText(dir / "request.json");
  const std::string catalogueText = readText(dir / "catalogue.json");
  auto request = payload::DecodeCalculateISPayload(requestText);
  EXPECT_TRUE(request.ok()) << dir << ": " << (request.ok() ? "" : request.error().text());
  auto catalogue = payload::DecodePackagesInfo(catalogueText);
  EXPECT_TRUE(catalogue.ok()) << dir << ": " << (catalogue.ok() ? "" : catalogue.error().text());
  Case out;
  // A request that did not decode is replaced by an empty payload, so the caller has a valid
  // pointer while the failure above is already recorded.
  out.request = std::make_shared<payload::CalculateISPayload>(
      request.ok() ? *request : payload::CalculateISPayload{});
  if (catalogue.ok())
    out.request->PackagesInfo = payload::ShareCatalogue(std::move(catalogue).value());
  // Both files go into the seed, so a change in the catalogue renumbers the tasks just as a change
  // in the request does.
  out.seedBody = requestText + catalogueText;
  return out;
}

std::string solveCase(const SolverService& service, const fs::path& dir) {
  Case c = loadCase(dir);
  auto response = service.CreateInstallset(c.request, c.seedBody);
  EXPECT_TRUE(response.ok()) << dir << ": " << (response.ok() ? "" : response.error().text());
  if (!response.ok()) return {};
  // The indent and the closing newline must match expected.json exactly, as the two are compared
  // as whole texts.
  return common::json::encode(*response, {.indent = " "}) + "\n";
}

std::vector<fs::path> caseDirs() {
  std::vector<fs::path> dirs;
  // The iterator throws when the folder is missing, which fails the test before any case is
  // solved.
  for (const auto& entry : fs::directory_iterator(kCases)) {
    if (entry.is_directory()) dirs.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the cases run in the same order on every
  // machine.
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

TEST(SolveCases, EachCaseGivesItsExpectedResponse) {
  auto service = StartSolverService();
  const auto dirs = caseDirs();
  // Keeps the loop from passing with few or no cases, for example when the data folder is
  // incomplete.
  ASSERT_GE(dirs.size(), 10u);
  for (const auto& dir : dirs) {
    SCOPED_TRACE(readText(dir / "description.txt"));
    const std::string actual = solveCase(*service, dir);
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the comparison below reads it back. In write mode the comparison therefore sees the new
    // text.
    if (std::getenv("SOLVE_CASES_WRITE_EXPECTED") != nullptr)
      std::ofstream(dir / "expected.json") << actual;
    EXPECT_EQ(actual, readText(dir / "expected.json")) << dir;
  }
}

// Every case answers alike at debug and at info, and info writes debug's lines less the debug
// ones: the solve takes one path whatever the level.
TEST(SolveCases, DebugAndInfoGiveTheSameAnswersAndLines) {
  auto service = StartSolverService();
  const auto solve = [&service](const fs::path& dir, bool analyze, constants::LogLevel level) {
    // Created before the case is loaded and destroyed with the call, so each solve has its own
    // lines and its own level.
    testing::LogCapture logs(level);
    Case c = loadCase(dir);
    auto response = analyze ? service->AnalyzeInstallset(c.request, c.seedBody)
                            : service->CreateInstallset(c.request, c.seedBody);
    // An error text is compared as well, so a case that fails must fail alike at both levels.
    std::string out = response.ok() ? common::json::encode(*response) : response.error().text();
    for (const auto& line : logs.lines()) {
      const auto parsed = testing::ParseLine(line);
      // Only the level and the rest of the line are kept, appended in order to the answer, so one
      // string comparison covers both response and log.
      if (parsed.level != "DEBUG") out += "\n" + parsed.level + " " + parsed.rest;
    }
    return out;
  };
  for (const auto& dir : caseDirs()) {
    for (const bool analyze : {false, true}) {
      EXPECT_EQ(solve(dir, analyze, constants::LogLevel::kDebug),
                solve(dir, analyze, constants::LogLevel::kInfo))
          << dir << (analyze ? " analysed" : " created");
    }
  }
}

// A controller that the software inventory lists without a version is read from the firmware
// inventory, so a pending reset it supports is not refused.
TEST(SolveCases, ControllerWithoutSoftwareVersionIsReadFromFirmware) {
  auto service = StartSolverService();
  auto solve = [&](bool softwareVersion) {
    Case c = loadCase(kCases / "halvo_update_online");
    c.request->ZoltraOptions.InstallationOptions.PendingResetRequired = true;
    // Works on a list of its own, which is changed below and then put back through SetSoftware.
    payload::List<payload::SWInventoryItem> software =
        c.request->Inventory.ServerInventory.Software();
    for (auto& item : software) {
      if (!softwareVersion && item.Name == "Morva 6") item.Version.clear();
    }
    solver::testing::SetSoftware(c.request->Inventory.ServerInventory, std::move(software));
    auto response = service->CreateInstallset(c.request, c.seedBody);
    EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().text());
    return response.ok() ? common::json::encode(*response) : std::string();
  };
  const std::string withVersion = solve(true);
  // Both solves return an empty string on failure, so without this check the two comparisons below
  // would hold for two failed solves.
  ASSERT_FALSE(withVersion.empty());
  EXPECT_EQ(withVersion.find("NO_PENDING_RESET_SUPPORTED_IN_MORVA"), std::string::npos);
  // Whole responses are compared, so the firmware version must lead to the same result throughout
  // and not just avoid the refusal.
  EXPECT_EQ(solve(false), withVersion);
}

// The same request twice gives the same bytes: task numbers follow from the request.
TEST(SolveCases, SameRequestGivesByteIdenticalResponses) {
  auto service = StartSolverService();
  const fs::path dir = kCases / "halvo_update_online";
  const std::string first = solveCase(*service, dir);
  const std::string second = solveCase(*service, dir);
  // Makes sure the answer contains a numbered task. Otherwise two equal responses would say
  // nothing about the numbering.
  ASSERT_NE(first.find("Server Reset Task "), std::string::npos);
  EXPECT_EQ(first, second);

  // Another request id numbers its tasks differently, and no two tasks of one answer share a name.
  Case other = loadCase(dir);
  other.request->ExtraOptions.RequestID = "another-request";
  // Both the request id and the body differ from the first solve, so this shows that the pair
  // changes the numbers, not which of the two does.
  auto response = service->CreateInstallset(other.request, other.seedBody + "x");
  ASSERT_TRUE(response.ok());
  std::set<std::string> names;
  for (const auto& item : response->InstallSet.Sequence) {
    // rfind from position 0 tests for the prefix alone; other sequence items may share names and
    // are left out.
    if (item.Name.rfind("Server Reset Task", 0) == 0) {
      EXPECT_TRUE(names.insert(item.Name).second) << item.Name;
    }
  }
  // With no reset task collected, the loop below would check nothing.
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) EXPECT_EQ(first.find(name), std::string::npos) << name;
}

// An engine made without the service's wiring fails loudly instead of answering an empty success.
TEST(SolveCases, UnwiredSolveFailsWithAnError) {
  auto service = StartSolverService();
  Case c = loadCase(kCases / "halvo_update_online");
  auto engine = factory::CreateZOLTRAEngine("HALVO", nullptr);
  // The payload has to be in place before prerequisites and validation. Both succeed without
  // wiring, so the failure below comes from the calculation itself.
  engine->SetRequestPayload(c.request);
  ASSERT_EQ(engine->SetPrerequisites(), constants::ZoltraReturnCode::Success);
  ASSERT_EQ(engine->ValidateRequestPayload(), constants::ZoltraReturnCode::Success);
  // Starts after validation, so the captured lines belong to CalculateInstallSet alone.
  testing::LogCapture logs;
  EXPECT_EQ(engine->CalculateInstallSet().ReturnCode, -1);
  EXPECT_EQ(logs.linesWith("HALVO CalculateInstallSet: install-set pipeline is not wired").size(),
            1u);

  // Wired to the pipeline but not to the response builders: the build fails, never an empty
  // success.
  auto partial = std::make_shared<engine::EngineWiring>();
  // Borrows the pipeline of the started service and leaves the other parts of the wiring at their
  // defaults.
  partial->pipeline = service->Wiring()->pipeline;
  SolverService halfWired(partial);
  auto response = halfWired.CreateInstallset(loadCase(kCases / "halvo_update_online").request);
  // The call itself succeeds and the failure is carried in ReturnCode, so a caller has to look at
  // both.
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->ReturnCode, -1);
}

TEST(SolveCases, RequestFaultsAreBadRequests) {
  auto service = StartSolverService();
  auto request = loadCase(kCases / "halvo_update_online").request;
  // The rest of the request stays valid, so the type is the one thing that can be refused.
  request->RequestorType = "PALANTIR";
  auto response = service->CreateInstallset(request);
  ASSERT_FALSE(response.ok());
  EXPECT_NE(bootstrap::AsBadRequest(response.error()), nullptr);
  EXPECT_EQ(response.error().text(), "unsupported engine type: PALANTIR");

  request->RequestorType.clear();
  EXPECT_EQ(service->CreateInstallset(request).error().text(), "requestorType is required");
  // A body that is not complete JSON goes through the other entry point and must be classed as a
  // bad request too.
  EXPECT_NE(bootstrap::AsBadRequest(service->CalculateInstallSet("{").error()), nullptr);

  // Loaded again because the steps above cleared the requestor type, which would be reported
  // first.
  request = loadCase(kCases / "halvo_update_online").request;
  // Leaves the manifest in place but without entries, which validation reports as code 2 in the
  // error text.
  request->EditPackagesInfo().Manifests.front().Manifest.clear();
  EXPECT_EQ(service->CreateInstallset(request).error().text(),
            "payload validation failed with code 2");
}

}  // namespace
}  // namespace solver::service

namespace solver::service {
namespace {

// A catalogue whose package holds "InstallationDependency": false (a schema 2.0 bundle keeps the
// member as the metadata had it) must read back and solve.
TEST(FalseInstallationDependency, ReadsBackAndSolves) {
  const fs::path source = "tests/data/catalogue/metadata_bundle";
  const ::common::testing::TempFolder folder("dependency-false");
  const fs::path bundle = folder.path() / "bundle";
  // Works on a copy, because the dependency document is overwritten next and the shared test data
  // must stay as it is.
  fs::copy(source, bundle, fs::copy_options::recursive);
  // No dependency document entries, so every package is written with an empty dependency member.
  std::ofstream(bundle / "manifest/masterdependency.xml")
      << "<?xml version=\"1.0\"?><master_dependency/>";
  auto document = pkgdetails::ConvertManifestDir(logger::RequestContext(), bundle / "manifest",
                                                 (bundle / "packages").string(),
                                                 "https://downloads.example.invalid");
  ASSERT_TRUE(document.ok()) << document.error().text();
  std::string written = pkgdetails::EncodePkgDetails(*document);
  const std::string empty = "\"InstallationDependency\": {}";
  size_t replaced = 0;
  // The search resumes at the same position after a replacement. That ends, because the new text
  // holds false where the searched text has empty braces and so cannot match again.
  for (size_t at = written.find(empty); at != std::string::npos; at = written.find(empty, at)) {
    written.replace(at, empty.size(), "\"InstallationDependency\": false");
    ++replaced;
  }
  // The searched text depends on the exact spacing the encoder writes. If that changes, nothing is
  // replaced, and this stops the test instead of letting it pass on ordinary empty members.
  ASSERT_GT(replaced, 0u);
  auto catalogue = payload::DecodePackagesInfo(written);
  ASSERT_TRUE(catalogue.ok()) << catalogue.error().text();
  ASSERT_FALSE((*catalogue)->Manifests.front().Manifest.empty());
  for (const auto& entry : (*catalogue)->Manifests.front().Manifest) {
    // The member must read as no requirements at all, the same as an empty object would.
    EXPECT_TRUE(entry.InstallationDependency.DependencyRequirement.empty()) << entry.Name;
  }

  auto request = loadCase(kCases / "halvo_update_online").request;
  request->PackagesInfo = payload::ShareCatalogue(std::move(catalogue).value());
  // The online case's request is fitted to this bundle: the family and the OS are replaced, and
  // the platform list is emptied because an empty list accepts the new family.
  request->Inventory.Bios.Family = "fam-a";
  request->Inventory.HostOS = {"Red Hat Enterprise Linux", 40, "9.2", ""};
  request->ExtraOptions.SupportedPlatforms.clear();
  // The case's first supported OS entry is moved to major 9 so that host version 9.2 is accepted.
  request->ExtraOptions.SupportedOSInfo.front().Major = "9";
  auto response = StartSolverService()->CreateInstallset(request);
  ASSERT_TRUE(response.ok()) << response.error().text();
  // Checked apart from ok, since a failed build can come back as a successful call with a
  // ReturnCode of -1.
  EXPECT_EQ(response->ReturnCode, 0);
}

}  // namespace
}  // namespace solver::service

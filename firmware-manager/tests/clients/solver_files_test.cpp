// The files Ostrel Server writes from the solver's answers, byte for byte: the install-set files
// the controller takes, the solver artefacts and the update report, for each answer the solver's
// own case files hold and for answers that fill every member. The expected bytes were written by
// an earlier build, so a change of record or encoder that moves a byte fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/server/clients/zoltra_files.hpp"
#include "app/server/clients/zoltra_records.hpp"
#include "app/server/workflows/fwupdate/installset_file.hpp"
#include "app/server/workflows/fwupdate/report.hpp"
#include "common/files.hpp"
#include "common/json.hpp"

namespace fm::clients {
namespace {

namespace fs = std::filesystem;
namespace json = common::json;

const fs::path kSolveCases = fs::path(OSTREL_SOURCE_DIR) / ".." / "solver/tests/data/solve";
const fs::path kExpected = fs::path(OSTREL_SOURCE_DIR) / "tests/data/solver_files";

using Files = std::vector<std::pair<std::string, std::string>>;

std::string readFile(const fs::path& path) {
  auto text = common::readWholeFile(path.string());
  return text.ok() ? *text : "unreadable: " + path.string();
}

// What the update job and the analysis write from one install-set answer.
Files installSetFiles(const std::string& answer) {
  Files files;
  auto reply = json::decode<CalculateResponse>(answer);
  if (!reply.ok()) return {{"decode", reply.error().text()}};
  // The update job's copy of the answer, which it reads back for its own steps.
  const std::string calc = encodeCalculateArtifact(*reply, {.indent = {}, .escapeHtml = false});
  files.emplace_back("zoltra_calc_rsp.json", calc);
  files.emplace_back("zoltra_analyze_calc_rsp.json", encodeCalculateArtifact(*reply));
  auto update = json::decode<CalculateResponse>(calc);
  if (!update.ok()) return {{"decode", update.error().text()}};
  if (update->InstallSet.sent)
    files.emplace_back("installset.json", fwupdate::encodeInstallSet(update->InstallSet));
  for (size_t i = 0; i < update->Prerequisites.size(); ++i) {
    const std::string name =
        i == 0 ? "prereq_installset.json" : "prereq_installset_" + std::to_string(i + 1) + ".json";
    files.emplace_back(name, fwupdate::encodeInstallSet(update->Prerequisites[i]));
  }
  fwupdate::FirmwareReportInput input;
  input.AttemptedAt = std::chrono::system_clock::from_time_t(1798000000);
  input.CompletedAt = input.AttemptedAt + std::chrono::minutes(42);
  input.BundleID = "b-1";
  input.BundleDisplayName = "Service pack 1";
  input.SequenceDetails = update->SequenceDetails;
  input.InstallSequence = update->InstallSet.Sequence;
  bool first = true;
  for (const auto& detail : update->SequenceDetails) {
    input.TaskStates[detail.Filename] = first ? "completed" : "failed";
    first = false;
  }
  input.InstallInvoked = true;
  files.emplace_back("last_firmware_update.json",
                     json::encode(fwupdate::buildFirmwareUpdateReport(input)));
  return files;
}

void expectFiles(const fs::path& folder, const Files& files) {
  for (const auto& [name, bytes] : files) {
    EXPECT_EQ(bytes, readFile(folder / name)) << (folder / name).string();
  }
  size_t stored = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    stored += entry.path().filename() != "answer.json";
  EXPECT_EQ(stored, files.size()) << folder.string();
}

TEST(SolverFilesTest, TheSolversCaseAnswersGiveTheSameFiles) {
  size_t cases = 0;
  for (const auto& entry : fs::directory_iterator(kSolveCases)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    expectFiles(kExpected / name, installSetFiles(readFile(entry.path() / "expected.json")));
    ++cases;
  }
  EXPECT_GE(cases, 10U);
}

TEST(SolverFilesTest, AnAnswerWithEveryMemberGivesTheSameFiles) {
  const fs::path folder = kExpected / "every_member";
  expectFiles(folder, installSetFiles(readFile(folder / "answer.json")));
}

TEST(SolverFilesTest, TheAnalysisAnswerGivesTheSameArtefact) {
  const fs::path folder = kExpected / "analysis";
  auto reply = json::decode<AnalyzeResponse>(readFile(folder / "answer.json"));
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  expectFiles(folder, {{"zoltra_analyze_rsp.json", encodeAnalyzeArtifact(*reply)}});
}

}  // namespace
}  // namespace fm::clients

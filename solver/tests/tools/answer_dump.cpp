// Writes what the solver answers and logs for a wide set of solves, one file per case and requestor
// type, so two builds can be compared with `diff -r`: a change meant to keep answers and log lines
// byte-identical shows every difference there. Log lines lose their time, source file and line.
// With "file" each solve runs as a request logging to its requestor's file, as the service does,
// and the file's lines follow those of standard output.
//
// Usage (from solver/): answer_dump <out-dir> [debug|info] [file]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/catalogue_generator.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "lib/logger/logger.hpp"
#include "lib/payload/payload_json.hpp"
#include "lib/service/solver_service.hpp"
#include "support/log_capture.hpp"

namespace {

namespace fs = std::filesystem;
using solver::payload::CalculateISPayload;

// One input of the dump. The name starts the names of its output files, so it has to be unique
// among the sources.
struct Source {
  std::string name;
  std::string requestText;
  std::string catalogueText;  // empty when the request carries its catalogue inline
};

// Options laid over a source's request. The update type is always set, but a false flag or
// filesKind 0 leaves what the request itself says rather than clearing it.
struct Variant {
  std::string requestor;  // "" keeps the request's own
  std::string updateType;
  int filesKind;  // 0: own, 1: firmware only, 2: software only
  bool pendingReset;
  bool staged;
  bool analyze;
};

// Gives 6 x 4 x 3 x 2 x 2 x 2 = 576 variants, 96 for each requestor. The nesting of the loops
// fixes the order of the blocks within a file, so two builds have to share it to be comparable.
std::vector<Variant> variants() {
  std::vector<Variant> out;
  for (const char* requestor : {"", "HALVO", "BRANTIS", "BRANTIS4VC", "WENDRO", "halvo"})
    for (const char* updateType : {"online", "offline", "auto", "Online"})
      for (int filesKind : {0, 1, 2})
        for (bool pendingReset : {false, true})
          for (bool staged : {false, true})
            for (bool analyze : {false, true})
              out.push_back({requestor, updateType, filesKind, pendingReset, staged, analyze});
  return out;
}

std::vector<Source> sources() {
  std::vector<Source> out;
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator("tests/data/solve"))
    if (entry.is_directory()) dirs.push_back(entry.path());
  // A directory iterator gives no particular order; sorting makes every run go through the cases
  // alike.
  std::sort(dirs.begin(), dirs.end());
  for (const auto& dir : dirs) {
    auto request = common::readWholeFile(dir / "request.json");
    auto catalogue = common::readWholeFile(dir / "catalogue.json");
    // A folder that lacks either file is passed over without a word.
    if (request && catalogue) out.push_back({dir.filename().string(), *request, *catalogue});
  }
  // Adds 16 generated requests, with names such as "generated_40_1_30_1" for 40 entries, 1 device,
  // 30 items and seed 1. The fixed seeds repeat the same inputs on each run.
  for (size_t entries : {40, 150})
    for (size_t devices : {1, 3})
      for (size_t items : {30, 300})
        for (uint32_t seed : {1u, 2u}) {
          solver::bench::CatalogueShape shape{entries, devices, 2, seed};
          auto catalogue = solver::bench::GenerateCatalogue(shape);
          auto inventory = solver::bench::GenerateInventory(items, catalogue, seed);
          out.push_back({"generated_" + std::to_string(entries) + "_" + std::to_string(devices) +
                             "_" + std::to_string(items) + "_" + std::to_string(seed),
                         solver::bench::GenerateSolveRequestJson(catalogue, inventory), ""});
        }
  return out;
}

std::string describe(const Variant& v) {
  return "requestor=" + (v.requestor.empty() ? std::string("<own>") : v.requestor) +
         " update=" + v.updateType + " files=" + std::to_string(v.filesKind) +
         " pendingReset=" + std::to_string(v.pendingReset) + " staged=" + std::to_string(v.staged) +
         " analyze=" + std::to_string(v.analyze);
}

// Keeps only the fields that should stay equal between builds. ParseLine drops a trailing newline,
// so captured lines and lines read from a file both get theirs here.
std::string logLine(const char* where, const std::string& line) {
  const auto parsed = solver::testing::ParseLine(line);
  return std::string(where) + " " + parsed.requestId + ":" + parsed.sequenceId + ":" +
         parsed.level + ":" + parsed.service + ": " + parsed.rest + "\n";
}

// Runs one solve from the request's text to its answer and log lines. Failures to decode or to
// solve become part of the text, so they are compared like any answer.
std::string solveOne(const solver::service::SolverService& service, const Source& source,
                     const Variant& v, solver::constants::LogLevel level, bool toFile) {
  std::string out = "=== " + describe(v) + "\n";
  // Starts the logger afresh for each solve, so no lines carry over from the one before. Declared
  // before the binding, it also outlives it on an early return.
  solver::testing::LogCapture logs(level);
  std::optional<solver::logger::RequestBinding> binding;
  if (toFile) binding.emplace(solver::logger::WithContext({}, "dump"));
  auto decoded = solver::payload::DecodeCalculateISPayload(source.requestText);
  if (!decoded) return out + "decode: " + decoded.error().text() + "\n";
  auto request = std::make_shared<CalculateISPayload>(std::move(decoded).value());
  if (!source.catalogueText.empty()) {
    auto catalogue = solver::payload::DecodePackagesInfo(source.catalogueText);
    if (!catalogue) return out + "catalogue: " + catalogue.error().text() + "\n";
    request->PackagesInfo = solver::payload::ShareCatalogue(std::move(catalogue).value());
  }
  if (!v.requestor.empty()) request->RequestorType = v.requestor;
  std::string logFile;
  if (toFile) {
    // The path depends on the requestor type, so it is set after the variant's requestor has
    // replaced the request's own. The file's name is noted now, while the binding that provides
    // the current request logger still exists.
    if (auto set = solver::logger::SetLogPathForRequestor(request->RequestorType); !set.ok())
      out += "log path: " + set.error().text() + "\n";
    if (auto logger = solver::logger::CurrentRequestLogger(); logger.ok())
      logFile = (*logger)->LogFilePath();
  }
  auto& options = request->ZoltraOptions.InstallationOptions;
  options.UpdateType = v.updateType;
  // Kinds 1 and 2 set both flags, so one kind of file is on and the other off whatever the request
  // said.
  if (v.filesKind == 1) options.Firmware = true, options.Software = false;
  if (v.filesKind == 2) options.Firmware = false, options.Software = true;
  if (v.pendingReset) options.PendingResetRequired = true;
  if (v.staged) options.BundleUpdateMethod = "stage";
  // Made from the input texts alone, so all variants of a source pass the same seed, and so does
  // another build.
  const std::string seed = source.requestText + source.catalogueText;
  auto response = v.analyze ? service.AnalyzeInstallset(request, seed)
                            : service.CreateInstallset(request, seed);
  if (response) {
    // Indented output spreads the answer over many lines, so a diff points at the field that
    // changed.
    out += common::json::encode(*response, {.indent = " "}) + "\n";
  } else {
    out += "error: " + response.error().text() + "\n";
  }
  binding.reset();  // the request ends: its lines go to the file's writer
  // Pending lines have to be written out before the capture and the file are read.
  solver::logger::Flush();
  for (const std::string& line : logs.lines()) out += logLine("log", line);
  if (!logFile.empty()) {
    for (const std::string& line : solver::testing::ReadLines(logFile))
      out += logLine("file", line);
    // Removed so that the next solve of this requestor does not find these lines in its file.
    fs::remove(logFile);
  }
  return out;
}

}  // namespace

// The arguments go by position: "file" is recognised only as the third, so a level has to come
// before it. A second argument other than "info" means debug.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out-dir> [debug|info] [file]  (run from solver/)\n", argv[0]);
    return 2;
  }
  const fs::path outDir = argv[1];
  const bool info = argc > 2 && std::string(argv[2]) == "info";
  const auto level =
      info ? solver::constants::LogLevel::kInfo : solver::constants::LogLevel::kDebug;
  const bool toFile = argc > 3 && std::string(argv[3]) == "file";
  // The process id keeps the log folders of two dumps running side by side apart.
  const fs::path logFolder =
      fs::temp_directory_path() / ("answer-dump-logs-" + std::to_string(::getpid()));
  // Set before the service starts and before the first solve sets up the logger.
  if (toFile) ::setenv("ZOLTRA_LOG_FOLDER", logFolder.c_str(), 1);
  fs::create_directories(outDir);
  auto service = solver::service::StartSolverService();
  const auto all = variants();
  size_t solves = 0;
  for (const Source& source : sources()) {
    // Has to list the same requestors as variants(): one missing here would have its variants
    // skipped, and one missing there would leave an empty file. The empty requestor writes to
    // "<source>__own.txt".
    for (const char* requestor : {"", "HALVO", "BRANTIS", "BRANTIS4VC", "WENDRO", "halvo"}) {
      std::ofstream file(outDir / (source.name + "__" + (*requestor ? requestor : "own") + ".txt"));
      for (const Variant& v : all) {
        if (v.requestor != requestor) continue;
        file << solveOne(*service, source, v, level, toFile);
        ++solves;
      }
    }
  }
  if (toFile) fs::remove_all(logFolder);
  std::printf("%zu solves written to %s\n", solves, outDir.c_str());
  return 0;
}

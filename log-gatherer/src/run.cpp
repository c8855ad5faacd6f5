#include "run.hpp"

#include <ctime>
#include <fmt/format.h>

#include "agents.hpp"
#include "archive.hpp"
#include "command_line.hpp"
#include "common/text.hpp"
#include "common/tree_state.hpp"
#include "database.hpp"
#include "product.hpp"
#include "redact.hpp"
#include "report.hpp"

namespace sweepkit {

std::string workDirName(const std::string& hostname, std::chrono::system_clock::time_point start) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(start);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
  return fmt::format("{}_Sweepkit_{}_{}_{}", "OSTREL", hostname, stamp, kOsName);
}

int exitCode(const std::vector<std::string>& collected) {
  for (const std::string& path : collected) {
    if (path.rfind("ostrel/logs/", 0) == 0 || path.rfind("ostrel/config/", 0) == 0) {
      return kExitCollected;
    }
  }
  return kExitNothingFound;
}

namespace {

class Run {
 public:
  Run(Host& host, bool pause) : host_(host), pause_(pause) {}

  // Started by double-click: keep the console open until Enter.
  void pause() const {
    if (!pause_) return;
    host_.out << "\nPress Enter to continue..." << std::flush;
    std::string line;
    std::getline(host_.in, line);
  }

  int fatal(const std::string& text) const {
    host_.err << "ERROR: " << text << '\n';
    pause();
    return kExitFatal;
  }

  void status(std::string_view text) const { host_.out << "  → " << text << '\n'; }
  void substatus(std::string_view text) const { host_.out << "      • " << text << '\n'; }

 private:
  Host& host_;
  bool pause_;
};

void take(Manifest& manifest, const Result& result) {
  manifest.collected.insert(manifest.collected.end(), result.files.begin(), result.files.end());
  manifest.errors.insert(manifest.errors.end(), result.errors.begin(), result.errors.end());
}

}  // namespace

int run(const std::vector<std::string>& args, Host& host) {
  CommandLine commandLine = parseCommandLine(args);
  if (commandLine.exitStatus) {
    (*commandLine.exitStatus == 0 ? host.out : host.err) << commandLine.message;
    return *commandLine.exitStatus;
  }
  const Config& config = commandLine.config;
  if (config.version) {
    host.out << host.version;
    return 0;
  }
  // The installation's data lies in the state its tree remembers from its first start; a -state
  // that is not that one would pack another installation's logs beside this one's database.
  const std::string installRoot = productInstallRoot(host.paths, config.installDir);
  common::Result<std::optional<common::TreeState>> kept = common::readTreeState(installRoot);
  if (!kept) {
    host.err << "ERROR: " << kept.error().text() << '\n';
    return kExitWrongState;
  }
  std::string stateLine;
  if (*kept) {
    const common::TreeState& own = **kept;
    if (!config.stateDir.empty()) {
      std::error_code ignored;
      const std::filesystem::path asked =
          std::filesystem::weakly_canonical(std::filesystem::absolute(config.stateDir), ignored);
      if (asked / "programdata" / "OSTREL" != own.dataRoot) {
        host.err << "ERROR: -state " << config.stateDir << " is not the state of the install tree "
                 << installRoot << ", which was first started with " << own.describe()
                 << "; leave -state out or give that one\n";
        return kExitWrongState;
      }
    }
    host.paths.dataRoot = own.dataRoot.string();
    stateLine = "State: " + own.describe() + ", the one the install tree remembers";
  } else {
    // The launcher's state folder holds that installation's data root (PROGRAMDATA under it).
    if (!config.stateDir.empty()) host.paths.dataRoot = config.stateDir + "/programdata/OSTREL";
    stateLine = "State: data root " + host.paths.dataRoot + " (the install tree remembers none)";
  }
  const Run console(host, args.empty());
  const Log log(host.out, config.verbose);
  auto verboseLine = [&](const std::string& text) {
    if (config.verbose) host.out << "[verbose] " << text << '\n';
  };

  const auto start = host.clock->wallTime();
  const auto startElapsed = host.clock->now();
  const std::string name = workDirName(host.hostname, start);
  host.out << banner("OSTREL Sweepkit — starting");
  console.status(fmt::format("Host: {} ({})", host.hostname, kOsName));
  console.status(stateLine);
  const std::filesystem::path outputDir =
      config.outputDir.empty() ? host.currentDir : config.outputDir;
  const std::filesystem::path workDir = outputDir / name;
  if (auto made = makeFolders(workDir); !made) {
    return console.fatal("cannot create working directory " + workDir.string() + ": " +
                         made.error().text());
  }
  console.status("Working directory: " + workDir.string());
  verboseLine("working directory: " + workDir.string());

  Manifest manifest;
  manifest.hostname = host.hostname;
  manifest.timestamp = common::text::formatRfc3339(start);
  manifest.options = {config.includeDb, config.noOsCommands, config.since};

  auto since = parseDuration(config.since);
  if (!since) {
    return console.fatal("invalid --since value " + common::text::quote(config.since) + ": " +
                         since.error().text());
  }

  console.status("Collecting OSTREL logs...");
  console.substatus("install root: " + productInstallRoot(host.paths, config.installDir));
  take(manifest, collectProduct(log, host.paths, {*since, config.installDir, start}, workDir));
  take(manifest, collectCaCert(log, host.paths, config.installDir, workDir));

  if (config.includeDb) {
    console.status("Collecting OSTREL database...");
    std::string dbPath = parseDbPath(host.paths, config.installDir);
    console.substatus("database path: " + dbPath);
    verboseLine("database path: " + dbPath);
    take(manifest, collectDb(log, dbPath, workDir));
  }

  console.status("Collecting KELD logs...");
  Result keld = collectKeld(log, host.paths, workDir);
  take(manifest, keld);
  const std::string keldHome =
      host.paths.keldSources.empty() ? std::string() : host.paths.keldSources.front().folder;
  console.substatus(keld.files.empty()
                        ? "KELD logs not found at " + keldHome + ", skipping"
                        : fmt::format("collected {} KELD file(s)", keld.files.size()));

  console.status("Collecting KIVRA logs...");
  Result kivra = collectKivra(log, host.paths, workDir);
  take(manifest, kivra);
  console.substatus(kivra.files.empty()
                        ? "KIVRA logs not found at " + host.paths.kivraLogs + ", skipping"
                        : fmt::format("collected {} KIVRA file(s)", kivra.files.size()));

  if (!config.noOsCommands) {
    console.status("Collecting OS diagnostics ...");
    OsDiagOptions options;
    options.progress = [&](const std::string& text) { console.substatus(text); };
    options.commands = host.diagnostics;
    options.environment = host.paths.environment;
    options.searchPath = host.searchPath;
    take(manifest, osDiag(log, options, workDir));
  }

  console.status("Redacting sensitive data...");
  take(manifest, redactWorkDir(log, workDir));

  console.status("Packaging bundle...");
  auto errorsFile = writeErrorsFile(workDir, manifest.errors);
  if (!errorsFile) return console.fatal("cannot write errors file: " + errorsFile.error().text());
  if (*errorsFile) manifest.collected.push_back("errors/collection_errors.txt");
  if (auto readme = writeReadme(workDir, manifest); !readme) {
    return console.fatal("cannot write README: " + readme.error().text());
  }
  manifest.collected.push_back("README.txt");
  if (auto written = writeManifest(workDir, manifest); !written) {
    return console.fatal("cannot write manifest: " + written.error().text());
  }
  const std::filesystem::path zipPath = outputDir / (name + ".zip");
  if (auto archived = writeArchive(log, workDir, zipPath); !archived) {
    return console.fatal("cannot create archive: " + archived.error().text());
  }
  std::error_code ignored;
  std::filesystem::remove_all(workDir, ignored);

  const double seconds = std::chrono::duration<double>(host.clock->now() - startElapsed).count();
  host.out << summary(zipPath.string(), manifest, seconds);
  console.pause();
  return exitCode(manifest.collected);
}

}  // namespace sweepkit

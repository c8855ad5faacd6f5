#include "product.hpp"

#include <re2/re2.h>
#include <sys/stat.h>

#include "common/files.hpp"
#include "common/text.hpp"

namespace sweepkit {

namespace {

using common::text::quote;
using common::text::trimSpace;

// The value of "key: value" on a trimmed line; empty when the line is another key.
std::string yamlValue(std::string_view line, std::string_view key) {
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') {
    return {};
  }
  std::string_view value = trimSpace(line.substr(key.size() + 1));
  if (size_t hash = value.find(" #"); hash != std::string_view::npos) {
    value = trimSpace(value.substr(0, hash));
  }
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

void take(std::string& slot, std::string value) {
  if (!value.empty()) slot = std::move(value);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

ProductSettings parseSettingsText(std::string_view text) {
  enum class Section { kNone, kLogging, kDatabase, kBaseline };
  ProductSettings settings;
  Section section = Section::kNone;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = trimSpace(line);
    bool topLevel = !line.empty() && line[0] != ' ' && line[0] != '\t';
    if (topLevel) {
      if (trimmed == "logging:" || startsWith(line, "logging:"))
        section = Section::kLogging;
      else if (trimmed == "database:" || startsWith(line, "database:"))
        section = Section::kDatabase;
      else if (trimmed == "baseline:" || startsWith(line, "baseline:"))
        section = Section::kBaseline;
      else
        section = Section::kNone;
      continue;
    }
    switch (section) {
    case Section::kLogging:
      take(settings.logsDir, yamlValue(trimmed, "dir"));
      take(settings.logsFile, yamlValue(trimmed, "file"));
      break;
    case Section::kDatabase: take(settings.dbPath, yamlValue(trimmed, "path")); break;
    case Section::kBaseline: take(settings.depotPath, yamlValue(trimmed, "depot_path")); break;
    case Section::kNone: break;
    }
    if (end == text.size()) break;
  }
  return settings;
}

ProductSettings parseLoggingFields(const std::filesystem::path& path) {
  auto text = common::readWholeFile(path);
  if (!text) return {};
  return parseSettingsText(*text);
}

std::string productInstallRoot(const Paths& paths, const std::string& installDir) {
  if (!installDir.empty()) return installDir;
  if (!paths.homeEnv.empty()) return paths.homeEnv;
  return paths.defaultInstallRoot;
}

std::vector<std::string> configSearchPaths(const Paths& paths, const std::string& installDir) {
  std::vector<std::string> candidates;
  // A named installation is the only one read: another's settings would point at its logs.
  if (!installDir.empty()) return {installDir + "/config/user.yaml"};
  if (!paths.homeEnv.empty()) candidates.push_back(paths.homeEnv + "/config/user.yaml");
  candidates.push_back(paths.defaultInstallRoot + "/config/user.yaml");
  candidates.push_back("config/user.yaml");
  return candidates;
}

std::string findConfig(const Log& log, const Paths& paths, const std::string& installDir,
                       ProductSettings& settings) {
  for (const std::string& candidate : configSearchPaths(paths, installDir)) {
    if (!pathExists(candidate)) continue;
    settings = parseLoggingFields(candidate);
    log.v("found user.yaml at " + candidate + " (logs dir=" + quote(settings.logsDir) +
          " file=" + quote(settings.logsFile) + " depot=" + quote(settings.depotPath) + ")");
    return candidate;
  }
  settings = {};
  return {};
}

bool isCollectableExt(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return true;
  std::string ext = common::text::asciiLower(name.substr(dot));
  for (const char* allowed :
       {".log", ".txt", ".out", ".err", ".csv", ".json", ".yaml", ".yml", ".xml"}) {
    if (ext == allowed) return true;
  }
  return false;
}

namespace {

struct WalkOptions {
  std::string logsFile;
  bool required = true;
  std::optional<std::chrono::system_clock::time_point> cutoff;
};

bool skippedFolder(std::string_view name) {
  return startsWith(name, "_MEI") || startsWith(name, "__pycache__");
}

bool isCandidate(std::string_view name, const std::string& logsFile) {
  if (!logsFile.empty()) {
    if (name == logsFile || (startsWith(name, logsFile) && name.size() > logsFile.size() &&
                             name[logsFile.size()] == '.')) {
      return true;
    }
  }
  return isCollectableExt(name);
}

void walkFolder(Result& result, const Log& log, const std::filesystem::path& root,
                const std::filesystem::path& folder, const std::filesystem::path& destDir,
                const std::filesystem::path& workDir, const WalkOptions& options, int& copied) {
  if (skippedFolder(folder.filename().string())) return;
  auto names = sortedNames(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    std::filesystem::path path = folder / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      walkFolder(result, log, root, path, destDir, workDir, options, copied);
      continue;
    }
    if (!isCandidate(name, options.logsFile)) continue;
    std::filesystem::path relative = path.lexically_relative(root);
    bool currentLog = !options.logsFile.empty() && relative.string() == options.logsFile;
    auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) +
            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    if (!currentLog && options.cutoff && modified < *options.cutoff) continue;
    std::filesystem::path dst = destDir / relative;
    if (auto done = copyFile(path, dst); !done) {
      result.errors.push_back("copy log " + path.string() + ": " + done.error().text());
      continue;
    }
    result.files.push_back(relativeSlashed(dst, workDir));
    log.v("collected log: " + path.string());
    ++copied;
  }
}

void walkAndCopyLogs(Result& result, const Log& log, const std::filesystem::path& logsDir,
                     const std::filesystem::path& destDir, const std::filesystem::path& workDir,
                     const WalkOptions& options) {
  // Unreadable entries, the folder itself included, are passed over; only "nothing found" counts.
  int copied = 0;
  walkFolder(result, log, logsDir, logsDir, destDir, workDir, options, copied);
  if (copied > 0) return;
  if (options.required) {
    result.errors.push_back("no OSTREL log files found in " + logsDir.string());
  } else {
    log.warn("no service log files found in " + logsDir.string() + " (non-critical)");
  }
}

// "<depot>/volume/pub/*/*/manifest/pkg_details.json", in sorted order.
std::vector<std::filesystem::path> packageDetails(const std::filesystem::path& pub) {
  std::vector<std::filesystem::path> found;
  auto areas = sortedNames(pub);
  if (!areas) return found;
  for (const std::string& area : *areas) {
    auto bundles = sortedNames(pub / area);
    if (!bundles) continue;
    for (const std::string& bundle : *bundles) {
      std::filesystem::path file = pub / area / bundle / "manifest" / "pkg_details.json";
      if (pathExists(file)) found.push_back(file);
    }
  }
  return found;
}

}  // namespace

Result collectProduct(const Log& log, const Paths& paths, const ProductOptions& options,
                      const std::filesystem::path& workDir) {
  Result result;
  for (const char* sub : {"ostrel/config", "ostrel/logs"}) {
    if (auto made = makeFolders(workDir / sub); !made) {
      result.errors.push_back("mkdir " + (workDir / sub).string() + ": " + made.error().text());
      return result;
    }
  }
  ProductSettings settings;
  std::string config = findConfig(log, paths, options.installDir, settings);
  if (!config.empty()) {
    if (auto done = copyFile(config, workDir / "ostrel/config/user.yaml"); !done) {
      result.errors.push_back("copy user.yaml: " + done.error().text());
    } else {
      result.files.push_back("ostrel/config/user.yaml");
      log.v("collected user.yaml from " + config);
    }
    std::filesystem::path configFolder = std::filesystem::path(config).parent_path();
    for (const char* name : {"system.tar", "system.tar.sig"}) {
      std::filesystem::path source = configFolder / name;
      if (!pathExists(source)) {
        log.v(std::string(name) + " not found at " + source.string());
        continue;
      }
      if (auto done = copyFile(source, workDir / "ostrel/config" / name); !done) {
        result.errors.push_back("copy " + std::string(name) + ": " + done.error().text());
        continue;
      }
      result.files.push_back("ostrel/config/" + std::string(name));
      log.v("collected " + std::string(name) + " from " + source.string());
    }
  } else {
    result.errors.push_back("user.yaml not found in any search path");
  }

  WalkOptions walk;
  walk.logsFile = settings.logsFile.empty() ? "ostrel.log" : settings.logsFile;
  if (options.since.count() > 0) {
    walk.cutoff = options.now -
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(options.since);
  }
  std::filesystem::path logsDest = workDir / "ostrel/logs";
  if (!settings.logsDir.empty()) {
    walkAndCopyLogs(result, log, settings.logsDir, logsDest, workDir, walk);
  } else {
    static const RE2 versionFolder(R"(^\d+_\d+_\d+$)");
    std::vector<std::string> versions;
    if (auto names = sortedNames(paths.dataRoot)) {
      for (const std::string& name : *names) {
        std::error_code ec;
        if (std::filesystem::is_directory(std::filesystem::path(paths.dataRoot) / name, ec) &&
            RE2::FullMatch(name, versionFolder)) {
          versions.push_back(name);
        }
      }
    }
    for (const std::string& version : versions) {
      walkAndCopyLogs(result, log, std::filesystem::path(paths.dataRoot) / version / "logs",
                      logsDest / version, workDir, walk);
    }
    if (versions.empty()) {
      walkAndCopyLogs(result, log, std::filesystem::path(paths.dataRoot) / "20_1_0" / "logs",
                      logsDest, workDir, walk);
    }
  }

  std::filesystem::path depot = settings.depotPath.empty()
                                    ? std::filesystem::path(paths.dataRoot) / "depot"
                                    : std::filesystem::path(settings.depotPath);
  std::filesystem::path pub = depot / "volume" / "pub";
  auto details = packageDetails(pub);
  for (const std::filesystem::path& file : details) {
    std::string relative = relativeSlashed(file, pub);
    if (auto done = copyFile(file, workDir / "ostrel/depot" / relative); !done) {
      result.errors.push_back("copy pkg_details.json " + file.string() + ": " +
                              done.error().text());
      continue;
    }
    result.files.push_back("ostrel/depot/" + relative);
    log.v("collected pkg_details.json: " + file.string());
  }
  if (details.empty()) log.v("no pkg_details.json files found under " + depot.string());

  if (!paths.logDirEnv.empty() && paths.logDirEnv != settings.logsDir) {
    log.v("OSTREL_LOG_DIR is set; collecting logs from " + paths.logDirEnv);
    walkAndCopyLogs(result, log, paths.logDirEnv, logsDest, workDir, walk);
  }

  std::filesystem::path serviceDest = workDir / "ostrel/service-logs";
  if (auto made = makeFolders(serviceDest); !made) {
    result.errors.push_back("mkdir " + serviceDest.string() + ": " + made.error().text());
    return result;
  }
  std::filesystem::path serviceLogs = std::filesystem::path(paths.dataRoot) / "logs";
  if (pathExists(serviceLogs)) {
    log.v("collecting service related logs from " + serviceLogs.string());
    WalkOptions service;
    service.required = false;
    walkAndCopyLogs(result, log, serviceLogs, serviceDest, workDir, service);
  }

  int installLogs = 0;
  for (const char* name : {"install.log", "install.log.prev", "msi_install.log"}) {
    std::filesystem::path source = std::filesystem::path(paths.dataRoot) / name;
    if (!pathExists(source)) {
      log.v("install log not found: " + source.string());
      continue;
    }
    if (auto done = copyFile(source, workDir / "ostrel/install-logs" / name); !done) {
      result.errors.push_back("copy install log " + source.string() + ": " + done.error().text());
      continue;
    }
    result.files.push_back("ostrel/install-logs/" + std::string(name));
    log.v("collected install log: " + source.string());
    ++installLogs;
  }
  if (installLogs == 0) log.v("no installer logs found in " + paths.dataRoot);
  return result;
}

Result collectCaCert(const Log& log, const Paths& paths, const std::string& installDir,
                     const std::filesystem::path& workDir) {
  Result result;
  std::filesystem::path source =
      std::filesystem::path(productInstallRoot(paths, installDir)) / "data" / "ca.crt";
  if (!pathExists(source)) {
    log.v("ca.crt not found at " + source.string());
    return result;
  }
  if (auto made = makeFolders(workDir / "ostrel/config"); !made) {
    result.errors.push_back("mkdir " + (workDir / "ostrel/config").string() + ": " +
                            made.error().text());
    return result;
  }
  if (auto done = copyFile(source, workDir / "ostrel/config/ca.crt"); !done) {
    result.errors.push_back("copy ca.crt: " + done.error().text());
    return result;
  }
  result.files.push_back("ostrel/config/ca.crt");
  log.v("collected ca.crt from " + source.string());
  return result;
}

}  // namespace sweepkit

#include "agents.hpp"

#include <cerrno>
#include <fnmatch.h>
#include <optional>
#include <sys/stat.h>

#include "product.hpp"

namespace sweepkit {

bool matchesKeldPattern(std::string_view name) {
  static const char* const kPatterns[] = {
      "*keld*.log",
      "morvarest.log",
      "*OSTREL_Combined_Report*.xml",
      "*QXOSTREL_Combined_Report*.xml",
      "*inputfile.txt",
      "*libqxsrv*.log",
      "*.pdb",
      "keldesxi_service*.zip",
      "inputfiledebug.txt",
  };
  std::string text(name);
  for (const char* pattern : kPatterns) {
    // No escapes and no special leading dots: only "*" is special in these patterns.
    if (::fnmatch(pattern, text.c_str(), FNM_NOESCAPE) == 0) return true;
  }
  return false;
}

namespace {

constexpr int kKeldDepthLimit = 10;

void walkKeld(Result& result, const Log& log, const std::filesystem::path& source,
              const std::filesystem::path& destination, const std::string& prefix, int depth) {
  if (depth >= kKeldDepthLimit) {
    std::string text = "KELD directory depth exceeded (9), stopping at " + source.string();
    result.errors.push_back(text);
    log.warn(text);
    return;
  }
  auto names = sortedNames(source);
  if (!names) {
    result.errors.push_back("read KELD dir " + source.string() + ": " + names.error().text());
    return;
  }
  for (const std::string& name : *names) {
    std::filesystem::path path = source / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      walkKeld(result, log, path, destination / name, prefix + name + "/", depth + 1);
      continue;
    }
    if (!matchesKeldPattern(name)) continue;
    if (auto copied = copyFile(path, destination / name); !copied) {
      result.errors.push_back("copy KELD file " + path.string() + ": " + copied.error().text());
      continue;
    }
    result.files.push_back(prefix + name);
    log.v("collected KELD file: " + path.string());
  }
}

// The first folder above `folder` that is a symbolic link, if any.
std::optional<std::string> linkedParent(const std::string& folder) {
  std::filesystem::path path = std::filesystem::path(folder).parent_path();
  for (; !path.empty() && path != path.root_path(); path = path.parent_path()) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return path.string();
  }
  return std::nullopt;
}

}  // namespace

Result collectKeld(const Log& log, const Paths& paths, const std::filesystem::path& workDir) {
  Result result;
  for (const KeldSource& source : paths.keldSources) {
    struct stat info {};
    if (::lstat(source.folder.c_str(), &info) != 0 && errno == ENOENT) {
      log.v("KELD: " + source.folder + " not found, skipping");
      continue;
    }
    // Some of these folders can be made by any local user: a link there is not followed, neither
    // as the folder itself nor as one of the folders above it.
    if (S_ISLNK(info.st_mode)) {
      result.errors.push_back("read KELD dir " + source.folder +
                              ": not a folder (symbolic link), skipped");
      continue;
    }
    if (auto linked = linkedParent(source.folder)) {
      result.errors.push_back("read KELD dir " + source.folder + ": parent folder " + *linked +
                              " is a symbolic link, skipped");
      continue;
    }
    walkKeld(result, log, source.folder, workDir / source.prefix, source.prefix, 1);
  }
  return result;
}

Result collectKivra(const Log& log, const Paths& paths, const std::filesystem::path& workDir) {
  Result result;
  std::filesystem::path dest = workDir / "kivra/logs";
  if (auto made = makeFolders(dest); !made) {
    result.errors.push_back("mkdir " + dest.string() + ": " + made.error().text());
    return result;
  }
  if (!pathExists(paths.kivraLogs)) {
    log.v("KIVRA: " + paths.kivraLogs + " not found, skipping");
    return result;
  }
  auto names = sortedNames(paths.kivraLogs);
  if (!names) {
    result.errors.push_back("read KIVRA log dir " + paths.kivraLogs + ": " + names.error().text());
    return result;
  }
  for (const std::string& name : *names) {
    std::filesystem::path path = std::filesystem::path(paths.kivraLogs) / name;
    std::error_code ec;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ec)) ||
        !isCollectableExt(name)) {
      continue;
    }
    if (auto copied = copyFile(path, dest / name); !copied) {
      result.errors.push_back("copy KIVRA log " + path.string() + ": " + copied.error().text());
      continue;
    }
    result.files.push_back("kivra/logs/" + name);
    log.v("collected KIVRA log: " + path.string());
  }
  return result;
}

}  // namespace sweepkit

/*
 * Refuses a build when the output volume has less than twice the bytes the custom tree is
 * estimated to take. checkDiskSpace gets the estimate from requiredDiskSpace, which sums the
 * filtered base root, the filtered packages folder and the selected component files. Those sums
 * come from dirSizeExcept, whose recursion runs through fullDirSize. Paths that cannot be read
 * lower the sum instead of failing it, so errors arise only from the free-space query and the
 * final comparison.
 */
#include "internal/createcustom/disk_space.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "exitcode/exitcode.hpp"
#include "internal/createcustom/tree.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/logging/logging.hpp"

namespace pendrall::createcustom {

namespace {

constexpr int kDiskSpace = 15;

const std::vector<std::string> kRootEndings = {"qx", "packages", "manifest", "qx_manifest"};
const std::vector<std::string> kComponentEndings = {".rpm",     ".deb",   ".exe",  ".zip",
                                                    ".compsig", ".fwpkg", ".scexe"};
const std::vector<std::string> kToolingScriptEndings = {".txt", ".sh", ".bat", ".qm"};

// The comparison is case-sensitive and a whole name counts as its own ending: "qx" and "oldqx"
// both match "qx". An empty list matches nothing, which is how fullDirSize counts every entry.
bool endsWithAny(const std::string& name, const std::vector<std::string>& endings) {
  for (const std::string& ending : endings) {
    if (name.size() >= ending.size() &&
        name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      return true;
    }
  }
  return false;
}

// Divides by 2^30, so 1610612736 bytes print as "1.50".
std::string gigabytes(double bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", bytes / 1073741824.0);
  return text;
}

}  // namespace

int64_t fullDirSize(const std::string& path) { return dirSizeExcept(path, {}); }

int64_t dirSizeExcept(const std::string& path, const std::vector<std::string>& endings) {
  struct stat info {};
  // lstat looks at the link itself, so a link to a parent folder cannot make the recursion loop.
  if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return 0;
  int64_t size = static_cast<int64_t>(info.st_size);
  if (!S_ISDIR(info.st_mode)) return size;
  auto names = listFolderNames(path);
  // A folder that cannot be listed still counts the size of its own entry.
  if (!names.ok()) return size;
  for (const std::string& name : *names) {
    // The endings filter direct entries alone; fullDirSize starts again with an empty list, so a
    // .zip one folder further down is counted.
    if (!endsWithAny(name, endings)) size += fullDirSize(childPath(path, name));
  }
  return size;
}

int64_t componentFileSize(const std::string& name, const std::string& folder) {
  auto listing = listFolderNames(folder);
  if (!listing.ok()) return 0;
  int64_t size = 0;
  for (const std::string& owned : matchingComponentFiles(*listing, name)) {
    size += fullDirSize(childPath(folder, owned));
  }
  return size;
}

int64_t requiredDiskSpace(const DiskSpaceInputs& inputs, const SelectionInputs& selectionInputs,
                          const Locations& locations, const Selection& selection) {
  std::vector<std::string> rootEndings = kRootEndings;
  if (!inputs.Bootable) rootEndings.insert(rootEndings.end(), kBootNames.begin(), kBootNames.end());
  std::vector<std::string> packageEndings = kComponentEndings;
  if (inputs.SkipOSTREL) {
    packageEndings.insert(packageEndings.end(), kToolingScriptEndings.begin(),
                          kToolingScriptEndings.end());
    packageEndings.insert(packageEndings.end(), kToolingNames.begin(), kToolingNames.end());
  }
  int64_t total = dirSizeExcept(selectionInputs.TRESKLocation, rootEndings);
  // The root sum skips "packages" and "qx", so a package folder inside them is counted once, here,
  // under its own endings. Component files are filtered out because the loop below adds just the
  // selected ones.
  if (locations.base) total += dirSizeExcept(locations.base->PackageDir, packageEndings);
  for (const auto& [location, names] : selection.selectedFiles) {
    const std::string folder = packagesDir(selectionInputs, locations, location);
    for (const std::string& name : names) total += componentFileSize(name, folder);
  }
  return total;
}

common::Status checkDiskSpace(const DiskSpaceInputs& inputs, const SelectionInputs& selectionInputs,
                              const Locations& locations, const Selection& selection) {
  const int64_t required = requiredDiskSpace(inputs, selectionInputs, locations, selection);
  auto free = inputs.freeBytes ? inputs.freeBytes(inputs.OutputLocation)
                               : fsutil::FreeBytes(inputs.OutputLocation);
  if (!free.ok()) {
    return exitcode::New(kDiskSpace, "cannot determine free space at " + inputs.OutputLocation,
                         free.error());
  }
  const int64_t doubled = required * 2;
  logging::BasicInfo("disk space", {{"required_gb", gigabytes(static_cast<double>(doubled))},
                                    {"free_gb", gigabytes(static_cast<double>(*free))}});
  // Equality is enough: an estimate of 3 GiB asks for 6442450944 bytes, and exactly that many free
  // bytes pass.
  if (*free >= static_cast<uint64_t>(doubled)) return common::okStatus();
  return exitcode::New(kDiskSpace, "insufficient disk space: need " + std::to_string(doubled) +
                                       " bytes, have " + std::to_string(*free) + " bytes");
}

}  // namespace pendrall::createcustom

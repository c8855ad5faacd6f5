#include "internal/createcustom/request.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/files.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"
#include "exitcode/exitcode.hpp"

namespace pendrall::createcustom {

namespace {

common::Error errnoError(const std::string& operation, const std::string& path, int code) {
  return common::Error(operation + " " + path + ": " + std::strerror(code));
}

// A member that is a non-empty JSON string; anything else counts as absent.
std::optional<std::string> nonEmptyText(const common::json::View& root, std::string_view key) {
  auto text = root.member(key).string();
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

std::vector<std::string> splitList(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view item = common::text::trimSpace(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

}  // namespace

common::Status ParseInputFile(const std::string& path, Options& options) {
  auto text = common::readWholeFile(path);
  if (!text.ok()) return exitcode::New(4, "cannot read --inputfile", text.error());
  auto document = common::json::Document::parseObject(*text);
  if (!document.ok()) return exitcode::New(4, "--inputfile is not valid JSON", document.error());
  const common::json::View root = document->root();

  const std::vector<std::pair<std::string_view, std::string Options::*>> texts{
      {"tresklocation", &Options::TRESKLocation},
      {"outputlocation", &Options::OutputLocation},
      {"outputfilename", &Options::OutputFilename},
      {"description", &Options::Description},
      {"version", &Options::Version},
      {"bundlename", &Options::BundleName},
      {"name", &Options::Name},
      {"ostrellocation", &Options::OSTRELLocation},
      {"baselinelocation", &Options::BaselineLocation},
      {"addondepotlocation", &Options::AddonDepotLocation},
      {"debugloglocation", &Options::DebugLogLocation}};
  for (const auto& [key, member] : texts) {
    if (auto value = nonEmptyText(root, key)) options.*member = std::move(*value);
  }
  const std::vector<std::pair<std::string_view, bool Options::*>> flags{
      {"bootable", &Options::Bootable},
      {"skipostrel", &Options::SkipOSTREL},
      {"nomanifest", &Options::NoManifest},
      {"isconveniencebundle", &Options::IsConvenienceBundle}};
  for (const auto& [key, member] : flags) {
    const common::json::View value = root.member(key);
    if (value.isNull()) {
      options.*member = false;
    } else if (auto flag = value.boolean()) {
      options.*member = *flag;
    }
  }
  const std::vector<std::pair<std::string_view, std::vector<std::string> Options::*>> lists{
      {"criticality", &Options::Criticality},
      {"category", &Options::Category},
      {"osfilters", &Options::OSFilters},
      {"server", &Options::Server},
      {"generations", &Options::Generations},
      {"enclosure", &Options::Enclosure},
      {"hotfixlocation", &Options::HotfixLocations},
      {"componentlist", &Options::ComponentList}};
  for (const auto& [key, member] : lists) {
    if (auto value = nonEmptyText(root, key)) options.*member = splitList(*value);
  }
  return {};
}

bool isValidBundleName(std::string_view name) {
  if (name.size() <= 3 || name.substr(0, 3) != "bp-") return false;
  for (char c : name.substr(3)) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::string outputExtension(std::string_view filename) {
  for (size_t i = filename.size(); i > 0; --i) {
    char c = filename[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return common::text::asciiLower(filename.substr(i - 1));
  }
  return {};
}

bool isUnsafeLocationPath(std::string_view path) {
  return path.empty() || path.front() != '/' || common::hasParentElement(path);
}

bool dirExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

common::Status validateTRESKLocation(const std::string& path) {
  if (isUnsafeLocationPath(path)) {
    return exitcode::New(10, "--tresklocation must be an absolute path with no '..' segments");
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return exitcode::New(10, "--tresklocation does not exist or is not a directory",
                         errnoError("stat", path, errno));
  }
  if (!S_ISDIR(status.st_mode)) {
    return exitcode::New(10, "--tresklocation does not exist or is not a directory");
  }
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) {
    return exitcode::New(18, "--tresklocation is not readable", errnoError("open", path, errno));
  }
  ::closedir(folder);
  return {};
}

common::Status validateOutputLocation(const std::string& path) {
  if (isUnsafeLocationPath(path)) {
    return exitcode::New(16, "--outputlocation must be an absolute path with no '..' segments");
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return exitcode::New(16, "--outputlocation does not exist", errnoError("stat", path, errno));
  }
  if (!S_ISDIR(status.st_mode)) return exitcode::New(16, "--outputlocation must be a directory");
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) {
    return exitcode::New(18, "--outputlocation is not readable", errnoError("open", path, errno));
  }
  bool empty = true;
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    empty = false;
    break;
  }
  int readError = errno;
  ::closedir(folder);
  if (empty && readError != 0) {
    return exitcode::New(18, "--outputlocation is not readable",
                         errnoError("readdirent", path, readError));
  }
  if (!empty) return exitcode::New(9, "--outputlocation must be empty");
  return {};
}

common::Status validateHotfixLocations(const std::vector<std::string>& paths) {
  int supplements = 0;
  for (const std::string& location : paths) {
    struct stat status {};
    if (::stat(location.c_str(), &status) != 0) {
      return exitcode::New(35, "--hotfixlocation path does not exist: " + location,
                           errnoError("stat", location, errno));
    }
    if (!S_ISDIR(status.st_mode)) {
      return exitcode::New(35, "--hotfixlocation path does not exist: " + location);
    }
    if (!dirExists(location + "/manifest") && !dirExists(location + "/qx_manifest")) ++supplements;
  }
  if (supplements >= 2)
    return exitcode::New(37, "at most one hotfix supplement location is allowed");
  return {};
}

common::Status validateArgs(const Options& options) {
  if (options.TRESKLocation.empty()) return exitcode::New(5, "--tresklocation is required");
  if (options.OutputLocation.empty()) return exitcode::New(5, "--outputlocation is required");
  if (options.OutputFilename.empty()) return exitcode::New(5, "--outputfilename is required");
  std::string extension = outputExtension(options.OutputFilename);
  if (extension != ".iso" && extension != ".zip") {
    return exitcode::New(7, "--outputfilename must end with .iso or .zip");
  }
  if (!options.BundleName.empty() && !isValidBundleName(options.BundleName)) {
    return exitcode::New(36, "--bundlename must match ^bp-[a-zA-Z0-9]+$");
  }
  if (auto status = validateTRESKLocation(options.TRESKLocation); !status.ok()) return status;
  if (auto status = validateOutputLocation(options.OutputLocation); !status.ok()) return status;
  if (!options.HotfixLocations.empty()) return validateHotfixLocations(options.HotfixLocations);
  return {};
}

}  // namespace pendrall::createcustom

#include "internal/createcustom/tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <system_error>

#include "common/files.hpp"
#include "common/text.hpp"
#include "exitcode/exitcode.hpp"
#include "internal/logging/logging.hpp"

namespace pendrall::createcustom {

namespace {

constexpr int kReadFailed = 18;
constexpr size_t kMaxToolingScriptBytes = size_t{1} << 20;
constexpr int kWriteFailed = 19;

std::vector<std::string> joined(std::vector<std::string> head,
                                std::initializer_list<std::string> tail) {
  head.insert(head.end(), tail);
  return head;
}

const std::vector<std::string> kCatalogueNames = {"meta.xml",
                                                  "meta-cn.xml",
                                                  "meta-ja.xml",
                                                  "revision_history.xml",
                                                  "revision_history-cn.xml",
                                                  "revision_history-ja.xml",
                                                  "primary.xml",
                                                  "manifest.json"};
const std::vector<std::string> kToolingPatterns = {R"(\.txt$)", R"(\.sh$)", R"(\.bat$)",
                                                   R"(\.qm$)"};
// The regenerated catalogue files and the older ones a custom catalogue no longer carries.
const std::vector<std::string> kOldCatalogueNames =
    joined(kCatalogueNames, {"bp", "category.xml", "device.xml", "filelists.xml", "index.xml",
                             "os.xml", "other.xml", "system.xml", "type.xml"});

std::string errnoText(int error) { return std::strerror(error); }

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

common::Error readFailure(const std::string& message) {
  return exitcode::New(kReadFailed, message);
}
common::Error writeFailure(const std::string& message) {
  return exitcode::New(kWriteFailed, message);
}

// A fresh name beside `target` for a file that is renamed over it when complete.
std::string temporaryBeside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return concat(
      {target, ".", std::to_string(::getpid()), "-", std::to_string(++counter), ".partial"});
}

// Status of the entry itself, never of what a link points to.
bool entryStatus(const std::string& path, struct stat& info) {
  return ::lstat(path.c_str(), &info) == 0;
}
bool isRealFolder(const std::string& path) {
  struct stat info {};
  return entryStatus(path, info) && S_ISDIR(info.st_mode);
}
bool exists(const std::string& path) {
  struct stat info {};
  return entryStatus(path, info);
}

// Device and inode of a folder, to know the staging tree when a source walk meets it.
struct FolderIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
  bool is(const struct stat& info) const {
    return known && info.st_dev == device && info.st_ino == inode;
  }
};
FolderIdentity identityOf(const std::string& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return {};
  return {info.st_dev, info.st_ino, true};
}

common::Status makeFolder(const std::string& folder) {
  common::Status made = common::createFolders(folder, 0755);
  if (!made.ok()) {
    return writeFailure("cannot create directory " + folder + ": " + made.error().text());
  }
  return common::okStatus();
}

std::string packagesDirOf(const TreeInputs& inputs, const Locations& locations,
                          const std::string& location) {
  SelectionInputs selectionInputs;
  selectionInputs.TRESKLocation = inputs.TRESKLocation;
  return packagesDir(selectionInputs, locations, location);
}

// Copies the files of `listing` that belong to `name` from `sourceFolder`.
common::Status copyOwnedFiles(const std::string& sourceFolder,
                              const std::vector<std::string>& listing,
                              const std::string& destinationFolder, const std::string& name) {
  for (const std::string& owned : matchingComponentFiles(listing, name)) {
    common::Status copied = linkOrCopyFile(childPath(sourceFolder, owned), destinationFolder);
    if (!copied.ok()) return copied;
  }
  return common::okStatus();
}

// Walks `source` below `destination`; folders first, entries in name order, links left out.
common::Status walkCopy(const std::string& source, const std::string& destination,
                        const std::string& root, const FolderIdentity& target) {
  auto names = listFolderNames(source);
  if (!names.ok()) {
    return readFailure(concat({"walk ", root, ": open ", source, ": ", names.error().text()}));
  }
  for (const std::string& name : *names) {
    const std::string from = childPath(source, name);
    struct stat info {};
    if (!entryStatus(from, info)) {
      return readFailure(concat({"walk ", root, ": lstat ", from, ": ", errnoText(errno)}));
    }
    if (S_ISLNK(info.st_mode)) {
      logging::BasicInfo("link not followed, skipping", {{"path", from}});
      continue;
    }
    // A destination inside the source would otherwise be copied into itself without end.
    if (target.is(info)) continue;
    if (S_ISDIR(info.st_mode)) {
      const std::string to = childPath(destination, name);
      common::Status made = common::createFolders(to, 0755);
      if (!made.ok()) return made;
      common::Status copied = walkCopy(from, to, root, target);
      if (!copied.ok()) return copied;
      continue;
    }
    common::Status copied = copyFile(from, destination);
    if (!copied.ok()) return copied;
  }
  return common::okStatus();
}

// Decimal integer with an optional sign that fits 64 bits.
std::optional<int64_t> decimalInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::pair<std::string, std::string> manifestAndPackagesDirs(const TreeInputs& inputs,
                                                            const tresk::TRESK& base) {
  if (base.Layout != tresk::kStandardLayout) {
    return {childPath(inputs.OutputLocation, "qx_manifest"),
            childPath(inputs.OutputLocation, "qx/swpackages")};
  }
  return {childPath(inputs.OutputLocation, "manifest"),
          childPath(inputs.OutputLocation, "packages")};
}

common::Result<CompiledPatterns> compileRegexes(const std::vector<std::string>& patterns) {
  CompiledPatterns compiled;
  RE2::Options options;
  options.set_log_errors(false);
  for (const std::string& pattern : patterns) {
    auto regex = std::make_unique<RE2>("(?i)" + pattern, options);
    if (!regex->ok()) {
      return common::Error::wrap("invalid skip regex " + common::text::quote(pattern),
                                 common::Error(regex->error()));
    }
    compiled.push_back(std::move(regex));
  }
  return compiled;
}

bool matchesSkipList(std::string_view name, const CompiledPatterns& patterns,
                     const std::vector<std::string>& names) {
  if (std::find(names.begin(), names.end(), name) != names.end()) return true;
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::unique_ptr<RE2>& regex) {
    return RE2::PartialMatch(name, *regex);
  });
}

common::Status checkReadPermission(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return readFailure("cannot access " + path + ": " + errnoText(errno));
  }
  return common::okStatus();
}

namespace {

// The shared walk of the two skip-rule copies; `matching` picks which side is copied.
common::Result<int> copyUnderRule(const std::string& source, const std::string& destination,
                                  const std::vector<std::string>& patterns,
                                  const std::vector<std::string>& names, bool matching) {
  common::Status readable = checkReadPermission(source);
  if (!readable.ok()) return readable.error();
  common::Status made = makeFolder(destination);
  if (!made.ok()) return made.error();
  auto entries = listFolderNames(source);
  if (!entries.ok()) {
    return readFailure("cannot read directory " + source + ": " + entries.error().text());
  }
  auto compiled = compileRegexes(patterns);
  if (!compiled.ok()) return compiled.error();
  const FolderIdentity target = identityOf(destination);
  int count = 0;
  for (const std::string& entry : *entries) {
    struct stat info {};
    if (entryStatus(childPath(source, entry), info) && target.is(info)) continue;
    const bool matches = matchesSkipList(entry, *compiled, names);
    if (!matching) {
      if (matches) {
        logging::BasicInfo("skipping", {{"item", entry}});
        continue;
      }
      logging::BasicInfo("copying", {{"item", entry}});
    } else {
      if (!matches) continue;
      logging::BasicInfo("copying OSTREL file", {{"item", entry}});
    }
    common::Status copied = copyItem(source, destination, entry);
    if (!copied.ok()) return copied.error();
    ++count;
  }
  return count;
}

}  // namespace

common::Status copyFilesAndFolders(const std::string& source, const std::string& destination,
                                   const std::vector<std::string>& patterns,
                                   const std::vector<std::string>& names) {
  auto copied = copyUnderRule(source, destination, patterns, names, false);
  if (!copied.ok()) return copied.error();
  return common::okStatus();
}

common::Result<int> copyOnlyMatchingFiles(const std::string& source, const std::string& destination,
                                          const std::vector<std::string>& patterns,
                                          const std::vector<std::string>& names) {
  return copyUnderRule(source, destination, patterns, names, true);
}

common::Status copyItem(const std::string& sourceFolder, const std::string& destinationFolder,
                        const std::string& name) {
  if (!isPlainEntryName(name)) {
    logging::BasicInfo("item not present, skipping", {{"path", childPath(sourceFolder, name)}});
    return common::okStatus();
  }
  const std::string path = childPath(sourceFolder, name);
  struct stat info {};
  if (!entryStatus(path, info)) {
    if (errno == ENOENT) {
      logging::BasicInfo("item not present, skipping", {{"path", path}});
      return common::okStatus();
    }
    return readFailure("stat " + path + ": " + errnoText(errno));
  }
  if (S_ISLNK(info.st_mode)) {
    logging::BasicInfo("link not followed, skipping", {{"path", path}});
    return common::okStatus();
  }
  if (S_ISDIR(info.st_mode)) return copyDir(path, childPath(destinationFolder, name));
  return copyFile(path, destinationFolder);
}

common::Status copyDir(const std::string& source, const std::string& destination) {
  struct stat info {};
  if (!entryStatus(source, info)) {
    return readFailure(concat({"walk ", source, ": lstat ", source, ": ", errnoText(errno)}));
  }
  if (S_ISLNK(info.st_mode)) {
    logging::BasicInfo("link not followed, skipping", {{"path", source}});
    return common::okStatus();
  }
  if (!S_ISDIR(info.st_mode)) return copyFile(source, destination);
  common::Status made = common::createFolders(destination, 0755);
  if (!made.ok()) return made;
  return walkCopy(source, destination, source, identityOf(destination));
}

common::Status copyFile(const std::string& source, const std::string& destinationFolder) {
  // O_NOFOLLOW: a link is never read through, here or at the destination.
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is left out below.
  const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    if (errno == ENOENT) {
      logging::BasicInfo("file not present, skipping", {{"path", source}});
      return common::okStatus();
    }
    if (errno == ELOOP) {
      logging::BasicInfo("link not followed, skipping", {{"path", source}});
      return common::okStatus();
    }
    return readFailure("open " + source + ": " + errnoText(errno));
  }
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    logging::BasicInfo("not a regular file, skipping", {{"path", source}});
    return common::okStatus();
  }
  const std::string target =
      childPath(destinationFolder, std::filesystem::path(source).filename().string());
  // Written beside the target and renamed over it: a staged file may be a link to the base
  // bundle's file, which must be replaced, never written through; and a failed copy leaves no
  // partial file under the target's name.
  const std::string partial = temporaryBeside(target);
  const int out = ::open(partial.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return writeFailure("create " + target + ": " + errnoText(error));
  }
  common::Status result = common::okStatus();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result = writeFailure(concat({"write ", target, ": read ", source, ": ", errnoText(errno)}));
      break;
    }
    if (got == 0) break;
    ssize_t written = 0;
    while (written < got) {
      const ssize_t put = ::write(out, buffer + written, static_cast<size_t>(got - written));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) break;
      written += put;
    }
    if (written < got) {
      result = writeFailure("write " + target + ": " + errnoText(errno));
      break;
    }
  }
  ::close(in);
  if (::close(out) != 0 && result.ok()) {
    result = writeFailure("write " + target + ": " + errnoText(errno));
  }
  if (result.ok() && ::rename(partial.c_str(), target.c_str()) != 0) {
    result = writeFailure("create " + target + ": " + errnoText(errno));
  }
  if (!result.ok()) ::unlink(partial.c_str());
  return result;
}

common::Status linkOrCopyFile(const std::string& source, const std::string& destinationFolder) {
  // Anything out of the ordinary (missing, a link, not a regular file) is copyFile's to report.
  const int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return copyFile(source, destinationFolder);
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    return copyFile(source, destinationFolder);
  }
  const std::string target =
      childPath(destinationFolder, std::filesystem::path(source).filename().string());
  const std::string partial = temporaryBeside(target);
  // Through the open descriptor, so the file linked is the one checked above.
  const std::string opened = "/proc/self/fd/" + std::to_string(in);
  const int linked =
      ::linkat(AT_FDCWD, opened.c_str(), AT_FDCWD, partial.c_str(), AT_SYMLINK_FOLLOW);
  ::close(in);
  // Across file systems, or where links are refused, the bytes are copied.
  if (linked != 0) return copyFile(source, destinationFolder);
  const bool renamed = ::rename(partial.c_str(), target.c_str()) == 0;
  const int error = errno;
  // A rename onto another link of the same file succeeds without removing the temporary name.
  ::unlink(partial.c_str());
  if (!renamed) return writeFailure("create " + target + ": " + errnoText(error));
  return common::okStatus();
}

common::Status copyComponent(const std::string& sourceFolder, const std::string& destinationFolder,
                             const std::string& name) {
  auto listing = listFolderNames(sourceFolder);
  if (!listing.ok()) {
    return readFailure("cannot read dir " + sourceFolder + ": " + listing.error().text());
  }
  return copyOwnedFiles(sourceFolder, *listing, destinationFolder, name);
}

common::Status copyBaseTRESKStructure(const TreeInputs& inputs, const Locations& locations) {
  const tresk::TRESK& base = *locations.base;
  logging::BasicInfo("copying TRESK root structure",
                     {{"source", inputs.TRESKLocation}, {"destination", inputs.OutputLocation}});
  std::vector<std::string> names =
      base.Layout != tresk::kStandardLayout
          ? std::vector<std::string>{"qx", "qx_manifest", "contents.html"}
          : std::vector<std::string>{"packages", "manifest", "contents.html"};
  std::vector<std::string> patterns = {R"(\.iso$)"};
  if (!inputs.Bootable && !base.NonBootable) {
    names.insert(names.end(), kBootNames.begin(), kBootNames.end());
  }
  if (inputs.SkipOSTREL) patterns.insert(patterns.end(), {R"(\.bat$)", R"(\.sh$)"});
  common::Status copied =
      copyFilesAndFolders(inputs.TRESKLocation, inputs.OutputLocation, patterns, names);
  if (!copied.ok() || base.Layout == tresk::kStandardLayout) return copied;
  const std::string source = childPath(inputs.TRESKLocation, "qx");
  const std::string destination = childPath(inputs.OutputLocation, "qx");
  logging::BasicInfo("copying legacy qx/ structure",
                     {{"source", source}, {"destination", destination}});
  return copyFilesAndFolders(source, destination, {}, {"swpackages"});
}

common::Status copyManifestFolder(const TreeInputs& inputs, const Locations& locations) {
  const tresk::TRESK& base = *locations.base;
  const std::string destination = manifestAndPackagesDirs(inputs, base).first;
  logging::BasicInfo("copying manifest folder",
                     {{"source", base.CatalogDir}, {"destination", destination}});
  std::vector<std::string> names = kCatalogueNames;
  if (inputs.NoManifest && exists(childPath(base.CatalogDir, "metadata.json"))) {
    names.push_back("metadata.json");
  }
  return copyFilesAndFolders(base.CatalogDir, destination, {R"(^bp.*\.xml$)"}, names);
}

common::Status copyPackagesSkeleton(const TreeInputs& inputs, const Locations& locations) {
  const tresk::TRESK& base = *locations.base;
  const std::string destination = manifestAndPackagesDirs(inputs, base).second;
  logging::BasicInfo("copying packages skeleton",
                     {{"source", base.PackageDir}, {"destination", destination}});
  std::vector<std::string> names = {"db"};
  names.insert(names.end(), kToolingNames.begin(), kToolingNames.end());
  std::vector<std::string> patterns = {R"(\.rpm$)",   R"(\.deb$)",      R"(\.exe$)",
                                       R"(\.zip$)",   R"(\.compsig$)",  R"(\.fwpkg$)",
                                       R"(\.scexe$)", R"(^bp.*\.xml$)", R"(manifest\.json)"};
  patterns.insert(patterns.end(), kToolingPatterns.begin(), kToolingPatterns.end());
  common::Status copied = copyFilesAndFolders(base.PackageDir, destination, patterns, names);
  if (!copied.ok() || inputs.SkipOSTREL) return copied;
  const std::string db = childPath(destination, "db");
  if (::mkdir(db.c_str(), 0755) != 0 && !(errno == EEXIST && isRealFolder(db))) {
    return writeFailure("cannot create db directory " + db + ": " + errnoText(errno));
  }
  return common::okStatus();
}

common::Status copyComponents(const TreeInputs& inputs, const Locations& locations,
                              const Selection& selection) {
  const tresk::TRESK& base = *locations.base;
  common::Status readable = checkReadPermission(base.PackageDir);
  if (!readable.ok()) return readable;
  const std::string destination = manifestAndPackagesDirs(inputs, base).second;
  logging::BasicInfo("copying selected components");
  for (const auto& [location, names] : selection.selectedFiles) {
    const std::string folder = packagesDirOf(inputs, locations, location);
    for (const std::string& name : names) {
      struct stat info {};
      if (!isPlainEntryName(name) || !entryStatus(childPath(folder, name), info)) {
        logging::BasicInfo("component not found, skipping", {{"name", name}, {"dir", folder}});
        continue;
      }
      common::Status copied = copyComponent(folder, destination, name);
      if (!copied.ok()) return copied;
      logging::BasicInfo("copied component", {{"name", name}});
    }
  }
  logging::BasicInfo("finished copying components");
  return common::okStatus();
}

std::vector<std::string> parsePrerequisiteMetaXML(std::string_view content) {
  static constexpr std::string_view kOpen = "<filename>";
  static constexpr std::string_view kClose = "</filename>";
  std::vector<std::string> names;
  std::set<std::string> seen;
  size_t at = 0;
  for (;;) {
    const size_t open = content.find(kOpen, at);
    if (open == std::string_view::npos) break;
    const size_t start = open + kOpen.size();
    const size_t close = content.find(kClose, start);
    if (close == std::string_view::npos) break;
    std::string name(common::text::trimSpace(content.substr(start, close - start)));
    at = close + kClose.size();
    if (!name.empty() && seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

common::Status copyOSTRELPrerequisites(const TreeInputs& inputs, const Locations& locations) {
  const tresk::TRESK& base = *locations.base;
  if (base.Layout != tresk::kStandardLayout) return common::okStatus();
  const std::string listFile = childPath(inputs.TRESKLocation, "manifest/prerequisite_meta.xml");
  struct stat info {};
  if (!entryStatus(listFile, info) && errno == ENOENT) return common::okStatus();
  if (exists(childPath(inputs.TRESKLocation, "prerequisite"))) return common::okStatus();
  auto content = S_ISLNK(info.st_mode) ? common::Result<std::string>(common::Error("is a link"))
                                       : common::readWholeFile(listFile);
  if (!content.ok()) {
    logging::BasicInfo("cannot read prerequisite_meta.xml, skipping OSTREL prerequisite copy",
                       {{"err", content.error()}});
    return common::okStatus();
  }
  const std::vector<std::string> names = parsePrerequisiteMetaXML(*content);
  if (names.empty()) return common::okStatus();
  auto listing = listFolderNames(base.PackageDir);
  if (!listing.ok()) {
    logging::BasicInfo("cannot read source packages dir, skipping OSTREL prerequisite copy",
                       {{"dir", base.PackageDir}, {"err", listing.error()}});
    return common::okStatus();
  }
  const std::string destination = childPath(inputs.OutputLocation, "packages");
  int count = 0;
  for (const std::string& name : names) {
    // The list comes from the bundle: a name that is not a plain file name could reach outside
    // the packages folder.
    if (!isPlainEntryName(name) || !exists(childPath(base.PackageDir, name))) {
      logging::BasicInfo("prerequisite file not found in source packages, skipping",
                         {{"name", name}});
      continue;
    }
    common::Status copied = copyOwnedFiles(base.PackageDir, *listing, destination, name);
    if (!copied.ok()) return copied.error().wrap("copy OSTREL prerequisite " + name);
    ++count;
  }
  if (count > 0) logging::BasicInfo("copied OSTREL prerequisite files", {{"count", count}});
  return common::okStatus();
}

bool hasOSTRELTooling(const std::string& folder) {
  for (const char* name : {"ostrel", "ostrel.bat", "qxostrel"}) {
    struct stat info {};
    if (entryStatus(childPath(folder, name), info) && S_ISREG(info.st_mode)) return true;
  }
  const std::string tools = childPath(folder, "ostrel");
  if (!isRealFolder(tools)) return false;
  auto entries = listFolderNames(tools);
  return entries.ok() && !entries->empty();
}

common::Result<std::string> ostrelVersionFromDir(const std::string& folder) {
  const std::string script = childPath(folder, "ostrel.bat");
  // Not followed when a link, and a FIFO or device is not waited on.
  const int fd = ::open(script.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::string();
  }
  // The version line sits near the top of the file; a huge file is read only that far.
  std::string text(std::min<size_t>(static_cast<size_t>(info.st_size), kMaxToolingScriptBytes),
                   '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  static const RE2 pattern(R"((?i)ostrel (\d+\.\d+\.\d+))");
  std::string version;
  if (!RE2::PartialMatch(text, pattern, &version)) return std::string();
  return version;
}

std::vector<int64_t> normalizeOSTRELVersion(const std::string& version) {
  std::vector<int64_t> parts;
  if (version.empty()) return parts;
  size_t start = 0;
  for (;;) {
    const size_t end = version.find_first_of(".-", start);
    const std::string_view part =
        std::string_view(version).substr(start, end == std::string::npos ? end : end - start);
    if (auto number = decimalInteger(part)) parts.push_back(*number);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  while (!parts.empty() && parts.back() == 0) parts.pop_back();
  return parts;
}

int compareOSTRELVersions(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  const std::vector<int64_t> left = normalizeOSTRELVersion(a);
  const std::vector<int64_t> right = normalizeOSTRELVersion(b);
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const int64_t x = i < left.size() ? left[i] : 0;
    const int64_t y = i < right.size() ? right[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

common::Status copyOSTREL(const TreeInputs& inputs, const Locations& locations) {
  if (inputs.SkipOSTREL) return common::okStatus();
  const tresk::TRESK& base = *locations.base;
  const OSTRELVersionQuery versionOf =
      inputs.ostrelVersion
          ? inputs.ostrelVersion
          : OSTRELVersionQuery(ostrelVersionFromDir);
  std::string source = base.PackageDir;
  const auto readBase = versionOf(source);
  if (!readBase.ok()) return readBase.error();
  const std::string& baseVersion = *readBase;
  logging::BasicInfo("TRESK OSTREL version", {{"version", baseVersion}, {"location", source}});
  if (!inputs.OSTRELLocation.empty()) {
    const auto readExplicit = versionOf(inputs.OSTRELLocation);
    if (!readExplicit.ok()) return readExplicit.error();
    const std::string& explicitVersion = *readExplicit;
    logging::BasicInfo("explicit OSTREL location version",
                       {{"version", explicitVersion}, {"location", inputs.OSTRELLocation}});
    if (compareOSTRELVersions(explicitVersion, baseVersion) == 1) source = inputs.OSTRELLocation;
  }
  logging::BasicInfo("copying OSTREL from", {{"source", source}});
  const std::string destination = manifestAndPackagesDirs(inputs, base).second;
  auto copied = copyOnlyMatchingFiles(source, destination, kToolingPatterns, kToolingNames);
  if (!copied.ok()) return copied.error();
  if (!hasOSTRELTooling(destination)) {
    logging::For("createcustom")
        .warn("no OSTREL files found to copy; resulting Custom TRESK will have no OSTREL tooling",
              {{"source", source}});
  }
  return common::okStatus();
}

common::Status copyVMWFromHFB(const TreeInputs& inputs, const Locations& locations) {
  for (const std::string& location : locations.hfbLocations) {
    const std::string source = childPath(location, "manifest/vmw");
    if (!isRealFolder(source)) continue;
    const std::string destination =
        childPath(manifestAndPackagesDirs(inputs, *locations.base).first, "vmw");
    std::error_code error;
    std::filesystem::remove_all(destination, error);
    if (error) return writeFailure("cannot remove " + destination + ": " + error.message());
    logging::BasicInfo("copying vmw folder from HFB",
                       {{"source", source}, {"destination", destination}});
    return copyDir(source, destination);
  }
  return common::okStatus();
}

common::Status copyOSTRELAndVMW(const TreeInputs& inputs, const Locations& locations) {
  common::Status copied = copyOSTREL(inputs, locations);
  if (!copied.ok()) return copied;
  return copyVMWFromHFB(inputs, locations);
}

void relocateMasterDependencyToPackages(const TreeInputs& inputs, const Locations& locations) {
  const auto [catalogue, packages] = manifestAndPackagesDirs(inputs, *locations.base);
  const std::string from = childPath(catalogue, "masterdependency.xml");
  if (!exists(from)) return;
  const std::string to = childPath(packages, "masterdependency.xml");
  if (!exists(to)) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      logging::BasicInfo(
          "could not relocate masterdependency.xml to packages/, leaving it in manifest/",
          {{"path", from}, {"err", errnoText(errno)}});
    }
    return;
  }
  if (::unlink(from.c_str()) != 0) {
    logging::BasicInfo("could not remove redundant manifest masterdependency.xml",
                       {{"path", from}, {"err", errnoText(errno)}});
  }
}

void removeOldManifestFiles(const TreeInputs& inputs, const Locations& locations) {
  const std::string catalogue = manifestAndPackagesDirs(inputs, *locations.base).first;
  auto entries = listFolderNames(catalogue);
  if (!entries.ok()) return;
  for (const std::string& entry : *entries) {
    if (entry == "metadata.json" || isRealFolder(childPath(catalogue, entry))) continue;
    const bool old =
        std::any_of(kOldCatalogueNames.begin(), kOldCatalogueNames.end(),
                    [&](const std::string& text) { return entry.find(text) != std::string::npos; });
    if (old) ::unlink(childPath(catalogue, entry).c_str());
  }
}

}  // namespace pendrall::createcustom

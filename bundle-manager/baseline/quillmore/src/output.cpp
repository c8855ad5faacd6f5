/*
 * Finishes a JSON document in memory, reports on it and saves it. The normalisers and the digest
 * filling change the document in place, so they must run before writeJSON for their results to
 * reach the disk. The counters, the missing-digest list and the log functions only read, and
 * describe the document as it stands when they are called; digest counts mean little before the
 * filling. fillCatalogueSHA256Sums chains reading, filling and writing for a file already on disk.
 * The functions share no state beyond the document passed to them.
 */
#include "output.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "document_walk.hpp"
#include "package_hasher.hpp"
#include "text_util.hpp"
#include "xml_reader.hpp"

namespace quillmore {

namespace {

// Walks depth first and offers object members, not array elements, to the visitor. A true result
// means the member is dealt with and is not descended into. The visitor may replace the member's
// value but must not add or remove members of the object being iterated, as that could invalidate
// the loop.
template <class Visit> void forEachMember(JsonValue& value, Visit&& visit) {
  if (value.isArray()) {
    for (auto& item : value.items()) forEachMember(item, visit);
  } else if (value.isObject()) {
    for (auto& [key, member] : value.members()) {
      if (!visit(key, member)) forEachMember(member, visit);
    }
  }
}

}  // namespace

// Turns "RevisionHistory": [] into "RevisionHistory": {} at any depth. A filled array, a null or
// an existing object is kept, so a second run changes nothing.
void normalizeEmptyRevisionHistory(JsonValue& document) {
  forEachMember(document, [](const std::string& key, JsonValue& value) {
    if (key == "RevisionHistory" && value.isArray() && value.size() == 0) {
      value = JsonValue::object();
      return true;
    }
    return false;
  });
}

// An empty object gains both keys with empty text, while one that already holds a single key is
// left as it is, without the other being added.
void normalizeEmptyInstallCaps(JsonValue& document) {
  forEachMember(document, [](const std::string& key, JsonValue& value) {
    if (key == "InstallCaps" && value.isObject() && value.size() == 0) {
      value.set("NeedUserAction", "");
      value.set("Silent", "");
      return true;
    }
    return false;
  });
}

std::string computePackageFileSHA256(const std::string& packagesFolder, const std::string& name) {
  std::string path = packageFilePath(packagesFolder, name);
  return path.empty() ? std::string() : sha256OfFile(path);
}

void populateComponentSHA256Sums(JsonValue& document, const std::string& packagesFolder,
                                 const KnownDigests* known) {
  // Gather every file first, so the hashing runs in parallel and each file is read once.
  std::vector<std::string> paths;
  // This pass only collects; the same walk is repeated below to store the results. Paths may be
  // empty or repeated here, since the results are looked up by path and not by position.
  forEachList(document, "Components", [&](const JsonValue& components) {
    forEachFile(components, [&](const JsonValue&, const JsonValue& file) {
      if (file.isObject())
        paths.push_back(packageFilePath(packagesFolder, stringOf(file.find("Name"))));
    });
  });
  auto sums = sha256OfFiles(paths, 0, known);
  forEachList(document, "Components", [&](JsonValue& components) {
    forEachFile(components, [&](JsonValue&, JsonValue& file) {
      if (!file.isObject()) return;
      // The path must be built exactly as in the first pass, because it is the key into the
      // digests.
      std::string path = packageFilePath(packagesFolder, stringOf(file.find("Name")));
      auto it = path.empty() ? sums.end() : sums.find(path);
      // Without a digest the member is not touched, so a file that could not be hashed keeps any
      // SHA256Sum it already had.
      if (it != sums.end() && !it->second.empty()) file.set("SHA256Sum", it->second);
    });
  });
}

// A read or parse error returns before anything is written, leaving the file as it was. Otherwise
// the file is rewritten even when no digest was added.
common::Status fillCatalogueSHA256Sums(const std::string& path, const std::string& packagesFolder,
                                       const KnownDigests* known) {
  auto text = readFileText(path);
  if (!text) return text.error();
  auto document = parseJson(*text);
  if (!document) return document.error();
  populateComponentSHA256Sums(*document, packagesFolder, known);
  return writeJSON(path, *document);
}

long long countComponentPackageFiles(const JsonValue& document) {
  long long count = 0;
  forEachList(document, "Components", [&](const JsonValue& components) {
    forEachFile(components, [&](const JsonValue&, const JsonValue&) { ++count; });
  });
  return count;
}

long long countComponentSHA256Sums(const JsonValue& document) {
  long long count = 0;
  forEachList(document, "Components", [&](const JsonValue& components) {
    forEachFile(components, [&](const JsonValue&, const JsonValue& file) {
      if (!isBlank(stringOf(file.find("SHA256Sum")))) ++count;
    });
  });
  return count;
}

// Looks only at the top-level Components array and returns one label per file object whose digest
// is blank. An empty result can therefore also mean that there was no such array.
std::vector<std::string> collectComponentSHA256FileStatus(const JsonValue& document) {
  std::vector<std::string> missing;
  const JsonValue* components = document.find("Components");
  if (components == nullptr || !components->isArray()) return missing;
  forEachFile(*components, [&](const JsonValue& component, const JsonValue& file) {
    if (!file.isObject()) return;
    std::string productId = stringOf(component.find("ProductId"));
    std::string name = trim(stringOf(file.find("Name")));
    // ProductId "P1" and Name "a.zip" give "P1 :: a.zip"; a blank ProductId gives just "a.zip". An
    // entry with neither is skipped below, as there is nothing to call it by.
    std::string description = trim(productId).empty() ? name : productId + " :: " + name;
    if (isBlank(description)) return;
    if (trim(stringOf(file.find("SHA256Sum"))).empty()) missing.push_back(std::move(description));
  });
  return missing;
}

common::Status writeJSON(const std::string& path, const JsonValue& document) {
  std::string text = toJsonText(document);
  std::size_t slash = path.find_last_of('/');
  // "/a/b.json" splits into "/a" and "b.json", "/b.json" into "/" and "b.json", and a bare
  // "b.json" gets ".". The temporary file needs this folder because rename cannot cross file
  // systems.
  std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  // The mask can be read only by setting it, hence the second call that puts it back.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 a new file gets 0644. An existing regular file passes on its own permission
  // bits instead, so rewriting does not change who can read it.
  mode_t mode = 0666 & ~mask;
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
    mode = existing.st_mode & 07777;

  std::string temporary;
  int fd = -1;
  std::random_device random;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = folder + "/." + base + ".tmp-" + std::to_string(random());
    // O_EXCL refuses a name already in use, and the loop then draws another; any other error ends
    // the attempt at once. Mode 0600 keeps the unfinished content private until fchmod.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST)
      return common::Error("open " + temporary + ": " + systemReason(errno));
  }
  if (fd < 0) return common::Error("open " + temporary + ": " + systemReason(EEXIST));

  // The error number comes in as an argument because close and unlink may overwrite errno before
  // the message is built.
  auto fail = [&](const std::string& what, int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return common::Error(what + " " + temporary + ": " + systemReason(error));
  };
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    // write may accept fewer bytes than asked, so the next round continues from this offset.
    written += static_cast<std::size_t>(n);
  }
  // Unlike the mode given to open, this one is not filtered by the umask, so the bits arrive
  // exactly as computed.
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  // The data must be on disk before the rename; otherwise a crash could leave the target name on
  // an incomplete file.
  if (::fsync(fd) != 0) return fail("sync", errno);
  // close can still report a write error. The fail helper is not used here because it would close
  // the descriptor a second time.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return common::Error("close " + temporary + ": " + systemReason(error));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return common::Error("rename " + temporary + " " + path + ": " + systemReason(error));
  }
  // Make the rename itself durable; a failure here leaves a complete file either way.
  int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return {};
}

void logOutputComponentSummary(Logger& log, const JsonValue& document) {
  const JsonValue* components = document.find("Components");
  if (components == nullptr || !components->isArray()) {
    log.info("Component parsing summary: Components array not found");
    return;
  }
  log.info("Component parsing summary: total components=" + std::to_string(components->size()));
}

// Tallies versions of type Software that are updatable by RuntimeAgent, have no PackageFormat and
// contain an identifiable file. Nothing is logged when there are none.
void logGUIDRuleComponents(Logger& log, const JsonValue& document) {
  const JsonValue* components = document.find("Components");
  if (components == nullptr || !components->isArray()) return;
  long long count = 0;
  for (const auto& component : components->items()) {
    const JsonValue* versions = component.find("Versions");
    if (versions == nullptr || !versions->isArray()) continue;
    for (const auto& version : versions->items()) {
      if (!version.isObject() || stringOf(version.find("Type")) != "Software") continue;
      const JsonValue* updatableBy = version.find("UpdatableBy");
      bool runtimeAgent = false;
      if (updatableBy != nullptr && updatableBy->isArray()) {
        for (const auto& item : updatableBy->items())
          runtimeAgent |= item.isString() && item.text() == "RuntimeAgent";
      }
      if (!runtimeAgent) continue;
      const JsonValue* format = version.find("PackageFormat");
      // Absent and null both count as no format; an empty string counts as a format and rules the
      // version out.
      if (format != nullptr && !format->isNull()) continue;
      const JsonValue* package = version.find("Package");
      const JsonValue* files = package != nullptr ? package->find("Files") : nullptr;
      bool identified = false;
      if (files != nullptr && files->isArray()) {
        for (const auto& file : files->items()) {
          if (!file.isObject()) continue;
          const JsonValue* guids = file.find("TargetGUIDs");
          // The size test must precede front(), which is undefined on an empty array. Only the
          // first GUID is considered, so ["", "x"] does not identify a file by itself.
          bool firstGuid = guids != nullptr && guids->isArray() && guids->size() > 0 &&
                           !stringOf(&guids->items().front()).empty();
          if (!stringOf(file.find("Name")).empty() || firstGuid) identified = true;
        }
      }
      // Added once per version, however many of its files qualify.
      if (identified) ++count;
    }
  }
  if (count > 0)
    log.info("GUID-rule components applied: " + std::to_string(count) + " component(s)");
}

}  // namespace quillmore

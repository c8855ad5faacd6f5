// Copying an inspected bundle tree into the depot. The copy is assembled in a private staging
// folder next to the bundle's folder and renamed into place only when complete, so a crash or a
// failure never leaves a half-copied bundle. Component files with a catalogue digest are hashed
// while they are copied (one read, source opened without following links) and a mismatch fails
// the copy, so a file swapped after the check cannot reach the depot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <thread>

#include "baseline/bundle.hpp"
#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "output.hpp"

namespace baseline {
namespace fs = std::filesystem;

namespace {

common::Error sysError(int err) { return common::Error(std::strerror(err)); }

// Closes the descriptor on every return path. It must have one owner: a copy would close the same
// number twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One shared object, so copyVerified can recognise a missing source with is() even after the
// message has been replaced and wrapped.
const common::Error& missingSource() {
  static const common::Error e = common::Error::sentinel("source does not exist");
  return e;
}

// Copies source to target with the source's permission bits; when `digest` is given the content is
// hashed on the way and the lower-case hex digest stored there; `handed` takes the signature
// check's digests of the same bytes.
common::Status copyFile(const std::string& source, const std::string& target,
                        std::string* digest = nullptr, const VerifiedCopy* handed = nullptr,
                        struct stat* seen = nullptr) {
  // Not following a link, and not waiting on a FIFO: the type is checked once it is open.
  Fd in{::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) {
    // Saved at once, because building the messages below may change errno.
    int err = errno;
    common::Error cause =
        err == ENOENT ? missingSource().withMessage(std::strerror(err)) : sysError(err);
    return common::Error::wrap(fmt::format("open source {}", source), cause);
  }
  // Asks the open descriptor, not the path, so type, mode and size belong to the file being read
  // even if its name is given to another file meanwhile.
  struct stat st {};
  if (::fstat(in.fd, &st) != 0)
    return common::Error::wrap(fmt::format("stat source {}", source), sysError(errno));
  // Turns away folders, FIFOs and devices before the target is created.
  if (!S_ISREG(st.st_mode)) {
    return common::Error::wrap(fmt::format("open source {}", source),
                               common::Error("not a regular file"));
  }
  if (seen != nullptr) *seen = st;
  // begin takes the file's size, so it has to come after fstat, and before the first update. The
  // stem drops the last extension: "cp1.zip" is passed as "cp1".
  if (handed != nullptr) {
    handed->digests->begin(*handed->verifier, fs::path(source).parent_path(),
                           fs::path(handed->name).stem().string(),
                           static_cast<uint64_t>(st.st_size));
  }
  // The umask cuts the mode given to open, so fchmod sets it again: 0775 under umask 022 would
  // otherwise end up as 0755. An existing target would also keep its old mode without it.
  const mode_t mode = st.st_mode & 07777;
  Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode)};
  if (out.fd < 0)
    return common::Error::wrap(fmt::format("create destination {}", target), sysError(errno));
  ::fchmod(out.fd, mode);
  // Null means no digest was asked for; the read loop and the final step both test it.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(nullptr, EVP_MD_CTX_free);
  if (digest != nullptr) {
    md.reset(EVP_MD_CTX_new());
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  }
  // One 1 MiB buffer for each thread, kept between files, so parallel workers do not share it and
  // small files do not pay for an allocation.
  static thread_local std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::Error::wrap("copy data", sysError(errno));
    }
    if (n == 0) break;
    // Hashes the very buffer written below, so the digest describes the bytes sent to the target
    // and not a second read of the source.
    if (md) EVP_DigestUpdate(md.get(), buffer.data(), static_cast<size_t>(n));
    if (handed != nullptr) {
      handed->digests->update(std::span<const std::uint8_t>(
          reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<size_t>(n)));
    }
    const char* p = buffer.data();
    // write may take less than it was offered: if it accepts 1000000 of 1048576 bytes, the loop
    // goes on with the remaining 48576.
    for (ssize_t left = n; left > 0;) {
      ssize_t w = ::write(out.fd, p, static_cast<size_t>(left));
      if (w < 0) {
        if (errno == EINTR) continue;
        return common::Error::wrap("copy data", sysError(errno));
      }
      p += w;
      left -= w;
    }
  }
  // Released from the guard first, so the descriptor is not closed twice. The result of close is
  // checked because some file systems report a failed write only then.
  int fd = out.fd;
  out.fd = -1;
  if (::close(fd) != 0) return sysError(errno);
  if (md) {
    // SHA-256 fills exactly these 32 bytes, giving 64 hex digits. The caller's string is set only
    // here, so a failed copy leaves it as it was.
    unsigned char raw[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md.get(), raw, &len);
    *digest = common::hexLower(raw, len);
  }
  return {};
}

// Looks at a link itself, not at its target. st is meaningful only on true, and err is written
// only on false.
bool lstatOk(const std::string& path, struct stat& st, int* err = nullptr) {
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (err) *err = errno;
  return false;
}

// For optional files: absence is success. ENOTDIR counts as absence too, as when a parent in the
// path is a plain file. A link does exist for lstat, but copyFile then refuses to open it.
common::Status copyIfExists(const std::string& source, const std::string& target) {
  struct stat st {};
  int err = 0;
  if (!lstatOk(source, st, &err)) {
    if (err == ENOENT || err == ENOTDIR) return {};
    return common::Error::wrap(fmt::format("stat {}", baseName(source)), sysError(err));
  }
  return copyFile(source, target);
}

// Returns the number of files copied; folders are created but not counted. An absent source gives
// 0 and creates no target folder.
common::Result<int> copyDirRecursive(const std::string& source, const std::string& target) {
  struct stat st {};
  int err = 0;
  if (!lstatOk(source, st, &err)) {
    if (err == ENOENT || err == ENOTDIR) return 0;
    return common::Error::wrap(fmt::format("stat {}", source), sysError(err));
  }
  if (auto made = common::createFolders(target, 0755); !made.ok()) return made.error();
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::recursive_directory_iterator it(source, ec);
  if (ec) return common::Error(ec.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return common::Error(ec.message());
    entries.push_back(it->path());
  }
  // A failed increment may turn the iterator into the end iterator, which leaves the loop before
  // its own test runs; this one catches that case.
  if (ec) return common::Error(ec.message());
  // Sorting puts a folder before its contents ("a" before "a/b") and makes the first error the
  // same on each run.
  std::sort(entries.begin(), entries.end());
  int count = 0;
  for (const fs::path& entry : entries) {
    std::string rel = fs::relative(entry, source, ec).string();
    if (ec) return common::Error::wrap("compute relative path", common::Error(ec.message()));
    auto dest = joinWithinDir(target, {rel});
    if (!dest.ok()) return dest.error();
    struct stat est {};
    // lstat keeps a link to a folder from being taken for a folder: it goes to copyFile, which
    // fails on it, and so the whole tree copy fails.
    if (!lstatOk(entry.string(), est, &err)) return sysError(err);
    if (S_ISDIR(est.st_mode)) {
      if (auto made = common::createFolders(*dest, 0755); !made.ok()) return made.error();
      continue;
    }
    if (auto made = common::createFolders(fs::path(*dest).parent_path(), 0755); !made.ok()) {
      return made.error().wrap("create parent directory");
    }
    if (auto copied = copyFile(entry.string(), *dest); !copied.ok()) return copied.error();
    ++count;
  }
  return count;
}

// The plan for one catalogue file. With a source and `verify` it is hashed while copied; with a
// source alone it is copied unchecked; with an empty source it is held back, and the copy loops
// skip it.
struct FileEntry {
  std::string sourcePath, destPath, sha256;
  bool verify = false;
  // Verified against the checksum the catalogue gets from this very read.
  bool pending = false;
};

enum class Outcome { kIgnored, kHeldBack, kCopy, kMissing };

// The first folder holding the name wins, so the order of `folders` matters. Folders and links of
// that name are passed over as if absent; an empty result means not found.
std::string resolveComponentSource(const std::string& name,
                                   const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    std::string candidate = folder + "/" + name;
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
      return candidate;
  }
  return {};
}

// Only the name is lowered, so the suffix must be given in lower case. The length test comes first
// because the subtraction would wrap for a name shorter than the suffix.
bool endsWithLower(const std::string& name, std::string_view suffix) {
  std::string lower = common::text::asciiLower(name);
  return lower.size() >= suffix.size() &&
         lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The kinds the verifier checks against compsig files, whose digests the copy can take.
bool signedByCompsig(const std::string& name) {
  const std::string extension = fs::path(name).extension().string();
  return extension == ".zip" || extension == ".deb" || extension == ".scexe";
}

// Picks the tooling that travels with the components. The listed names must match exactly and may
// be files or folders; the suffixes match in any letter case.
bool isOSTRELEntry(const std::string& name) {
  static const char* kNames[] = {"qxostrel", "ostrel",   "db",  "platformdependency.xml",
                                 "assets",   "cygwin",   "x64", "x86",
                                 "ia64",     "helpfiles"};
  for (const char* n : kNames) {
    if (name == n) return true;
  }
  return endsWithLower(name, ".txt") || endsWithLower(name, ".sh") || endsWithLower(name, ".bat") ||
         endsWithLower(name, ".qm");
}

// Sorted because directory order is not defined, which keeps the copy order and the first error
// stable. On failure the list may be partial, so callers must test ec before using it.
std::vector<std::string> sortedNames(const std::string& folder, std::error_code& ec) {
  std::vector<std::string> names;
  fs::directory_iterator it(folder, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return names;
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Takes files whose names start with "bp" and end in ".xml" in any letter case, such as "BP7.XML".
// extractISO sends them to the packages folder, and copyManifestFiles to the manifest folder. A
// missing source folder means nothing to copy.
common::Status copyBundleDescriptors(const std::string& source, const std::string& target) {
  std::error_code ec;
  auto names = sortedNames(source, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return common::Error::wrap("read packages directory", common::Error(ec.message()));
  }
  for (const std::string& name : names) {
    std::string lower = common::text::asciiLower(name);
    if (lower.rfind("bp", 0) != 0 || !endsWithLower(name, ".xml")) continue;
    if (auto copied = copyFile(source + "/" + name, target + "/" + name); !copied.ok()) {
      return copied.error().wrap(fmt::format("copy {}", name));
    }
  }
  return {};
}

// Every file here is optional, so a bundle without metadata.json passes; commit tests for that
// afterwards. masterdependency.xml changes folder on the way, from packages to manifest.
common::Status copyManifestFiles(const std::string& root, const std::string& manifestDir) {
  for (const char* name :
       {"metadata.json", "meta.xml", "meta-cn.xml", "meta-ja.xml", "prerequisite_meta.xml"}) {
    if (auto copied = copyIfExists(bundlePath(root, {"manifest", name}), manifestDir + "/" + name);
        !copied.ok()) {
      return copied.error().wrap(fmt::format("copy {}", name));
    }
  }
  if (auto copied = copyIfExists(bundlePath(root, {"packages", "masterdependency.xml"}),
                                 manifestDir + "/masterdependency.xml");
      !copied.ok()) {
    return copied.error().wrap("copy masterdependency.xml");
  }
  auto vmwSource = joinWithinDir(bundlePath(root, {"manifest"}), {"vmw"});
  auto vmwTarget = joinWithinDir(manifestDir, {"vmw"});
  if (!vmwSource.ok()) return vmwSource.error();
  if (!vmwTarget.ok()) return vmwTarget.error();
  if (auto copied = copyDirRecursive(*vmwSource, *vmwTarget); !copied.ok()) {
    return copied.error().wrap("copy vmw directory");
  }
  return copyBundleDescriptors(bundlePath(root, {"packages"}), manifestDir);
}

// Enough to keep the disk and the hashing busy; more only adds seeks on a spinning disk.
constexpr unsigned kCopyWorkers = 8;

// Shared by the check made while copying and the one made after the catalogue is filled, so both
// report a mismatch in the same words.
common::Status integrityMismatch(const std::string& name, const std::string& expected,
                                 const std::string& got) {
  return common::Error::wrap(
      "component integrity",
      common::Error(fmt::format("integrity check failed for {}: expected SHA256 {}, got {}", name,
                                expected, got)));
}

// Copies one file and settles it in one of two ways: with `taken` set no digest is known yet, so
// what was read is recorded and extractISO compares it later; otherwise the digest must match now.
// A mismatched target stays in the staging folder, which extractISO removes.
common::Status copyVerified(const VerifiedCopy& file) {
  std::string sum;
  struct stat seen {};
  // Both parts are needed for the signature digests; without them the SHA-256 is still computed.
  const bool handed = file.digests && file.verifier != nullptr;
  common::Status copied = copyFile(file.source, file.target, &sum, handed ? &file : nullptr, &seen);
  if (!copied.ok()) {
    if (copied.error().is(missingSource())) {
      return common::Error::wrap(
          "component integrity",
          common::Error(fmt::format("component file not found: {}", file.name)));
    }
    return copied.error()
        .wrap(fmt::format("checksum component {}", file.name))
        .wrap("component integrity");
  }
  if (file.taken != nullptr) {
    *file.taken = quillmore::KnownDigest{static_cast<uint64_t>(seen.st_size), seen.st_mtim, sum};
    return {};
  }
  // Hex digits in the catalogue may be in either letter case.
  if (!common::text::equalsIgnoreCase(sum, file.sha256)) {
    return integrityMismatch(file.name, file.sha256, sum);
  }
  return {};
}

// Whether the generator, run over `packages`, would have written a checksum for this file name:
// it hashes every file of the name that it can read.
bool generatorWouldHash(const std::string& packages, const std::string& name) {
  const std::string path = quillmore::packageFilePath(packages, name);
  struct stat st {};
  // The file must be regular and readable to this process; one that is not gets no pending
  // checksum and is classified as having none.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(path.c_str(), R_OK) == 0;
}

// Writes the checksums into a catalogue the generator wrote without them, from `known` where it
// describes the files still, and takes them into the inspected components.
common::Status completeGeneratedCatalogue(const std::string& packages, ProcessISOResult& result,
                                          const quillmore::KnownDigests* known) {
  // Fills the file on disk first, then reads it back, because the parsed components in `result` do
  // not change with it. A null `known` offers no digests taken earlier.
  if (auto filled = quillmore::fillCatalogueSHA256Sums(result.generatedCatalogue, packages, known);
      !filled.ok()) {
    return filled.error().wrap("write metadata.json checksums");
  }
  auto text = common::readWholeFile(result.generatedCatalogue);
  if (!text.ok()) return text.error().wrap("read metadata.json");
  auto doc = parseCatalogue(*text);
  if (!doc.ok()) return doc.error().wrap("parse metadata.json");
  // Only checksums changed, so the lists match the inspected ones entry for entry.
  auto takeSums = [](std::vector<TreskComponent>& into, const std::vector<TreskComponent>& from) {
    // Entries are paired by position, so lists of different length are left alone; pairing them
    // could give a file its neighbour's checksum.
    if (into.size() != from.size()) return;
    for (size_t c = 0; c < into.size(); ++c) {
      if (into[c].Versions.size() != from[c].Versions.size()) continue;
      for (size_t v = 0; v < into[c].Versions.size(); ++v) {
        auto& files = into[c].Versions[v].Package.Files;
        const auto& filled = from[c].Versions[v].Package.Files;
        if (files.size() != filled.size()) continue;
        for (size_t f = 0; f < files.size(); ++f) files[f].SHA256Sum = filled[f].SHA256Sum;
      }
    }
  };
  takeSums(result.components, doc->Components);
  takeSums(result.prerequisites, doc->Prerequisites);
  // From here on files are classified by their own checksums. In the manifest-only case this
  // happens before buildMap runs.
  result.checksumsPending = false;
  return {};
}

}  // namespace

// The calling thread works too: 8 workers and 3 files give two extra threads plus the caller. Zero
// workers counts as one, and an empty list succeeds without starting a thread.
common::Status copyVerifiedFiles(const std::vector<VerifiedCopy>& files, unsigned workers) {
  const size_t count = files.size();
  std::vector<common::Status> outcomes(count);
  // Files are taken in list order; once one fails, none after it is started, and every file
  // before it was already taken, so the lowest failing index is the one-by-one answer.
  std::atomic<size_t> next{0};
  // Starting at count means "nothing failed".
  std::atomic<size_t> firstFailed{count};
  auto work = [&] {
    for (;;) {
      // Each index goes to exactly one thread, so the outcome slots need no lock.
      const size_t at = next.fetch_add(1);
      if (at >= count || at > firstFailed.load()) return;
      outcomes[at] = copyVerified(files[at]);
      if (outcomes[at].ok()) continue;
      size_t seen = firstFailed.load();
      // Lowers the mark and does not raise it. If file 5 fails and then file 3, 3 replaces 5; in
      // the other order 5 leaves 3 in place. A failed exchange reloads `seen`, so the comparison
      // is made again.
      while (at < seen && !firstFailed.compare_exchange_weak(seen, at)) {}
    }
  };
  const size_t threads = std::min<size_t>(std::max(workers, 1u), count);
  {
    // The inner scope joins the threads before firstFailed and the outcomes are read.
    std::vector<std::jthread> pool;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  const size_t failed = firstFailed.load();
  if (failed < count) return outcomes[failed];
  return {};
}

common::Status
BaselineManager::validateComponentIntegrity(const std::vector<ComponentIntegrityEntry>& entries) {
  // Checks files where they lie and copies nothing. Entries without a SHA256 are skipped and not
  // counted, and the first failure ends the check.
  int checked = 0;
  for (const auto& entry : entries) {
    if (entry.SHA256.empty()) continue;
    struct stat st {};
    int err = 0;
    if (!lstatOk(entry.FilePath, st, &err)) {
      if (err == ENOENT)
        return common::Error(fmt::format("component file not found: {}", entry.Name));
      return common::Error::wrap(fmt::format("stat component {}", entry.Name), sysError(err));
    }
    auto sum = checksumFunc(entry.FilePath);
    if (!sum.ok()) return sum.error().wrap(fmt::format("checksum component {}", entry.Name));
    if (!common::text::equalsIgnoreCase(*sum, entry.SHA256)) {
      return common::Error(fmt::format("integrity check failed for {}: expected SHA256 {}, got {}",
                                       entry.Name, entry.SHA256, *sum));
    }
    ++checked;
  }
  log_->info(fmt::format("component integrity validated: {} files checked", checked));
  return {};
}

// Works in stages: hashed components, checksums still pending, files without a checksum,
// companions and tooling, descriptors, root entries, then commit. The bundle's present depot
// folder is not touched before commit, so an earlier failure leaves it as it was. Along the way
// `result` receives the missing names, the package count and the signature digests.
common::Status BaselineManager::extractISO(const std::string& root, ProcessISOResult& result,
                                           bool manifestOnly) {
  const std::string id = result.treskID;
  // The id becomes part of folder names below, so it is checked before any path is built from it.
  if (auto valid = checkBundleID(id); !valid.ok()) return valid;
  if (auto links = rejectSymlinks(root); !links.ok()) return links.error().wrap("TRESK integrity");
  // The order is relied on: packages is searched first, sources[0] is used for checksums, and
  // sources[1] tells prerequisites apart later.
  const std::vector<std::string> sources = {bundlePath(root, {"packages"}),
                                            bundlePath(root, {"prerequisite"})};
  // Kept in place, the bundle's files are not read here: the checksums are taken as the
  // generator takes them.
  if (result.checksumsPending && manifestOnly) {
    if (auto done = completeGeneratedCatalogue(sources[0], result, nullptr); !done.ok())
      return done;
  }

  // Classifies every catalogue file; `dest` empty only detects what is missing.
  auto buildMap = [&](const std::string& dest, std::map<std::string, FileEntry>& files,
                      std::set<std::string>& missing) {
    // Sorts one catalogue file. With a checksum, known or pending, it is copied and verified, or
    // listed as missing. Without one, a .compsig is left to the companion loop, a component is
    // held back, and a prerequisite is copied unchecked if the caller allows it.
    auto classify = [&](const TreskComponentFile& file, bool hashless, bool component) {
      auto name = normalizeComponentFileName(file.Name);
      // A name that cannot be normalised is dropped: neither mapped nor listed as missing.
      if (!name.ok()) return;
      // Prerequisites do not count as pending; they are judged by the checksum the catalogue
      // already has.
      const bool pending =
          component && result.checksumsPending && generatorWouldHash(sources[0], file.Name);
      if (!file.SHA256Sum.empty() || pending) {
        std::string source = resolveComponentSource(*name, sources);
        if (!source.empty()) {
          // Keyed by the normalised name, so a file listed twice is copied once, by the plan of
          // its last entry.
          files[*name] = FileEntry{source, dest + "/" + *name, file.SHA256Sum, true, pending};
        } else {
          log_->warn(fmt::format(
              "component declared in metadata.json but not found in packages/prerequisite, skipping: {}",
              *name));
          missing.insert(*name);
        }
        return;
      }
      if (endsWithLower(*name, ".compsig")) return;
      if (!hashless) {
        log_->debug(fmt::format("component file has no SHA256Sum; blocking extraction: {}", *name));
        // The empty source keeps the file from being copied, while its place in the map keeps the
        // companion loop from bringing in a .json of that name.
        files[*name] = FileEntry{"", *name, "", false};
        return;
      }
      std::string source = resolveComponentSource(*name, sources);
      if (!source.empty()) {
        log_->debug(fmt::format(
            "copying prerequisite component without SHA256Sum; signature validation required: {}",
            *name));
        files[*name] = FileEntry{source, dest + "/" + *name, "", false};
      } else {
        log_->warn(fmt::format(
            "prerequisite component declared without SHA256Sum but not found in packages/prerequisite, skipping: {}",
            *name));
        missing.insert(*name);
      }
    };
    for (const auto& c : result.components)
      for (const auto& v : c.Versions)
        for (const auto& f : v.Package.Files) classify(f, false, true);
    for (const auto& c : result.prerequisites)
      for (const auto& v : c.Versions)
        for (const auto& f : v.Package.Files) classify(f, result.allowHashlessPrerequisites, false);
  };

  // Staging shares the parent of the final folder because rename works only within one file
  // system.
  const std::string finalDir = depot_->BundleDir(id);
  const std::string parent = fs::path(finalDir).parent_path().string();
  if (auto made = common::createFolders(parent, 0755); !made.ok()) {
    return made.error().wrap(fmt::format("create directory {}", parent));
  }
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer ending in a null. For
  // the id "b1" the name starts with ".staging-b1-".
  std::string tmpl = parent + "/.staging-" + id + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    return common::Error::wrap(fmt::format("create directory {}", parent), sysError(errno));
  }
  // mkdtemp creates the folder for its owner alone. It becomes the bundle's folder after the
  // rename, so chmod opens it for reading by others.
  const std::string staging(buf.data());
  ::chmod(staging.c_str(), 0755);
  // Runs on every return and removes the staging folder unless commit set `keep`. The error_code
  // form keeps a failed removal from throwing out of a destructor.
  struct Cleanup {
    std::string dir;
    bool keep = false;
    ~Cleanup() {
      if (keep) return;
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{staging};

  const std::string packagesDir = staging + "/packages";
  const std::string manifestDir = staging + "/manifest";
  // Puts the staged tree in place of whatever the bundle's folder held; a catalogue the generator
  // wrote for this bundle joins the staged tree.
  auto commit = [&]() -> common::Status {
    struct stat gst {};
    // The bundle's own metadata.json takes precedence: the generated one is added only if none was
    // staged.
    if (!result.generatedCatalogue.empty() &&
        ::lstat((manifestDir + "/metadata.json").c_str(), &gst) != 0) {
      if (auto copied = copyFile(result.generatedCatalogue, manifestDir + "/metadata.json");
          !copied.ok()) {
        return copied.error().wrap("copy manifest files");
      }
    }
    std::error_code ec;
    // rename cannot replace a folder that has contents, so the old one goes first. Its error is
    // not examined here, since leftovers make the rename fail and that is reported.
    fs::remove_all(finalDir, ec);
    if (::rename(staging.c_str(), finalDir.c_str()) != 0) {
      return common::Error::wrap(fmt::format("create directory {}", finalDir), sysError(errno));
    }
    cleanup.keep = true;
    return {};
  };

  if (manifestOnly) {
    if (auto made = common::createFolders(manifestDir, 0755); !made.ok()) {
      return made.error().wrap(fmt::format("create directory {}", manifestDir));
    }
    // The map is built for its missing names alone; the entries are thrown away, as no component
    // is copied in this mode.
    std::map<std::string, FileEntry> ignored;
    result.missingFiles.clear();
    buildMap("", ignored, result.missingFiles);
    if (auto copied = copyManifestFiles(root, manifestDir); !copied.ok())
      return copied.error().wrap("copy manifest files");
    // Counts catalogue components here, while the full copy counts files.
    result.packageCount = static_cast<int>(result.components.size());
    return commit();
  }
  for (const std::string& dir : {packagesDir, manifestDir}) {
    if (auto made = common::createFolders(dir, 0755); !made.ok()) {
      return made.error().wrap(fmt::format("create directory {}", dir));
    }
  }
  std::map<std::string, FileEntry> files;
  std::set<std::string> missing;
  buildMap(packagesDir, files, missing);
  result.missingFiles = missing;

  // Verified files first: each is hashed while it is copied; one mismatch ends the copy before any
  // unverified file is written, and the staging folder goes with it.
  std::vector<VerifiedCopy> verifiedFiles;
  // Sized up front so that the pointers into it stay valid while workers write their slots. There
  // are at most as many verified files as mapped ones, so the index below stays in range.
  std::vector<quillmore::KnownDigest> taken(files.size());
  result.handedDigests.clear();
  // The map yields names in order, so when several files fail the one reported is the first by
  // name.
  for (const auto& [name, entry] : files) {
    if (entry.sourcePath.empty() || !entry.verify) continue;
    VerifiedCopy copy{name,    entry.sourcePath, entry.destPath, entry.sha256,
                      nullptr, nullptr,          nullptr};
    if (entry.pending) copy.taken = &taken[verifiedFiles.size()];
    if (verifier && signedByCompsig(name)) {
      // Shared with `result`, so the digests outlive this copy and remain available to the caller.
      copy.digests = std::make_shared<signature::HandedDigests>();
      copy.verifier = verifier.get();
      result.handedDigests[name] = copy.digests;
    }
    verifiedFiles.push_back(std::move(copy));
  }
  if (auto copied = copyVerifiedFiles(verifiedFiles, kCopyWorkers); !copied.ok()) return copied;
  // Has to follow the copy, which is where these digests come from. They are keyed by source path.
  if (result.checksumsPending) {
    quillmore::KnownDigests known;
    for (const VerifiedCopy& copy : verifiedFiles) {
      if (copy.taken != nullptr) known[copy.source] = *copy.taken;
    }
    if (auto done = completeGeneratedCatalogue(sources[0], result, &known); !done.ok()) return done;
    // The catalogue names each file's checksum as the last of its entries does.
    std::map<std::string, std::string> expected;
    for (const auto& c : result.components)
      for (const auto& v : c.Versions)
        for (const auto& f : v.Package.Files) {
          if (auto name = normalizeComponentFileName(f.Name); name.ok())
            expected[*name] = f.SHA256Sum;
        }
    for (const VerifiedCopy& copy : verifiedFiles) {
      if (copy.taken == nullptr) continue;
      // The fill may have hashed a file anew if it changed after the copy; the copied bytes then
      // differ from the catalogue and the copy ends here. A name without an entry gives an empty
      // string and fails as well.
      const std::string& want = expected[copy.name];
      if (!common::text::equalsIgnoreCase(copy.taken->sha256, want))
        return integrityMismatch(copy.name, want, copy.taken->sha256);
    }
  }
  const int verified = static_cast<int>(verifiedFiles.size());
  log_->info(fmt::format("component integrity validated: {} files checked", verified));
  log_->debug(fmt::format(
      "tresk={}: copying components ({} components, {} prerequisites, {} files mapped, {} missing)",
      id, result.components.size(), result.prerequisites.size(), files.size(), missing.size()));
  int componentCount = verified;
  int prerequisiteCount = 0;
  for (const auto& [name, entry] : files) {
    // What remains are the prerequisites allowed without a checksum. Entries that were pending
    // still carry `verify` and were copied above.
    if (entry.sourcePath.empty() || entry.verify) continue;
    // Such a file may have been found in packages instead; this affects the log lines and the
    // separate count, not the copy.
    const bool prerequisite = fs::path(entry.sourcePath).parent_path() == fs::path(sources[1]);
    if (prerequisite) {
      ++prerequisiteCount;
      log_->debug(fmt::format("copying prerequisite component {}: {} -> {}", name, entry.sourcePath,
                              entry.destPath));
    }
    if (auto copied = copyFile(entry.sourcePath, entry.destPath); !copied.ok()) {
      if (prerequisite)
        log_->debug(fmt::format("prerequisite component copy failed for {}: {}", name,
                                copied.error().text()));
      return copied.error().wrap(fmt::format("copy component {}", name)).wrap("component copy");
    }
    ++componentCount;
  }
  log_->debug(fmt::format("copied {} prerequisite component files (of {} total)", prerequisiteCount,
                          componentCount));
  log_->debug(fmt::format("tresk={}: copied {} component files to {}", id, componentCount,
                          depot_->PackagesDir(id)));

  // Extras: .compsig and .json companions directly in packages/prerequisite, and the tooling.
  int extras = 0;
  for (const char* sub : {"packages", "prerequisite"}) {
    auto source = joinWithinDir(root, {baseName(bundlePath(root, {sub}))});
    if (!source.ok()) return source.error().wrap("extract packages");
    struct stat st {};
    int err = 0;
    if (!lstatOk(*source, st, &err)) {
      if (err == ENOENT) continue;
      return common::Error::wrap(fmt::format("stat {}", sub), sysError(err))
          .wrap("extract packages");
    }
    if (!S_ISDIR(st.st_mode)) continue;
    std::error_code ec;
    auto names = sortedNames(*source, ec);
    if (ec) {
      return common::Error::wrap(fmt::format("walk {}", *source), common::Error(ec.message()))
          .wrap("extract packages");
    }
    for (const std::string& name : names) {
      struct stat est {};
      // Looks at direct children only; folders are left to the tooling step below.
      if (!lstatOk(*source + "/" + name, est) || S_ISDIR(est.st_mode)) continue;
      // Mapped names were either copied already or held back on purpose.
      if (files.count(name) != 0 ||
          !(endsWithLower(name, ".compsig") || endsWithLower(name, ".json")))
        continue;
      if (auto copied = copyFile(*source + "/" + name, packagesDir + "/" + name); !copied.ok()) {
        return copied.error().wrap(fmt::format("walk {}", *source)).wrap("extract packages");
      }
      ++extras;
    }
    // Tooling is taken from packages alone.
    if (std::string(sub) != "packages") continue;
    for (const std::string& name : names) {
      if (!isOSTRELEntry(name)) continue;
      auto from = joinWithinDir(*source, {name});
      auto to = joinWithinDir(packagesDir, {name});
      if (!from.ok()) return from.error().wrap("extract packages");
      if (!to.ok()) return to.error().wrap("extract packages");
      struct stat est {};
      if (!lstatOk(*from, est)) continue;
      if (S_ISDIR(est.st_mode)) {
        auto n = copyDirRecursive(*from, *to);
        if (!n.ok())
          return n.error()
              .wrap(fmt::format("copy OSTREL directory {}", name))
              .wrap("extract packages");
        extras += *n;
      } else {
        if (auto copied = copyFile(*from, *to); !copied.ok()) {
          return copied.error()
              .wrap(fmt::format("copy OSTREL file {}", name))
              .wrap("extract packages");
        }
        ++extras;
      }
    }
  }
  log_->debug(fmt::format(
      "tresk={}: copied {} extra files (packages/prerequisite .compsig/.json, OSTREL tooling)", id,
      extras));
  // With 40 verified files, 2 unchecked ones and 10 extras this is 52. Descriptors, manifest files
  // and root entries are not counted.
  result.packageCount = componentCount + extras;
  if (auto copied = copyBundleDescriptors(bundlePath(root, {"packages"}), packagesDir);
      !copied.ok()) {
    return copied.error().wrap("copy bundle descriptors to packages dir");
  }
  if (auto copied = copyManifestFiles(root, manifestDir); !copied.ok())
    return copied.error().wrap("copy manifest files");
  for (const char* name :
       {"boot", "DUD", "efi", "EULA", "pxe", "restful_api", "usb", "WIN_DRV", "boot.catalog",
        "system", "launch_ostrel.bat", "launch_ostrel.sh", "contents.html", "README.html"}) {
    auto from = joinWithinDir(root, {name});
    if (!from.ok()) return from.error().wrap("copy extra root entries");
    struct stat st {};
    int err = 0;
    // Each of these entries is optional, and root entries not named in the list are not copied.
    if (!lstatOk(*from, st, &err)) {
      if (err == ENOENT) continue;
      return common::Error::wrap(fmt::format("stat {}", name), sysError(err))
          .wrap("copy extra root entries");
    }
    auto to = joinWithinDir(staging, {name});
    if (!to.ok()) return to.error().wrap("copy extra root entries");
    common::Status copied;
    if (S_ISDIR(st.st_mode)) {
      // A successful folder copy leaves `copied` at its default, which is success; the file count
      // is not needed.
      if (auto n = copyDirRecursive(*from, *to); !n.ok()) copied = n.error();
    } else {
      copied = copyFile(*from, *to);
    }
    if (!copied.ok())
      return copied.error().wrap(fmt::format("copy {}", name)).wrap("copy extra root entries");
  }

  // Has to be last: whatever is staged now is what the depot will show.
  return commit();
}

}  // namespace baseline

/*
 * Stores one component's files in a folder so that either the whole set arrives or nothing from
 * the call stays behind. Store creates the folder, tests the free space, then takes the primary,
 * the metadata and the signatures in turn. Each file's target is derived from its base name,
 * refused if something is already there, and filled by copyFileAtomic through a temporary file in
 * the same folder. The hash is taken during that copy, so the bytes are read once. The list of
 * finished targets is what a later failure uses to undo the earlier files.
 */
#include "internal/componentpackages/storage.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "internal/fsutil/fsutil.hpp"

namespace pendrall::componentpackages {

namespace {

constexpr mode_t kFolderMode = 0755;
// Passed to open when the temporary file is created and carried along by the rename, so stored
// files are readable and writable by their owner alone.
constexpr mode_t kStoredFileMode = 0600;
constexpr size_t kCopyChunk = 1 << 20;

common::Error systemCause(int code) { return common::Error(std::strerror(code)); }

// Closes a descriptor it still holds when it goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports the outcome; the descriptor is gone either way.
  int close() {
    // fd_ is cleared whatever close returned. A second close from the destructor could otherwise
    // hit a descriptor number that has since been given to another file.
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Works on the text alone: "/srv/a" gives "/srv", "/a" gives "/", and "a" gives ".". The root case
// is separate because cutting at position 0 would leave an empty string.
std::string folderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Checks the name twice. The first test refuses names that are empty, "." or "..", or that hold a
// separator of either kind; the second confirms that the joined path still lies directly in the
// folder. Both sides go through cleanPath so that differences in spelling, such as a trailing
// slash, don't count. Store passes base names, so a client name ending in "/" arrives here empty
// and is refused.
common::Result<std::string> safeJoin(const std::string& folder, std::string_view name) {
  auto unsafe = [&] {
    return common::Error("componentpackages: unsafe file name " + common::text::quote(name));
  };
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string_view::npos) {
    return unsafe();
  }
  const std::string cleanFolder = common::cleanPath(folder);
  const std::string joined = common::cleanPath(folder + "/" + std::string(name));
  if (folderOf(joined) != cleanFolder) return unsafe();
  return joined;
}

common::Status checkFreeSpace(const std::string& destination, const Component& component,
                              const FreeBytesFn& freeBytes) {
  // The sizes are those recorded in the StagedFile entries, not measured on disk. A component of
  // 10485760 bytes needs 77594624 free once the margin of 67108864 is added; exactly that much is
  // enough.
  int64_t total = component.Primary.Size;
  if (component.Metadata) total += component.Metadata->Size;
  for (const StagedFile& signature : component.Signatures) total += signature.Size;
  auto free = freeBytes(destination);
  if (!free) return common::okStatus();  // an unknown free space doesn't stop the store
  if (*free >= static_cast<uint64_t>(total) + kSafetyMarginBytes) return common::okStatus();
  return ErrInsufficientStorage.withMessage(
      ErrInsufficientStorage.message() + ": need at least " + std::to_string(total) +
      " bytes (plus a " + std::to_string(kSafetyMarginBytes) + " byte safety margin) at " +
      destination + ", have " + std::to_string(*free) + " free");
}

// Creates ".<name>.upload-<random>" beside the target, exclusively.
common::Result<std::string> createTemp(const std::string& target, FileDescriptor& out) {
  const std::string folder = folderOf(target);
  const std::string prefix = folder + "/." + std::string(baseName(target)) + ".upload-";
  int lastError = EEXIST;
  // Only EEXIST, a name already taken, leads to another attempt with fresh random bytes; any other
  // error ends the loop at once. Starting lastError at EEXIST lets the first round run, and after
  // 100 collisions it is also the cause reported.
  for (int attempt = 0; attempt < 100 && lastError == EEXIST; ++attempt) {
    auto random = common::randomBytes(8);
    if (!random) {
      return common::Error::wrap("componentpackages: create temp file in " + folder,
                                 random.error());
    }
    std::string path = prefix + common::hexLower(random->data(), random->size());
    // O_EXCL makes the open fail if the name exists, even as a symbolic link, so the copy can't
    // write into somebody else's file.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kStoredFileMode);
    if (fd >= 0) {
      out.reset(fd);
      return path;
    }
    lastError = errno;
  }
  return common::Error::wrap("componentpackages: create temp file in " + folder,
                             systemCause(lastError));
}

// Copies `source` to a temporary file beside `target`, hashing the bytes in the same pass, and
// renames it into place. Returns the SHA-256 of the bytes as 64 lower-case hex digits.
common::Result<std::string> copyFileAtomic(const std::string& source, const std::string& target) {
  FileDescriptor input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.get() < 0) {
    return common::Error::wrap("componentpackages: open " + source, systemCause(errno));
  }
  FileDescriptor output;
  // The temporary file shares the target's folder because rename is atomic only within one file
  // system.
  auto temp = createTemp(target, output);
  if (!temp) return std::move(temp).error();
  const std::string tempPath = std::move(temp).value();
  // Removes the temporary file on every return between here and the rename. It holds a reference
  // to tempPath, which is declared earlier and therefore outlives it.
  struct RemoveTemp {
    const std::string& path;
    bool armed = true;
    ~RemoveTemp() {
      if (armed) ::unlink(path.c_str());
    }
  } removeTemp{tempPath};

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(),
                                                                 &EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return common::Error::wrap("componentpackages: write " + tempPath,
                               common::Error("sha256 digest unavailable"));
  }
  auto writeFailed = [&](common::Error cause) {
    return common::Error::wrap("componentpackages: write " + tempPath, std::move(cause));
  };
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    ssize_t got = ::read(input.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return writeFailed(systemCause(errno));
    }
    if (got == 0) break;
    EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<size_t>(got));
    // write may take fewer bytes than offered, so the loop goes on from the first unwritten byte.
    // With 1000 bytes read and 600 taken, the next call offers the remaining 400.
    for (ssize_t written = 0; written < got;) {
      ssize_t put =
          ::write(output.get(), buffer.data() + written, static_cast<size_t>(got - written));
      if (put < 0) {
        if (errno == EINTR) continue;
        return writeFailed(systemCause(errno));
      }
      written += put;
    }
  }
  // The data is flushed before the rename, so that the final name isn't given to a file whose
  // contents have yet to reach the disk.
  if (::fsync(output.get()) != 0) {
    return common::Error::wrap("componentpackages: sync " + tempPath, systemCause(errno));
  }
  // Closed by hand because the destructor would drop the result, and a write error can still
  // surface at close.
  if (output.close() != 0) {
    return common::Error::wrap("componentpackages: close " + tempPath, systemCause(errno));
  }
  if (::rename(tempPath.c_str(), target.c_str()) != 0) {
    return common::Error::wrap("componentpackages: rename " + tempPath + " to " + target,
                               systemCause(errno));
  }
  // After the rename the temporary name no longer exists, so there is nothing left to clean up.
  removeTemp.armed = false;

  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest.get(), sum, &size);
  return common::hexLower(sum, size);
}

}  // namespace

std::string FixedBundleID() {
  // Computed on the first call and kept for the life of the process; initialising a local static
  // is thread-safe.
  static const std::string id = common::sha256Hex("COMPONENT_PACKAGES").substr(0, 32);
  return id;
}

BundleFolders BundlePaths(const std::string& root) {
  BundleFolders folders;
  folders.bundle = (std::filesystem::path(root) / FixedBundleID()).string();
  folders.packages = (std::filesystem::path(folders.bundle) / "packages").string();
  folders.manifest = (std::filesystem::path(folders.bundle) / "manifest").string();
  return folders;
}

common::Result<StoredPrimary> Store(const std::string& destination, const Component& component) {
  return Store(destination, component, fsutil::FreeBytes);
}

common::Result<StoredPrimary> Store(const std::string& destination, const Component& component,
                                    const FreeBytesFn& freeBytes) {
  // Comes before the space test, so freeBytes is asked about a folder that already exists. A later
  // failure leaves the folder in place.
  if (auto created = common::createFolders(destination, kFolderMode); !created) {
    return common::Error::wrap("componentpackages: create " + destination, created.error());
  }
  if (auto space = checkFreeSpace(destination, component, freeBytes); !space) return space.error();

  std::vector<const StagedFile*> files{&component.Primary};
  if (component.Metadata) files.push_back(&*component.Metadata);
  for (const StagedFile& signature : component.Signatures) files.push_back(&signature);

  const std::string_view primaryName = baseName(component.Primary.Name);
  std::vector<std::string> written;
  StoredPrimary stored;
  auto storeOne = [&](const StagedFile& file) -> common::Status {
    const std::string_view name = baseName(file.Name);
    auto target = safeJoin(destination, name);
    if (!target) return target.error();
    struct stat info {};
    // lstat looks at the name itself, so even a dangling symbolic link counts as existing. The
    // same test catches two files of one component with equal base names: the second finds the
    // first's target and the whole store fails.
    if (::lstat(target->c_str(), &info) == 0) {
      return common::Error("componentpackages: " + std::string(name) +
                           " already exists in the component storage directory");
    }
    if (errno != ENOENT) {
      return common::Error::wrap("componentpackages: stat " + *target, systemCause(errno));
    }
    auto sha256 = copyFileAtomic(file.Path, *target);
    if (!sha256) return sha256.error();
    // Recorded only after the copy has succeeded, so the undo step removes files this call put in
    // place and not the one that was found to exist already.
    written.push_back(*target);
    if (name == primaryName) stored = StoredPrimary{*target, std::move(sha256).value()};
    return common::okStatus();
  };
  for (const StagedFile* file : files) {
    if (auto status = storeOne(*file); !status) {
      // All or nothing: what this call wrote goes again; failures to remove are of no help here.
      for (const std::string& path : written) ::unlink(path.c_str());
      return status.error();
    }
  }
  return stored;
}

}  // namespace pendrall::componentpackages

/*
 * Builds paths for package names under a folder and computes hex SHA-256 digests of files.
 * sha256OfFiles drops repeated paths, takes a recorded digest where the file still matches it, and
 * shares the rest among threads that each call sha256OfFile. Failure is carried as an empty string
 * throughout, so one unreadable file does not stop the others.
 */
#include "package_hasher.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

#include "text_util.hpp"

namespace quillmore {

namespace {

// 4 MiB per read; each sha256OfFile call allocates its own buffer, so memory grows with the number
// of threads.
constexpr std::size_t kReadBlock = 4 << 20;

// Lexical clean of a relative path: drops ".", empty elements and resolves "..".
std::string cleanRelative(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound is inclusive so that a trailing slash yields one last empty element, which is
  // dropped: "a/./b/../c/" ends as "a/c".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." with nothing left to cancel is kept, so "a/../../b" becomes "../b" and
      // packageFilePath can see that the name leaves the folder.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out.empty() ? "." : out;
}

struct FdCloser {
  void operator()(int* fd) const {
    if (*fd >= 0) ::close(*fd);
    delete fd;
  }
};

}  // namespace

std::string packageFilePath(std::string_view folder, std::string_view name) {
  if (isBlank(folder) || isBlank(name)) return {};
  // A NUL would cut the path short at the system call and name another file.
  if (folder.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return {};
  std::string relative = cleanRelative(name);
  // Testing for "../" rather than ".." as the prefix lets a file named "..data" through.
  if (relative == ".." || relative.rfind("../", 0) == 0) return {};
  std::string path(folder);
  if (path.back() != '/') path.push_back('/');
  return path + relative;
}

std::string sha256OfFile(const std::string& path) {
  // Non-blocking open so a FIFO planted among the packages cannot stall the run.
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (raw < 0) return {};
  // Owns the descriptor from here on, so each early return below closes it.
  std::unique_ptr<int, FdCloser> fd(new int(raw));
  struct stat info {};
  if (::fstat(raw, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  ::posix_fadvise(raw, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBlock]);
  for (;;) {
    ssize_t got = ::read(raw, buffer.get(), kReadBlock);
    if (got < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(got)) != 1)
      return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // SHA-256 gives 32 bytes, hence 64 characters; byte 0xAF becomes "af".
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::unordered_map<std::string, std::string>
sha256OfFiles(const std::vector<std::string>& paths, unsigned threads, const KnownDigests* known) {
  std::unordered_map<std::string, std::string> out;
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (const auto& path : paths) {
    if (path.empty() || !seen.insert(path).second) continue;
    if (known != nullptr) {
      auto it = known->find(path);
      struct stat info {};
      // The access test matters: a file whose metadata matches but which cannot be read goes on to
      // sha256OfFile and ends as "", not with the recorded digest.
      if (it != known->end() && !it->second.sha256.empty() && ::stat(path.c_str(), &info) == 0 &&
          S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == it->second.size &&
          info.st_mtim.tv_sec == it->second.modified.tv_sec &&
          info.st_mtim.tv_nsec == it->second.modified.tv_nsec &&
          ::access(path.c_str(), R_OK) == 0) {
        out.emplace(path, it->second.sha256);
        continue;
      }
    }
    distinct.push_back(path);
  }
  std::vector<std::string> sums(distinct.size());
  if (distinct.empty()) return out;
  // hardware_concurrency may return 0, so at least one worker is assumed.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, distinct.size()));

  std::atomic<std::size_t> next{0};
  auto work = [&distinct, &sums, &next] {
    // The atomic counter hands each index to one worker, and sums already has its final size, so
    // threads write separate elements without a lock.
    for (std::size_t i = next++; i < distinct.size(); i = next++)
      sums[i] = sha256OfFile(distinct[i]);
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread works too: 4 threads means 3 in the pool.
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back(work);
  work();
  for (auto& thread : pool) thread.join();

  for (std::size_t i = 0; i < distinct.size(); ++i) out.emplace(distinct[i], std::move(sums[i]));
  return out;
}

}  // namespace quillmore

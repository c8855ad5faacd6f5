/*
 * Keeps a shared secret in a file as hex digits and compares it with the one a request presents in
 * a header. Loading opens the file once and makes its checks on the open descriptor, so the file
 * that was checked is the file that is read. Creating refuses to replace an existing file and ends
 * in a load, so a new credential meets the same conditions as one found on disk.
 */
#include "common/service_credential.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/platform_paths.hpp"

namespace common {
namespace {

// 32 bytes become 64 hex digits, so a created file is 65 bytes long with its newline.
constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kSecretDigits = kSecretBytes * 2;
// Large enough for the digits and a newline, small enough that a planted huge file is refused.
constexpr std::size_t kMaxFileBytes = 256;

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string describe(const std::filesystem::path& file, std::string_view what) {
  return "service credential " + file.string() + ": " + std::string(what);
}

}  // namespace

const Error& serviceCredentialMissingError() {
  static const Error error = Error::sentinel("service credential file is missing");
  return error;
}
const Error& serviceCredentialUnsafeError() {
  static const Error error = Error::sentinel("service credential file is not safe to trust");
  return error;
}
const Error& serviceCredentialMalformedError() {
  static const Error error = Error::sentinel("service credential file does not hold a credential");
  return error;
}

Result<ServiceCredential> ServiceCredential::load(const std::filesystem::path& file) {
  ScopedFd handle;
  // O_NOFOLLOW makes a symbolic link as the last path component fail with ELOOP. O_NONBLOCK keeps
  // the open from waiting on a FIFO without a writer, so the regular-file check below is reached.
  handle.fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (handle.fd < 0) {
    const int error = errno;
    if (error == ENOENT)
      return serviceCredentialMissingError().withMessage(describe(file, "missing"));
    if (error == ELOOP) {
      return serviceCredentialUnsafeError().withMessage(describe(file, "is a symbolic link"));
    }
    return serviceCredentialUnsafeError().withMessage(
        describe(file, std::string("cannot be read: ") + std::strerror(error)));
  }
  struct stat info {};
  if (::fstat(handle.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return serviceCredentialUnsafeError().withMessage(describe(file, "is not a regular file"));
  }
  // The comparison is with the effective uid, so even root is refused a file of another account.
  if (info.st_uid != ::geteuid()) {
    return serviceCredentialUnsafeError().withMessage(
        describe(file, "belongs to uid " + std::to_string(info.st_uid) + ", not to uid " +
                           std::to_string(::geteuid())));
  }
  // The mask covers each group and other bit: 0640 leaves 040 and is refused, while 0600 and 0400
  // pass.
  if ((info.st_mode & 077) != 0) {
    return serviceCredentialUnsafeError().withMessage(
        describe(file, "is readable or writable by other accounts (mode must be 0600)"));
  }
  // One byte above the limit bounds the read: a larger file stops at 257 bytes and then fails the
  // length check.
  std::string text(kMaxFileBytes + 1, '\0');
  std::size_t size = 0;
  while (size < text.size()) {
    const ssize_t got = ::read(handle.fd, text.data() + size, text.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return serviceCredentialUnsafeError().withMessage(
          describe(file, std::string("cannot be read: ") + std::strerror(errno)));
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  text.resize(size);
  // Just one newline is dropped; a second one, or a carriage return, leaves 65 characters and the
  // file is malformed.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  bool wellFormed = text.size() == kSecretDigits;
  for (const char c : text) wellFormed = wellFormed && isHexDigit(c);
  if (!wellFormed) {
    return serviceCredentialMalformedError().withMessage(
        describe(file, "must hold " + std::to_string(kSecretDigits) + " hex digits"));
  }
  return ServiceCredential(std::move(text), file);
}

Result<ServiceCredential> ServiceCredential::create(const std::filesystem::path& file) {
  ScopedFd handle;
  // O_EXCL fails when the name exists, so a present credential is never overwritten; EEXIST hands
  // it to load to judge.
  handle.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (handle.fd < 0) {
    if (errno == EEXIST) return load(file);
    return Error(describe(file, std::string("cannot be created: ") + std::strerror(errno)));
  }
  // The file exists from here on, so each failure below unlinks it. A leftover empty or partial
  // file would send later calls into load, which would find it malformed.
  auto bytes = randomBytes(kSecretBytes);
  if (!bytes) {
    ::unlink(file.c_str());
    return bytes.error().wrap(describe(file, "cannot be made"));
  }
  const std::string line = hexLower(bytes->data(), bytes->size()) + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t put = ::write(handle.fd, line.data() + written, line.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // Saved first, because unlink may change errno.
      const int error = errno;
      ::unlink(file.c_str());
      return Error(describe(file, std::string("cannot be written: ") + std::strerror(error)));
    }
    written += static_cast<std::size_t>(put);
  }
  if (::fsync(handle.fd) != 0) {
    const int error = errno;
    ::unlink(file.c_str());
    return Error(describe(file, std::string("cannot be written: ") + std::strerror(error)));
  }
  return load(file);
}

// CRYPTO_memcmp takes the same time wherever the first difference lies. The comparison is by
// bytes, so the case of the hex digits counts. An empty secret matches nothing, not even an empty
// value.
bool ServiceCredential::matches(std::string_view presented) const {
  // The length of the secret is no secret (it is fixed); only equal lengths are compared.
  if (presented.size() != secret_.size() || secret_.empty()) return false;
  return CRYPTO_memcmp(presented.data(), secret_.data(), secret_.size()) == 0;
}

bool ServiceCredential::accepts(const http::Headers& headers) const {
  const auto presented = headers.get(kServiceCredentialHeader);
  return presented.has_value() && matches(*presented);
}

// A variable that is set but empty counts as unset.
std::filesystem::path serviceCredentialPath() {
  const char* set = std::getenv(kServiceCredentialEnv);
  if (set != nullptr && *set != '\0') return set;
  return dataRoot() / kServiceCredentialFileName;
}

Result<ServiceCredential> loadServiceCredential() {
  return ServiceCredential::load(serviceCredentialPath());
}

}  // namespace common

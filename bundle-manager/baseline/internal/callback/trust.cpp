/*
 * Builds the callback API's HTTP client from a CA file and keeps it until that file changes. Each
 * request for the client stats the file and compares the result with the stamp of the last load.
 * When they differ, the file is checked for a certificate and a new client replaces the cached one
 * under the mutex.
 */
#include "baseline/internal/callback/trust.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>

#include "common/files.hpp"

namespace baseline::callback {

bool CallbackTrust::Stamp::operator==(const Stamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

common::Status checkCallbackCAFile(const std::string& path) {
  auto pem = common::readWholeFile(path);
  if (!pem.ok()) {
    const common::Error* cause = pem.error().cause();
    return common::Error::wrap(fmt::format("read --callback-ca-cert {}", path),
                               cause != nullptr ? *cause : pem.error());
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), BIO_free);
  // The BIO reads pem's memory without copying it, so pem must outlive it. An empty file yields
  // null here.
  X509* first = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (first == nullptr) {
    return common::Error(fmt::format("no certificates found in --callback-ca-cert {}", path));
  }
  X509_free(first);
  return {};
}

CallbackTrust::CallbackTrust(std::string caPath, common::http::ClientOptions base)
    : caPath_(std::move(caPath)), base_(std::move(base)) {}

common::Result<std::shared_ptr<const common::http::Client>> CallbackTrust::client() {
  struct stat st {};
  if (::stat(caPath_.c_str(), &st) != 0) {
    return common::Error::wrap(fmt::format("read --callback-ca-cert {}", caPath_),
                               common::Error(std::strerror(errno)));
  }
  // Taken before the file is read: if the file is replaced in between, the older stamp makes the
  // next call load again.
  Stamp now{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  std::lock_guard lock(mutex_);
  if (client_ && now == loaded_) return client_;
  if (auto checked = checkCallbackCAFile(caPath_); !checked.ok()) return checked.error();
  common::http::ClientOptions options = base_;
  options.caFile = caPath_;
  options.caFileAddsToSystemRoots = true;
  // Overrides whatever base_ holds.
  options.insecureSkipVerify = false;
  client_ = std::make_shared<const common::http::Client>(options);
  loaded_ = now;
  return client_;
}

}  // namespace baseline::callback

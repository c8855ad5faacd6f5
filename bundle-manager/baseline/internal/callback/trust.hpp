// The HTTP client of the callback API when the firmware manager's CA comes from a file. The hub
// may make that file after this service started, and may replace it, so the file is read when a
// call needs it and again whenever it changed, never only at start.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.hpp"
#include "common/http_client.hpp"

namespace baseline::callback {

class CallbackTrust {
 public:
  // `base` gives the time-outs; the file's certificates are trusted in addition to the system's.
  CallbackTrust(std::string caPath, common::http::ClientOptions base);

  // The client for the file as it is now. Fails, naming the file, when the file cannot be read
  // or holds no certificate; a later call tries again.
  common::Result<std::shared_ptr<const common::http::Client>> client();

  const std::string& path() const { return caPath_; }

 private:
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};
    bool operator==(const Stamp& other) const;
  };

  std::string caPath_;
  common::http::ClientOptions base_;
  std::mutex mutex_;
  Stamp loaded_;
  std::shared_ptr<const common::http::Client> client_;
};

// Reads the CA file and checks that it holds at least one PEM certificate.
common::Status checkCallbackCAFile(const std::string& path);

}  // namespace baseline::callback

// A service credential made in a test's folder and named in the environment for the scope of a
// test, as the launcher does for every service it starts.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/scoped_env.hpp"
#include "common/service_credential.hpp"

namespace common::testing {

class ScopedServiceCredential {
 public:
  explicit ScopedServiceCredential(const std::filesystem::path& folder)
      : file_(folder / std::string(kServiceCredentialFileName)), credential_(make(file_)),
        env_(kServiceCredentialEnv, file_.c_str()) {}

  const ServiceCredential& credential() const { return credential_; }
  const std::string& secret() const { return credential_.secret(); }
  const std::filesystem::path& file() const { return file_; }

 private:
  static ServiceCredential make(const std::filesystem::path& file) {
    auto made = ServiceCredential::create(file);
    if (!made.ok()) throw std::runtime_error(made.error().text());
    return *made;
  }

  std::filesystem::path file_;
  ServiceCredential credential_;
  ScopedEnv env_;
};

}  // namespace common::testing

// The package-details cache on Redis.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/json.hpp"
#include "infrastructure/bundle/repository/bundle_info.hpp"
#include "infrastructure/redis/client.hpp"

namespace solver::bundle {

class RedisCache : public Cache {
 public:
  // A time-to-live of zero keeps entries until they are removed outside the service.
  RedisCache(std::shared_ptr<redis::Client> client, std::chrono::milliseconds ttl)
      : client_(std::move(client)), ttl_(ttl) {}

  // A missing key and an empty value are both a miss.
  common::Result<std::optional<std::string>> Get(const std::string& key) override;
  common::Status Set(const std::string& key, const std::string& value) override;
  // Any other value is stored as its JSON text.
  template <class T>
  requires(!std::is_convertible_v<const T&, std::string_view>) common::Status
      SetValue(const std::string& key, const T& value) {
    return Set(key, common::json::encode(value));
  }

 private:
  std::shared_ptr<redis::Client> client_;
  std::chrono::milliseconds ttl_;
};

}  // namespace solver::bundle

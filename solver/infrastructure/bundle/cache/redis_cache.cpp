#include "infrastructure/bundle/cache/redis_cache.hpp"

namespace solver::bundle {

common::Result<std::optional<std::string>> RedisCache::Get(const std::string& key) {
  auto value = client_->Get(key);
  if (!value.ok()) return std::move(value).error();
  if (value->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(value).value());
}

common::Status RedisCache::Set(const std::string& key, const std::string& value) {
  return client_->Set(key, value, ttl_);
}

}  // namespace solver::bundle

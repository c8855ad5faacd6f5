// Finds the target of a request that names no host: the session stored for the cache-dir
// identifier, else the session of the last host used.
#pragma once

#include <optional>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/model/request.hpp"
#include "redfishlib/internal/sessionstore/session_store.hpp"

namespace morvarest::sessionresolver {

class Resolver {
 public:
  explicit Resolver(std::optional<logging::StructuredLogger> logger = std::nullopt)
      : logger_(std::move(logger)) {}

  // The hosts unchanged when there are some or none is needed; else exactly one session host from
  // the store, or "ERROR   : Failed to detect Morva version.".
  common::Result<std::vector<model::Host>> ResolveHosts(const std::vector<model::Command>& commands,
                                                        std::vector<model::Host> hosts,
                                                        sessionstore::SessionStore* store) const;

 private:
  logging::StructuredLogger logger() const;

  std::optional<logging::StructuredLogger> logger_;
};

inline Resolver New(std::optional<logging::StructuredLogger> logger) {
  return Resolver(std::move(logger));
}

}  // namespace morvarest::sessionresolver

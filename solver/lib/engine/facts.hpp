// What the engines know about the server: controller generation and firmware, security state, the
// on-host agent's state and capability, the host and runtime operating system and the platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/core/registry/registry.hpp"
#include "lib/rules/common_rules.hpp"
#include "lib/options/engine_options.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::engine {

// 0 not recognised, 1 Morva 5, 2 Morva 6, 3 Morva 7, 4 Morva 8.
using MorvaGeneration = int;

MorvaGeneration ParseMorvaGeneration(std::string_view name);
using commonrules::extractVersionNumber;
using commonrules::leadingNumber;

bool HasKELDSWKey(std::string_view deviceClass, const std::vector<std::string>& keyNames);
bool CanUpdateRunningKeld(const payload::Keld* keld, bool stale);
bool IsMORVAInstallable(const payload::Installable* installable);
std::tuple<int64_t, int64_t, int64_t> parseOSVersion(std::string_view version, int64_t osType);

class MorvaUtils {
 public:
  explicit MorvaUtils(const payload::CommonPayloadInterface* request) : request_(request) {}
  std::pair<std::string, std::string> GetMorvaTypeAndVersionFromInventory() const;
  bool ShouldForceOfflineForUbuntu(std::string_view name, std::string_view version) const;
  bool IsSecurityStateEnabled() const;
  // The same for the controller name GetMorvaTypeAndVersionFromInventory gave, so a caller that
  // needs both walks the inventory once.
  bool IsSecurityStateEnabled(std::string_view morvaName) const;

 private:
  const payload::CommonPayloadInterface* request_;
};

class KeldUtils {
 public:
  explicit KeldUtils(const payload::CommonPayloadInterface* request) : request_(request) {}
  bool IsKeldInfoAvailable() const;
  bool IsKeldStaleDataExists() const;
  bool AvailableKeldHasOnlineCapability() const;
  void CheckAndUpdateKeldCapability(ZOLTRAEngineOptions* options,
                                    const payload::CommonPayloadInterface* request) const;

 private:
  const payload::CommonPayloadInterface* request_;
};

// Applies `change` (given a payload::InventoryChanges&) to the request's inventory: in place when
// the request is a plain payload, whose SetInventory only assigns, else on a copy handed back
// through SetInventory. The inventory holds every firmware item, so a copy per change costs more
// than the change.
template <class Change>
void ChangeInventory(payload::CommonPayloadInterface& request, Change&& change) {
  if (auto* owned = dynamic_cast<payload::Payload*>(&request)) {
    payload::InventoryChanges changes(owned->Inventory);
    change(changes);
    return;
  }
  payload::Inventory inventory = request.GetInventory();
  payload::InventoryChanges changes(inventory);
  change(changes);
  request.SetInventory(std::move(inventory));
}

class OSUtils {
 public:
  explicit OSUtils(payload::CommonPayloadInterface* request) : request_(request) {}
  bool IsOSInfoAvailable() const;
  bool IsOSSupported() const;
  void InitRuntimeOS();
  void SetOfflineRuntimeOS();

 private:
  payload::CommonPayloadInterface* request_;
};

class PlatformUtils {
 public:
  explicit PlatformUtils(const payload::CommonPayloadInterface* request) : request_(request) {}
  bool IsPlatformSupported() const;

 private:
  const payload::CommonPayloadInterface* request_;
};

// After the pipeline: an Ubuntu host forced offline cannot take Debian packages. Always 0.
int64_t CheckUbuntuFipsDebComponents(
    ZOLTRAEngineOptions* options,
    const std::vector<std::shared_ptr<payload::Installable>>& typeDSequence,
    const registry::RegistryInterface* registry,
    const std::unordered_set<std::string>& exclusionMap);

}  // namespace solver::engine

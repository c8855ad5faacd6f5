// The authentication strategies, one per auth type: they prepare a host's session before its
// first command and clean it up after the last one when --logout was given.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "redfishlib/host_services.hpp"

namespace morvarest::authstrategy {

// Logs out the host's stored session, then runs "login" with the host's user name and password.
class BasicAuthStrategy : public AuthStrategy {
 public:
  std::optional<output::CommandResult> Bootstrap(model::CommandContext& context, model::Host host,
                                                 const std::string& cacheDir) override;
  common::Status Cleanup(model::CommandContext& context, model::Host host,
                         const std::string& cacheDir) override;
  std::string Mode() const override { return model::kAuthBasic; }
  bool RequiresBootstrap() const override { return true; }
};

// Makes the given session token current without contacting the controller.
class SessionAuthStrategy : public AuthStrategy {
 public:
  std::optional<output::CommandResult> Bootstrap(model::CommandContext& context, model::Host host,
                                                 const std::string& cacheDir) override;
  common::Status Cleanup(model::CommandContext& context, model::Host host,
                         const std::string& cacheDir) override;
  std::string Mode() const override { return model::kAuthSession; }
  bool RequiresBootstrap() const override { return true; }
};

class StrategyRegistry {
 public:
  void Add(const std::string& type, std::shared_ptr<AuthStrategy> strategy) {
    strategies_[type] = std::move(strategy);
  }
  // "unsupported auth type: <type>" for a type without a strategy.
  common::Result<std::shared_ptr<AuthStrategy>> Get(const std::string& type) const;

 private:
  std::map<std::string, std::shared_ptr<AuthStrategy>> strategies_;
};

// "basic" and "session".
StrategyRegistry DefaultRegistry();

}  // namespace morvarest::authstrategy

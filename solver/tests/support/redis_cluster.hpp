// A real cluster of redis-server on loopback for one test: three masters, each with one replica,
// every node with the same password (requirepass and masterauth). Built with the cluster's own
// commands, so no other tool is needed; stopped with the object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "support/redis_server.hpp"

namespace solver::testing {

class RedisCluster {
 public:
  // Its waits for the cluster to settle go through `clock`.
  static common::Result<std::unique_ptr<RedisCluster>>
  Start(const std::string& password, const common::Clock& clock = common::systemClock());

  // Nodes 0, 1 and 2 start as masters; node i + 3 is the replica of node i.
  RedisServer& node(size_t index) { return *nodes_.at(index); }
  static constexpr size_t kMasters = 3;

  // The node that serves `slot` as master, as a running node sees it.
  common::Result<size_t> MasterOf(uint16_t slot) const;
  // Waits (a bounded poll) until every running node reports the cluster ok and `index` the
  // master of `slot`.
  common::Status WaitForMaster(uint16_t slot, size_t index) const;

 private:
  explicit RedisCluster(const common::Clock& clock) : clock_(clock) {}
  // The master's port for `slot` in `server`'s CLUSTER SLOTS; 0 when none.
  static common::Result<int> OwnerPort(const RedisServer& server, uint16_t slot);

  const common::Clock& clock_;
  std::vector<std::unique_ptr<RedisServer>> nodes_;
};

}  // namespace solver::testing

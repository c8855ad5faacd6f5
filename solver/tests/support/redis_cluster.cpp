/*
 * Builds a six-node cluster step by step and answers which node serves a slot. Start launches the
 * nodes, introduces them to each other, hands out the slots, attaches the replicas and returns
 * once every node reports the finished layout. The steps depend on each other, so a poll stands
 * between those that need the nodes to agree first. Nodes are told apart by port, which is how a
 * slot's owner in a server's reply is turned back into an index.
 */
#include "support/redis_cluster.hpp"

#include <chrono>
#include <functional>

namespace solver::testing {
namespace {

// Asks `ready` again, with a short pause on `clock` between asks, until it holds or 30 s have
// passed: a cluster settles by gossip, which logs nothing one could wait for on every node.
common::Status Poll(const common::Clock& clock, const std::string& what,
                    const std::function<bool()>& ready) {
  const auto deadline = clock.now() + std::chrono::seconds(30);
  for (;;) {
    // The condition is asked before the deadline is looked at, so it gets at least one try, and
    // one more after the last sleep.
    if (ready()) return common::okStatus();
    if (clock.now() >= deadline)
      return common::Error("redis cluster: " + what + " did not happen within 30 s");
    clock.sleepFor(std::chrono::milliseconds(20));
  }
}

// Turns an error reply into a failed Status, since a command the server refused still arrives as
// an ok Result. The error text uses args 0 and 1, so callers pass at least two.
common::Status Expect(const RedisServer& server, const std::vector<std::string>& args) {
  auto reply = server.Command(args);
  if (!reply.ok()) return std::move(reply).error();
  if (reply->isError()) return common::Error(args.at(0) + " " + args.at(1) + ": " + reply->text);
  return common::okStatus();
}

// A failed connection or an error reply counts as "not yet", so a poll built on this asks again
// instead of giving up.
bool Holds(const RedisServer& server, const std::vector<std::string>& args,
           const std::string& text) {
  auto reply = server.Command(args);
  return reply.ok() && !reply->isError() && reply->text.find(text) != std::string::npos;
}

}  // namespace

common::Result<std::unique_ptr<RedisCluster>> RedisCluster::Start(const std::string& password,
                                                                  const common::Clock& clock) {
  // The constructor is private, which rules out make_unique. On an early return below, the
  // unique_ptr destroys the nodes started so far and so stops their servers.
  std::unique_ptr<RedisCluster> cluster(new RedisCluster(clock));
  for (size_t i = 0; i < 2 * kMasters; ++i) {
    // A short node time-out, so a replica takes over a killed master within a few seconds.
    auto node = RedisServer::Start({.cluster = true,
                                    .password = password,
                                    .tls = false,
                                    .noSlots = true,
                                    .nodeTimeoutMs = 1000});
    if (!node.ok()) return std::move(node).error();
    cluster->nodes_.push_back(std::move(node).value());
  }
  const RedisServer& first = *cluster->nodes_.front();
  // Node 0 meets each of the others, and gossip spreads the rest. The bus port is passed along
  // because it is picked freely and does not follow from the client port.
  for (size_t i = 1; i < cluster->nodes_.size(); ++i) {
    const RedisServer& other = *cluster->nodes_[i];
    common::Status met =
        Expect(first, {"CLUSTER", "MEET", "127.0.0.1", std::to_string(other.port()),
                       std::to_string(other.clusterPort())});
    if (!met.ok()) return std::move(met).error();
  }
  // Each bound is the first slot of a range and one past the last slot of the range before:
  // 0-5460, 5461-10922 and 10923-16383, together all 16384 slots. A gap would keep the cluster
  // from reporting ok.
  const int bounds[kMasters + 1] = {0, 5461, 10923, 16384};
  for (size_t i = 0; i < kMasters; ++i) {
    common::Status assigned =
        Expect(*cluster->nodes_[i], {"CLUSTER", "ADDSLOTSRANGE", std::to_string(bounds[i]),
                                     std::to_string(bounds[i + 1] - 1)});
    if (!assigned.ok()) return std::move(assigned).error();
  }
  // A node can replicate only a master it already knows by id, so this wait has to come before
  // CLUSTER REPLICATE.
  common::Status known = Poll(clock, "every node meeting every other", [&] {
    for (const auto& node : cluster->nodes_) {
      auto nodes = node->Command({"CLUSTER", "NODES"});
      if (!nodes.ok() || nodes->isError()) return false;
      // CLUSTER NODES prints one line per known node, itself included, so six lines are expected.
      // Nodes still in handshake or without an address have a line too and must be ruled out
      // separately.
      size_t lines = 0;
      for (char c : nodes->text) lines += c == '\n' ? 1 : 0;
      if (lines != cluster->nodes_.size() || nodes->text.find("handshake") != std::string::npos ||
          nodes->text.find("noaddr") != std::string::npos)
        return false;
    }
    return true;
  });
  if (!known.ok()) return std::move(known).error();
  for (size_t i = 0; i < kMasters; ++i) {
    auto id = cluster->nodes_[i]->Command({"CLUSTER", "MYID"});
    if (!id.ok()) return std::move(id).error();
    common::Status replicating =
        Expect(*cluster->nodes_[i + kMasters], {"CLUSTER", "REPLICATE", id->text});
    if (!replicating.ok()) return std::move(replicating).error();
  }
  common::Status settled =
      Poll(clock, "the cluster settling with a synced replica per master", [&] {
        // Every node has to show the final layout, not just one: state ok, and three slot ranges
        // with one replica each. Nodes 3 to 5 must also have their link to the master up.
        for (size_t i = 0; i < cluster->nodes_.size(); ++i) {
          const RedisServer& node = *cluster->nodes_[i];
          if (!Holds(node, {"CLUSTER", "INFO"}, "cluster_state:ok")) return false;
          if (i >= kMasters && !Holds(node, {"INFO", "replication"}, "master_link_status:up"))
            return false;
          auto slots = node.Command({"CLUSTER", "SLOTS"});
          if (!slots.ok() || slots->elements.size() != kMasters) return false;
          for (const redis::Reply& range : slots->elements) {
            if (range.elements.size() != 4) return false;  // first, last, master, replica
          }
        }
        return true;
      });
  if (!settled.ok()) return std::move(settled).error();
  return cluster;
}

// Each range holds the first slot, the last slot and then the nodes, master first, with the port
// as a node's second element. Slot 6000 lies in 5461-10922, so right after Start this gives node
// 1's port.
common::Result<int> RedisCluster::OwnerPort(const RedisServer& server, uint16_t slot) {
  auto slots = server.Command({"CLUSTER", "SLOTS"});
  if (!slots.ok()) return std::move(slots).error();
  if (slots->isError()) return common::Error("CLUSTER SLOTS: " + slots->text);
  for (const redis::Reply& range : slots->elements) {
    if (range.elements.size() < 3 || range.elements[2].elements.size() < 2) continue;
    if (slot >= range.elements[0].integer && slot <= range.elements[1].integer)
      return static_cast<int>(range.elements[2].elements[1].integer);
  }
  return 0;
}

// The first running node alone decides, and if it cannot be asked the error is returned. Its view
// may lag behind a takeover, so call WaitForMaster first when a master was killed.
common::Result<size_t> RedisCluster::MasterOf(uint16_t slot) const {
  for (const auto& node : nodes_) {
    if (!node->running()) continue;
    auto port = OwnerPort(*node, slot);
    if (!port.ok()) return std::move(port).error();
    // A port of 0, meaning no owner, matches no node and ends in the error below.
    for (size_t i = 0; i < nodes_.size(); ++i) {
      if (nodes_[i]->port() == *port) return i;
    }
    return common::Error("redis cluster: slot " + std::to_string(slot) + " has no known master");
  }
  return common::Error("redis cluster: no node is running");
}

// After node 0 is killed, WaitForMaster(100, 3) holds once the running nodes all name node 3's
// port for slot 100. Nodes that were killed are passed over, and a failed query counts as "not
// yet". An index out of range throws from at().
common::Status RedisCluster::WaitForMaster(uint16_t slot, size_t index) const {
  const int expected = nodes_.at(index)->port();
  return Poll(clock_, "node " + std::to_string(index) + " serving slot " + std::to_string(slot),
              [&] {
                for (const auto& node : nodes_) {
                  if (!node->running()) continue;
                  if (!Holds(*node, {"CLUSTER", "INFO"}, "cluster_state:ok")) return false;
                  auto port = OwnerPort(*node, slot);
                  if (!port.ok() || *port != expected) return false;
                }
                return true;
              });
}

}  // namespace solver::testing

// A thin Redis client: one node, or a cluster reached through one seed node (slots learnt from
// the seed, MOVED and ASK redirects followed, the slots read again from any known node after a
// node could not be reached), optionally over TLS, with a bounded connection pool per node. Safe
// for concurrent use.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "infrastructure/redis/pool.hpp"

namespace solver::redis {

class Client {
 public:
  virtual ~Client() = default;
  virtual void Close() = 0;
  virtual common::Status Del(const std::string& key) = 0;
  // The value; the empty text (and no error) for a key that does not exist.
  virtual common::Result<std::string> Get(const std::string& key) = 0;
  virtual common::Status Ping() = 0;
  // A time-to-live of zero keeps the value until it is removed.
  virtual common::Status Set(const std::string& key, const std::string& value,
                             std::chrono::milliseconds ttl) = 0;
};

struct ClientOptions {
  Endpoint seed;
  std::string password;  // sent with AUTH on every new connection; never logged
  int64_t db = 0;        // single node only
  bool cluster = false;
  std::shared_ptr<TlsContext> tls;
  size_t poolSize = 10;
  std::chrono::milliseconds dialTimeout{5000};
  std::chrono::milliseconds readTimeout{3000};
  std::chrono::milliseconds writeTimeout{3000};
  int maxRedirects = 3;
};

class PooledRedisClient : public Client {
 public:
  explicit PooledRedisClient(ClientOptions options);
  ~PooledRedisClient() override;

  void Close() override;
  common::Status Del(const std::string& key) override;
  common::Result<std::string> Get(const std::string& key) override;
  common::Status Ping() override;
  common::Status Set(const std::string& key, const std::string& value,
                     std::chrono::milliseconds ttl) override;

  const ClientOptions& options() const { return options_; }

 private:
  struct SlotRange {
    uint16_t first;
    uint16_t last;
    std::string node;  // endpoint text
  };

  // Runs one command on the node owning `key` (any node when `key` is null), following redirects.
  common::Result<Reply> run(const std::vector<std::string>& args, const std::string* key);
  common::Result<Reply> runOn(const Endpoint& endpoint, const std::vector<std::string>& args,
                              bool asking);
  std::shared_ptr<ConnectionPool> poolFor(const Endpoint& endpoint);
  // Reads the slot map from the first known node that answers, `unreachable` tried last.
  common::Status loadSlots(const std::string& unreachable);
  // One node's slot map; every master and replica it names is added to `seen`.
  common::Result<std::vector<SlotRange>> readSlots(const Endpoint& node,
                                                   std::vector<std::string>& seen);
  void learnNode(const Endpoint& node);
  common::Result<Endpoint> nodeForSlot(uint16_t slot);

  const ClientOptions options_;
  std::shared_mutex mutex_;  // guards the members below
  std::map<std::string, std::shared_ptr<ConnectionPool>> pools_;
  std::vector<SlotRange> slots_;
  // Every node learnt of (the seed, the slot map's masters and replicas, redirect targets).
  std::vector<std::string> nodes_;
  std::string lastAnswered_;
  bool slotsLoaded_ = false;
  bool closed_ = false;
};

struct RedisSettings {
  std::string host;
  int64_t port = 6379;
  std::string password;
  int64_t db = 0;
  bool tlsEnabled = false;
  std::string caFile;
  int64_t maxConnections = 100;
  int64_t connectTimeoutSeconds = 5;
  int64_t socketTimeoutSeconds = 3;
  bool cluster = false;
};

// Builds the client and checks it with a ping. The cluster form takes the password, TLS, the pool
// size and the time-outs; the single-node form only the address and database, with the defaults.
common::Result<std::unique_ptr<PooledRedisClient>> NewClient(const RedisSettings& settings);

}  // namespace solver::redis

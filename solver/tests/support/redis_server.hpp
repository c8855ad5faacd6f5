// A real redis-server started for one test on a free loopback port: a plain single node, or a
// one-node cluster (cluster-enabled, all slots assigned) with a password and optionally TLS with
// certificates made for the test. Stopped with the object.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "infrastructure/redis/connection.hpp"
#include "support/log_capture.hpp"

namespace solver::testing {

struct RedisServerOptions {
  bool cluster = false;
  std::string password;
  bool tls = false;
  // A cluster node left without slots, to join a cluster of several (see redis_cluster.hpp).
  bool noSlots = false;
  // The cluster's node time-out; 0 keeps the server's default.
  int nodeTimeoutMs = 0;
};

class RedisServer {
 public:
  static common::Result<std::unique_ptr<RedisServer>> Start(const RedisServerOptions& options = {});
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  int port() const { return port_; }
  int clusterPort() const { return clusterPort_; }
  const std::string& caFile() const { return caFile_; }
  std::string folder() const { return folder_.str(); }

  // One command on a fresh connection (authenticated, over TLS when the server uses it).
  common::Result<redis::Reply> Command(const std::vector<std::string>& args) const;
  // Ends the server at once (SIGKILL to its pid), as a crashed node.
  void Kill();
  bool running() const { return pid_ > 0; }

 private:
  RedisServer() = default;
  static common::Result<std::unique_ptr<RedisServer>> StartOnce(const RedisServerOptions& options);
  common::Status waitForLog(const std::string& text);

  RedisServerOptions options_;
  TempFolder folder_;
  std::string caFile_;
  int port_ = 0;
  int clusterPort_ = 0;
  pid_t pid_ = -1;
  int output_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string log_;
  bool ended_ = false;
};

// A loopback port nobody listens on at the moment of the call.
int FreeLoopbackPort();

}  // namespace solver::testing

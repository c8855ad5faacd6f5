// A bounded pool of connections to one node. A caller takes a connection for one exchange and
// gives it back; when all are taken it waits at most the pool time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "infrastructure/redis/connection.hpp"

namespace solver::redis {

class ConnectionPool {
 public:
  // Runs once on every new connection (AUTH, SELECT); a failure drops the connection.
  using Prepare = std::function<common::Status(Connection&)>;

  ConnectionPool(Endpoint endpoint, ConnectionOptions options, size_t maxConnections,
                 std::chrono::milliseconds waitTimeout, Prepare prepare);
  ~ConnectionPool();

  class Lease {
   public:
    Lease(ConnectionPool* pool, std::unique_ptr<Connection> connection)
        : pool_(pool), connection_(std::move(connection)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_.get(); }

   private:
    ConnectionPool* pool_;
    std::unique_ptr<Connection> connection_;
  };

  common::Result<Lease> Acquire();
  // Closes idle connections; connections in use close when given back.
  void Close();

  const Endpoint& endpoint() const { return endpoint_; }
  // Connections open now, idle and in use.
  size_t openCount() const;

 private:
  void giveBack(std::unique_ptr<Connection> connection);

  const Endpoint endpoint_;
  const ConnectionOptions options_;
  const size_t maxConnections_;
  const std::chrono::milliseconds waitTimeout_;
  const Prepare prepare_;

  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::deque<std::unique_ptr<Connection>> idle_;
  size_t open_ = 0;
  bool closed_ = false;
};

}  // namespace solver::redis

#include "infrastructure/redis/pool.hpp"

namespace solver::redis {

ConnectionPool::ConnectionPool(Endpoint endpoint, ConnectionOptions options, size_t maxConnections,
                               std::chrono::milliseconds waitTimeout, Prepare prepare)
    : endpoint_(std::move(endpoint)), options_(std::move(options)),
      maxConnections_(maxConnections == 0 ? 1 : maxConnections), waitTimeout_(waitTimeout),
      prepare_(std::move(prepare)) {}

ConnectionPool::~ConnectionPool() { Close(); }

ConnectionPool::Lease::~Lease() {
  if (connection_) pool_->giveBack(std::move(connection_));
}

size_t ConnectionPool::openCount() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void ConnectionPool::Close() {
  std::deque<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    open_ -= idle_.size();
    closing.swap(idle_);
  }
  released_.notify_all();
}

void ConnectionPool::giveBack(std::unique_ptr<Connection> connection) {
  std::unique_ptr<Connection> dropped;
  {
    std::lock_guard lock(mutex_);
    if (connection->broken() || closed_) {
      dropped = std::move(connection);
      --open_;
    } else {
      idle_.push_back(std::move(connection));
    }
  }
  released_.notify_one();
}

common::Result<ConnectionPool::Lease> ConnectionPool::Acquire() {
  {
    std::unique_lock lock(mutex_);
    const bool available = released_.wait_for(lock, waitTimeout_, [this] {
      return closed_ || !idle_.empty() || open_ < maxConnections_;
    });
    if (closed_) return common::Error("redis: client is closed");
    if (!available) return common::Error("redis: connection pool timeout", TransportFailure{true});
    if (!idle_.empty()) {
      std::unique_ptr<Connection> connection = std::move(idle_.front());
      idle_.pop_front();
      return Lease(this, std::move(connection));
    }
    ++open_;  // reserve the slot while dialling outside the lock
  }
  auto opened = Connection::Open(endpoint_, options_);
  common::Status prepared = opened.ok() && prepare_ ? prepare_(**opened) : common::okStatus();
  if (!opened.ok() || !prepared.ok()) {
    {
      std::lock_guard lock(mutex_);
      --open_;
    }
    released_.notify_one();
    if (!opened.ok()) return std::move(opened).error();
    return std::move(prepared).error();
  }
  return Lease(this, std::move(opened).value());
}

}  // namespace solver::redis

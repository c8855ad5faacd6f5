// Correlation ids: the request or job a log line belongs to, carried in a Context and remembered
// per thread for the life of a request handler or job runner.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/clock.hpp"

namespace fm::logger {

// A W3C trace context: valid when neither id is all zero.
struct SpanContext {
  std::array<std::uint8_t, 16> traceId{};
  std::array<std::uint8_t, 8> spanId{};
  bool valid() const;
};

// What a request or job carries for its log lines. The default value is the empty background.
struct Context {
  std::optional<SpanContext> span;
  std::string requestId;
  bool isBackground() const { return !span && requestId.empty(); }
};

Context WithRequestID(Context ctx, std::string id);
// Trace and span id, else the request id, else the same from the thread's stored context, else "-
// -".
std::string GetCorrelationID(const Context& ctx);

// The per-thread store. Entries are good for 3 hours after they were stored.
class ThreadContextStore {
 public:
  static constexpr std::chrono::hours kLifetime{3};

  // Entries are dated by `clock`'s wall time; it must outlive the store.
  explicit ThreadContextStore(const common::Clock& clock = common::systemClock());
  void set(Context ctx);
  Context get();
  void clear();
  size_t size() const;

 private:
  struct Entry {
    Context ctx;
    std::chrono::system_clock::time_point storedAt;
  };
  std::chrono::system_clock::time_point now() const;

  // Every request sets, reads and clears its thread's entry: spread over locks so that the
  // serving threads do not queue on one.
  static constexpr std::size_t kShards = 16;
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    std::unordered_map<std::uint64_t, Entry> entries;
  };
  Shard& shardOf(std::uint64_t thread) { return shards_[thread % kShards]; }

  const common::Clock* clock_;
  std::array<Shard, kShards> shards_;
};

// The process-wide store, keyed by the calling thread.
void SetThreadContext(Context ctx);
Context GetThreadContext();
void ClearThreadContext();

}  // namespace fm::logger

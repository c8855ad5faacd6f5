#include "app/server/logger/correlation.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "common/crypto.hpp"

namespace fm::logger {
namespace {

std::uint64_t threadIdentity() {
  thread_local const auto identity = static_cast<std::uint64_t>(::syscall(SYS_gettid));
  return identity;
}

template <size_t N> bool allZero(const std::array<std::uint8_t, N>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::string idOf(const Context& ctx) {
  if (ctx.span && ctx.span->valid()) {
    return common::hexLower(ctx.span->traceId.data(), ctx.span->traceId.size()) + " " +
           common::hexLower(ctx.span->spanId.data(), ctx.span->spanId.size());
  }
  return ctx.requestId;
}

ThreadContextStore& processStore() {
  static ThreadContextStore store;
  return store;
}

}  // namespace

bool SpanContext::valid() const { return !allZero(traceId) && !allZero(spanId); }

Context WithRequestID(Context ctx, std::string id) {
  ctx.requestId = std::move(id);
  return ctx;
}

std::string GetCorrelationID(const Context& ctx) {
  if (std::string id = idOf(ctx); !id.empty()) return id;
  Context stored = GetThreadContext();
  if (!stored.isBackground()) {
    if (std::string id = idOf(stored); !id.empty()) return id;
  }
  return "- -";
}

ThreadContextStore::ThreadContextStore(const common::Clock& clock) : clock_(&clock) {}

std::chrono::system_clock::time_point ThreadContextStore::now() const { return clock_->wallTime(); }

void ThreadContextStore::set(Context ctx) {
  auto stamp = now();
  const std::uint64_t thread = threadIdentity();
  Shard& shard = shardOf(thread);
  std::lock_guard lock(shard.mutex);
  shard.entries[thread] = Entry{std::move(ctx), stamp};
}

Context ThreadContextStore::get() {
  auto stamp = now();
  const std::uint64_t thread = threadIdentity();
  Shard& shard = shardOf(thread);
  std::lock_guard lock(shard.mutex);
  auto found = shard.entries.find(thread);
  if (found == shard.entries.end()) return {};
  if (stamp - found->second.storedAt >= kLifetime) {
    shard.entries.erase(found);
    return {};
  }
  return found->second.ctx;
}

void ThreadContextStore::clear() {
  const std::uint64_t thread = threadIdentity();
  Shard& shard = shardOf(thread);
  std::lock_guard lock(shard.mutex);
  shard.entries.erase(thread);
}

size_t ThreadContextStore::size() const {
  size_t total = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    total += shard.entries.size();
  }
  return total;
}

void SetThreadContext(Context ctx) { processStore().set(std::move(ctx)); }
Context GetThreadContext() { return processStore().get(); }
void ClearThreadContext() { processStore().clear(); }

}  // namespace fm::logger

#include "common/allocator.hpp"

#include <gtest/gtest.h>

#include "common/scoped_env.hpp"

namespace {

using common::testing::ScopedEnv;

// tcmalloc reads its own variables once at start; a property the environment chose that way is
// not overridden by the hub's, whatever value it was given.
TEST(Allocator, PropertiesTheEnvironmentChoseAreLeftToIt) {
  struct Case {
    const char* cacheVariable;
    const char* decommitVariable;
    bool keepsCache;
    bool keepsDecommit;
  } cases[] = {
      {nullptr, nullptr, true, true},  {nullptr, "1", true, false},
      {nullptr, "0", true, false},     {"33554432", nullptr, false, true},
      {"33554432", "1", false, false},
  };
  const common::AllocatorSettings hub = common::hubAllocatorSettings();
  for (const Case& c : cases) {
    ScopedEnv cache("TCMALLOC_MAX_TOTAL_THREAD_CACHE_BYTES", c.cacheVariable);
    ScopedEnv decommit("TCMALLOC_AGGRESSIVE_DECOMMIT", c.decommitVariable);
    const common::AllocatorSettings left = common::leftToEnvironment(hub);
    const auto expected = [](bool keeps, const std::optional<size_t>& value) {
      return keeps ? value : std::nullopt;
    };
    EXPECT_EQ(left.threadCacheBytes, expected(c.keepsCache, hub.threadCacheBytes))
        << (c.cacheVariable ? c.cacheVariable : "<unset>");
    EXPECT_EQ(left.decommitOnFree, expected(c.keepsDecommit, hub.decommitOnFree))
        << (c.decommitVariable ? c.decommitVariable : "<unset>");
  }
}

// The releaser's rule, looked at once a period: much freed goes back at once, a little once
// nothing more was freed for a period (the burst is over), never while frees go on below the mark.
TEST(Allocator, FreedPagesGoBackOnceManyOrOnceQuiet) {
  constexpr size_t kMiB = size_t{1} << 20;
  struct Case {
    size_t freed;
    size_t before;
    bool due;
  } cases[] = {
      {0, 0, false},                 // nothing to hand back
      {4 * kMiB, 0, true},           // at the mark, however busy
      {40 * kMiB, 39 * kMiB, true},  // past it
      {kMiB, kMiB / 2, false},       // still freeing, below the mark
      {kMiB, kMiB, true},            // nothing more freed for a period
      {kMiB / 2, kMiB, true},        // some taken again, nothing more freed
      {4 * kMiB - 1, 4 * kMiB - 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(common::releaseDue(c.freed, c.before, 4 * kMiB), c.due)
        << c.freed << " freed, " << c.before << " before";
}

}  // namespace

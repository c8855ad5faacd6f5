// Native string against std::string: appends, formatting and searches, with the number of heap
// allocations per iteration (a counting allocator for std::string, buffer changes for the native
// one).
#include <cstdio>
#include <memory>
#include <string>

#include "serverlib/ustl_string.hpp"

#include <benchmark/benchmark.h>

namespace {

size_t g_allocations = 0;

template <class T> struct CountingAllocator {
  using value_type = T;
  CountingAllocator() = default;
  template <class U>
  CountingAllocator(const CountingAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
  T* allocate(size_t n) {
    ++g_allocations;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
  bool operator==(const CountingAllocator&) const { return true; }
};
using CountedString = std::basic_string<char, std::char_traits<char>, CountingAllocator<char>>;

constexpr int kPieces = 200;

void BM_AppendNative(benchmark::State& state) {
  size_t buffers = 0;
  for (auto _ : state) {
    ustl::string s;
    uint32_t capacity = s.capacity();
    for (int i = 0; i < kPieces; ++i) {
      s.append("segment-");
      if (s.capacity() != capacity) ++buffers, capacity = s.capacity();
    }
    benchmark::DoNotOptimize(s.c_str());
  }
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(buffers), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AppendNative);

void BM_AppendStd(benchmark::State& state) {
  size_t before = g_allocations;
  for (auto _ : state) {
    CountedString s;
    for (int i = 0; i < kPieces; ++i) s.append("segment-");
    benchmark::DoNotOptimize(s.data());
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocations - before),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AppendStd);

void BM_FormatNative(benchmark::State& state) {
  for (auto _ : state) {
    ustl::string s = ustl::string::Format("host %s slot %d value %08x path %s", "10.0.0.1", 7,
                                          0xBEEFu, "/redfish/v1/Systems/1/Bios");
    benchmark::DoNotOptimize(s.c_str());
  }
}
BENCHMARK(BM_FormatNative);

void BM_FormatStd(benchmark::State& state) {
  for (auto _ : state) {
    char buffer[128];
    int n = std::snprintf(buffer, sizeof(buffer), "host %s slot %d value %08x path %s", "10.0.0.1",
                          7, 0xBEEFu, "/redfish/v1/Systems/1/Bios");
    std::string s(buffer, static_cast<size_t>(n));
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_FormatStd);

std::string haystack() {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "abcabdabe-";
  return text + "needle-in-here";
}

void BM_FindNative(benchmark::State& state) {
  std::string text = haystack();
  ustl::string s(text.c_str());
  for (auto _ : state) benchmark::DoNotOptimize(s.find("needle-in", 0));
}
BENCHMARK(BM_FindNative);

void BM_FindStd(benchmark::State& state) {
  std::string text = haystack();
  for (auto _ : state) benchmark::DoNotOptimize(text.find("needle-in"));
}
BENCHMARK(BM_FindStd);

}  // namespace

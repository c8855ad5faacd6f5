// Per-request cost of authentication: verify the access token, find its session, compare the
// caller's address, with 10,000 live sessions.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/server/api/auth/tokens.hpp"

namespace {

using namespace std::chrono_literals;

struct Fixture {
  // Sessions last 24 hours and tokens 2 hours, so neither runs out during a run.
  Fixture() : store(24, common::systemClock(), false) {
    manager = std::move(fm::auth::JWTManager::New(fm::auth::Bytes(48, 5), 2h)).value();
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 10000; ++i) {
      const std::string id = "session-" + std::to_string(i);
      (void)store.Create({id, "user" + std::to_string(i), "127.0.0.1",
                          "refresh-" + std::to_string(i), now, now + 24h});
      // Ids 0, 100, up to 9900 get a token, which makes 100 tokens spread over the 10,000
      // sessions, each with its session in the store.
      if (i % 100 == 0)
        tokens.push_back(*manager->Generate(id, "user" + std::to_string(i), "127.0.0.1"));
    }
  }
  std::unique_ptr<fm::auth::JWTManager> manager;
  fm::auth::SessionStore store;
  std::vector<std::string> tokens;
};

// Built by the first caller while other threads wait, then shared by both thread counts.
Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_AuthenticateRequest(benchmark::State& state) {
  Fixture& f = fixture();
  // Threads start 7 tokens apart, so thread 3 begins at token 21; the index wraps at the end of
  // the list.
  size_t index = static_cast<size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    const std::string& token = f.tokens[index++ % f.tokens.size()];
    auto claims = f.manager->Validate(token);
    auto session = f.store.Get(claims->SessionID);
    bool same = fm::auth::ClientIPsEqual("127.0.0.1", claims->IPAddress);
    benchmark::DoNotOptimize(session);
    benchmark::DoNotOptimize(same);
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time is used so that the 16-thread rate shows the threads' combined throughput.
BENCHMARK(BM_AuthenticateRequest)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

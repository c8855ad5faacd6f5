// Packet round trips over the channel API against the simulated peer on a local socket.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drell/channel.hpp"
#include "drell_peer.hpp"
#include "settings/native_settings.hpp"

#include <benchmark/benchmark.h>

namespace {

void BM_PlainRoundTrip(benchmark::State& state) {
  std::string socket = "/tmp/native-bench-" + std::to_string(::getpid()) + ".sock";
  drell_sim::DrellPeer peer(socket);
  ::setenv(morva::settings::kDrellSocketVariable, socket.c_str(), 1);
  DrellInitialize(0);
  HCHANNEL channel = nullptr;
  DrellCreateSpecial(&channel, 8);
  auto size = static_cast<uint16_t>(state.range(0));
  std::vector<uint8_t> request(size, 0x5A);
  std::vector<uint8_t> response(4096);
  DRELLHDR header{size, 1, 7, 0, 0};
  std::memcpy(request.data(), &header, sizeof(header));
  if (DrellPacketExchange(channel, request.data(), response.data(), 4096) != 0) state.SkipWithError("no peer");
  for (auto _ : state) {
    benchmark::DoNotOptimize(DrellPacketExchange(channel, request.data(), response.data(), 4096));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size * 2);
  DrellSetTiming([] {
    DrellTiming t = DrellDefaultTiming();
    t.closeMs = 0;
    return t;
  }());
  DrellTerminate();
  DrellSetTiming(DrellDefaultTiming());
}
BENCHMARK(BM_PlainRoundTrip)->Arg(16)->Arg(1024)->Arg(4096);

}  // namespace

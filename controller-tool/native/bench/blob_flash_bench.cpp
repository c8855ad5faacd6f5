// Bulk transfers against the simulated controller on a local socket: whole-blob reads and writes
// in 3820-byte chunks, and device-flash uploads in 2048-byte chunks (generation 5).
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "drell/channel.hpp"
#include "drell/security.hpp"
#include "drell_peer.hpp"
#include "pramo/blob_store.hpp"
#include "pramo/controller_ops.hpp"
#include "pramo_peer.hpp"
#include "settings/native_settings.hpp"

#include <benchmark/benchmark.h>

namespace {

// One simulated controller and one plain channel for a benchmark run.
class Bench {
 public:
  Bench()
      : socket_("/tmp/native-bench-pramo-" + std::to_string(::getpid()) + ".sock"),
        device_(socket_) {
    controller_.Attach(device_);
    ::setenv(morva::settings::kDrellSocketVariable, socket_.c_str(), 1);
    DrellInitialize(0);
    DrellDisableSecurity();
    Morva::s_Generation = 0;
    channel_.Create(0);
  }
  ~Bench() {
    channel_.Close();
    DrellSetTiming([] {
      DrellTiming t = DrellDefaultTiming();
      t.closeMs = 0;
      return t;
    }());
    DrellEnableSecurity();
    DrellTerminate();
    DrellSetTiming(DrellDefaultTiming());
  }
  drell_sim::PramoPeer& controller() { return controller_; }
  DRELL::Channel* channel() { return &channel_; }

 private:
  std::string socket_;
  drell_sim::DrellPeer device_;
  drell_sim::PramoPeer controller_;
  DRELL::Channel channel_;
};

void BM_WholeBlobRead(benchmark::State& state) {
  Bench bench;
  size_t size = static_cast<size_t>(state.range(0));
  bench.controller().PutBlob("bench", "data", std::vector<uint8_t>(size, 0x5A));
  ustl::memblock out;
  for (auto _ : state) {
    if (Morva::BLOB::Read(bench.channel(), "bench", "data", out, nullptr, nullptr) != 0)
      state.SkipWithError("read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WholeBlobRead)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeBlobWrite(benchmark::State& state) {
  Bench bench;
  size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> data(size, 0x5A);
  Morva::BLOB::Create(bench.channel(), "bench", "data", nullptr, nullptr);
  for (auto _ : state) {
    if (Morva::BLOB::Write(bench.channel(), "bench", "data", data.data(),
                           static_cast<uint32_t>(size), nullptr, nullptr) != 0)
      state.SkipWithError("write");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_WholeBlobWrite)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlashUpload(benchmark::State& state) {
  Bench bench;
  size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> image(size, 0xA5);
  for (auto _ : state) {
    Morva::ResetDeviceFlash(bench.channel(), nullptr);
    Morva::OpenDeviceFlash(bench.channel(), nullptr);
    if (Morva::UploadDeviceFlashData(bench.channel(), image.data(), static_cast<uint32_t>(size),
                                     nullptr) != 0)
      state.SkipWithError("upload");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_FlashUpload)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Reading a token from the TPM record: the first read in a process searches the whole index range
// (here 898 other tools' indexes before the record), later reads go straight to the remembered
// index. Runs against a software TPM on loopback.
#include <benchmark/benchmark.h>

#include "apptoken/tpm_request_handler.hpp"
#include "apptoken/tpm_utility.hpp"
#include "support/software_tpm.hpp"

using namespace Morva::VNIC;

namespace {

const ustl::string kId("5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e4");
const ustl::string kToken("0123456789abcdef0123456789abcdef");
const ustl::string kSalt("QVXTOOL_bench");

struct FullRange {
  FullRange() : scope(tpm) {
    // Every index but the range's last is another tool's; the record goes into the last one.
    ok = tpm.running() &&
         tpm.defineMany(TPMUtilityNVImpl::kNvBegin, TPMUtilityNVImpl::kNvCount - 1, 1) &&
         TPMRequestHandler().SaveAppToken(kId, kToken, kSalt, ustl::string()) == 0;
  }
  native_testing::SoftwareTpm tpm;
  native_testing::TpmStoreScope scope;
  bool ok = false;
};

FullRange& fixture() {
  static FullRange* range = new FullRange();  // one TPM for all runs of this process
  return *range;
}

void retrieve(benchmark::State& state, bool cold) {
  if (!fixture().ok) {
    state.SkipWithError("software TPM not available");
    return;
  }
  ustl::string token;
  for (auto _ : state) {
    if (cold) TPMCache::GetInstance().Forget();
    TPMRequestHandler handler;
    if (handler.RetrieveAppToken(kId, kSalt, token) != 0 || !(token == kToken.c_str())) {
      state.SkipWithError("retrieve failed");
      return;
    }
  }
}

void BM_RetrieveColdRangeSearch(benchmark::State& state) { retrieve(state, true); }
void BM_RetrieveCachedHandle(benchmark::State& state) { retrieve(state, false); }

}  // namespace

BENCHMARK(BM_RetrieveColdRangeSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RetrieveCachedHandle)->Unit(benchmark::kMillisecond);

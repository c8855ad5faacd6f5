// Compsig verification of a 256 MiB component against `openssl dgst -sha384` over the same file,
// and ML-DSA-87 verifications per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "signature/component.hpp"
#include "signature/mldsa87.hpp"
#include "support/signing.hpp"
#include "support/tools.hpp"
#include "support/vectors.hpp"

namespace {

using namespace signature;
namespace fs = std::filesystem;

constexpr std::uint64_t kFileSize = 256ULL << 20;

// The component and its eight compsig files, signed with the last key family so every chunk
// goes through all four attempts.
struct Component {
  testing::TempFolder folder;
  fs::path file;
  Component() {
    file = folder.path() / "big.zip";
    std::ofstream out(file, std::ios::binary);
    std::string chunk(kChunkSize, '\0');
    for (std::uint64_t index = 1; index <= kFileSize / kChunkSize; ++index) {
      for (size_t i = 0; i < chunk.size(); i += 4096)
        chunk[i] = static_cast<char>(index * 31 + i / 4096);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      auto signature =
          testing::rsaSign(testing::Family::kGnh, testing::Hash::kSha384, testing::kHeader, chunk);
      testing::writeFileBytes(
          compsigFilePath(folder.path(), "big", index, kFileSize / kChunkSize),
          testing::compsigFile(testing::legacyFingerprint(signature), testing::kHeader));
    }
  }
};

Component& component() {
  static Component instance;
  return instance;
}

void BM_CompsigVerify256MiB(benchmark::State& state) {
  auto& c = component();
  Settings settings;
  settings.keyFolder = testing::dataPath("keys");
  ComponentVerifier verifier(settings);
  double ours = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto status = verifier.VerifyCompsig(c.file, c.folder.path(), "big");
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!status.ok()) state.SkipWithError(status.error().text().c_str());
  }
  double reference = 0;
  for (std::int64_t i = 0; i < state.iterations(); ++i) {
    auto start = std::chrono::steady_clock::now();
    testing::runTool({"openssl", "dgst", "-sha384", c.file.string()}, {}, "/dev/null");
    reference += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  state.counters["ratio_to_openssl_dgst"] = ours / reference;
}
BENCHMARK(BM_CompsigVerify256MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MldsaVerify(benchmark::State& state) {
  auto vectors = testing::loadMldsaVectors();
  auto key = mldsa87::PublicKey::fromBytes(vectors.publicKey);
  const auto& vector = vectors.cases.back();
  for (auto _ : state) {
    auto status = mldsa87::verify(*key, vector.message, vector.signature);
    if (!status.ok()) state.SkipWithError("verification failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MldsaVerify)->Unit(benchmark::kMicrosecond);

}  // namespace

// Compsig verification of a 256 MiB component against `openssl dgst -sha384` over the same file,
// a timestamped 256 MiB executable against `openssl dgst -sha256`, and ML-DSA-87 verifications
// per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "signature/component.hpp"
#include "signature/mldsa87.hpp"
#include "support/pe_image.hpp"
#include "support/signing.hpp"
#include "support/tools.hpp"
#include "support/vectors.hpp"

namespace {

using namespace signature;
namespace fs = std::filesystem;

// An exact multiple of kChunkSize (268435456 / 33554432 = 8), so the divisions below lose nothing
// and no shorter last chunk has to be written or signed.
constexpr std::uint64_t kFileSize = 256ULL << 20;

// The component and its eight compsig files, signed with the last key family so every chunk
// goes through all four attempts.
struct Component {
  testing::TempFolder folder;
  fs::path file;
  Component() {
    file = folder.path() / "big.zip";
    std::ofstream out(file, std::ios::binary);
    // One buffer serves all chunks, so only 32 MiB of the component is held at a time.
    std::string chunk(kChunkSize, '\0');
    for (std::uint64_t index = 1; index <= kFileSize / kChunkSize; ++index) {
      // One byte in every 4096 changes, which is enough to make the chunks differ: byte 0 is 31 in
      // chunk 1 and 62 in chunk 2.
      for (size_t i = 0; i < chunk.size(); i += 4096)
        chunk[i] = static_cast<char>(index * 31 + i / 4096);
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      // The header passed to the signing must be the one stored in the compsig file below, or the
      // signature would not fit it.
      auto signature =
          testing::rsaSign(testing::Family::kGnh, testing::Hash::kSha384, testing::kHeader, chunk);
      testing::writeFileBytes(
          compsigFilePath(folder.path(), "big", index, kFileSize / kChunkSize),
          testing::compsigFile(testing::legacyFingerprint(signature), testing::kHeader));
    }
  }
};

// Built on the first call and kept for the whole run, so writing and signing 256 MiB happens once
// and outside the timed loop.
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
    // Summed by hand beside the library's own timing, because the ratio below needs the total in
    // seconds.
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A refused component marks the run as failed, so that the time of an early error is not taken
    // for a fast verification.
    if (!status.ok()) state.SkipWithError(status.error().text().c_str());
  }
  // Runs after the state loop, so the library's timing leaves it out, and as often as that loop,
  // so the two sums compare directly. Each run includes starting the openssl process.
  double reference = 0;
  for (std::int64_t i = 0; i < state.iterations(); ++i) {
    auto start = std::chrono::steady_clock::now();
    testing::runTool({"openssl", "dgst", "-sha384", c.file.string()}, {}, "/dev/null");
    reference += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  // Below 1 means the verifier was faster: 2.0 s against 2.5 s gives 0.8.
  state.counters["ratio_to_openssl_dgst"] = ours / reference;
}
BENCHMARK(BM_CompsigVerify256MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

// A 256 MiB executable (one code section of that size) signed by a self-signed code-signing
// certificate and stamped by osslsigncode's built-in TSA.
struct Executable {
  testing::TempFolder folder;
  fs::path file;
  fs::path anchors;
  Executable() {
    // A tool that fails throws out of the constructor, so no benchmark runs on a half-made
    // executable.
    auto run = [&](std::vector<std::string> args) {
      if (testing::runTool(args, {}, folder.path() / "tools.log") != 0)
        throw std::runtime_error(args[0] + " failed");
    };
    auto path = [&](const char* name) { return (folder.path() / name).string(); };
    // The common name must equal one of the default Settings::acceptedSigners and the usage must
    // include code signing, or the verification timed below fails.
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("code.key"),
         "-out", path("code.pem"), "-days", "30", "-subj", "/CN=Zanthe Company", "-addext",
         "extendedKeyUsage=codeSigning"});
    // RFC 3161 wants time stamping as a critical usage and the only one.
    run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("tsa.key"),
         "-out", path("tsa.pem"), "-days", "30", "-subj", "/CN=Bench TSA", "-addext",
         "extendedKeyUsage=critical,timeStamping"});
    testing::Bytes image = testing::tinyPeImage();
    constexpr std::uint32_t kCode = 256U << 20;
    // Stores a value in little-endian order, as PE headers do: 0x10000000 becomes 00 00 00 10.
    auto put32 = [&](size_t at, std::uint32_t value) {
      for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const size_t optional = 0x58;
    // 240 is the size of a PE32+ optional header with 16 data directories (112 + 16 * 8); the
    // section table follows it, here at 0x148.
    const size_t section = optional + 240;
    put32(optional + 4, kCode);                                        // size of code
    // Rounded up to whole 0x1000 pages: 0x1000 + 0x10000000 gives 0x10001000.
    put32(optional + 56, (0x1000 + kCode + 0xfff) / 0x1000 * 0x1000);  // size of image
    put32(section + 8, kCode);                                         // virtual size
    put32(section + 16, kCode);                                        // raw size
    image.resize(0x200 + kCode);
    // Starting at 0x400 leaves the headers and the first bytes of code as they were.
    for (size_t i = 0x400; i < image.size(); i += 4096)
      image[i] = static_cast<std::uint8_t>(i >> 12);
    testing::writeFileBytes(folder.path() / "big.exe", image);
    file = folder.path() / "big-signed.exe";
    run({"osslsigncode", "sign", "-certs", path("code.pem"), "-key", path("code.key"), "-h",
         "sha256", "-TSA-certs", path("tsa.pem"), "-TSA-key", path("tsa.key"), "-in",
         path("big.exe"), "-out", file.string()});
    fs::remove(folder.path() / "big.exe");
    // Both certificates are self-signed, so each is its own root: the first is needed for the
    // signing chain, the second for the timestamp.
    anchors = folder.path() / "anchors.pem";
    testing::writeFileBytes(
        anchors, testing::asString(testing::readFileBytes(folder.path() / "code.pem")) +
                     testing::asString(testing::readFileBytes(folder.path() / "tsa.pem")));
  }
};

void BM_ExecutableVerify256MiB(benchmark::State& state) {
  // Made on the first call, before the timed loop, and kept for later calls.
  static Executable executable;
  Settings settings;
  settings.trustAnchors = executable.anchors;
  ComponentVerifier verifier(settings);
  double ours = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto status = verifier.VerifyEXESignatureAndSigner(executable.file);
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!status.ok()) state.SkipWithError(status.error().text().c_str());
  }
  double reference = 0;
  for (std::int64_t i = 0; i < state.iterations(); ++i) {
    auto start = std::chrono::steady_clock::now();
    testing::runTool({"openssl", "dgst", "-sha256", executable.file.string()}, {}, "/dev/null");
    reference += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (256LL << 20)));
  state.counters["ratio_to_openssl_dgst"] = ours / reference;
}
BENCHMARK(BM_ExecutableVerify256MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MldsaVerify(benchmark::State& state) {
  auto vectors = testing::loadMldsaVectors();
  auto key = mldsa87::PublicKey::fromBytes(vectors.publicKey);
  // Refers into `vectors`, which therefore has to stay alive through the loop. Loading and key
  // decoding stay outside the timing.
  const auto& vector = vectors.cases.back();
  for (auto _ : state) {
    auto status = mldsa87::verify(*key, vector.message, vector.signature);
    if (!status.ok()) state.SkipWithError("verification failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MldsaVerify)->Unit(benchmark::kMicrosecond);

}  // namespace

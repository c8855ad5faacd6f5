// Onboarding a bundle folder (copy into the depot with every component's digest checked on the
// way) against the plain copy of the same tree with `cp -r`, and against that copy followed by
// `sha256sum` of the components. Signature checks are left out: they are the verifier's cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>

#include "baseline/bundle.hpp"
#include "common/child_process.hpp"
#include "common/crypto.hpp"
#include "support/bundle_fixture.hpp"

#include <openssl/evp.h>

namespace {

namespace fs = std::filesystem;
using namespace baseline;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 8;

// A bundle tree of kFiles components sharing `bytes`, with its catalogue.
void writeTree(const fs::path& root, int64_t bytes) {
  fs::create_directories(root / "packages");
  fs::create_directories(root / "manifest");
  std::string files;
  std::string chunk(1 << 20, '\0');
  uint64_t state = 88172645463325252ull;
  for (int f = 0; f < kFiles; ++f) {
    const std::string name = "cp" + std::to_string(f) + ".bin";
    std::ofstream out(root / "packages" / name, std::ios::binary);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    for (int64_t left = bytes / kFiles; left > 0; left -= static_cast<int64_t>(chunk.size())) {
      testing::fillPseudoRandom(chunk, state);
      EVP_DigestUpdate(md.get(), chunk.data(), chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md.get(), digest, &len);
    files += std::string(files.empty() ? "" : ",") +
             R"({"Versions":[{"Package":{"Files":[{"Name":")" + name + R"(","SHA256Sum":")" +
             common::hexLower(digest, len) + R"("}]}}]})";
  }
  testing::writeFile(root / "manifest" / "metadata.json",
                     R"({"Bundles":[{"Id":{"Version":"2031.08.08"}}],"Components":[)" + files +
                         "]}");
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool run(std::vector<std::string> argv) {
  common::process::Command cmd{.program = argv[0], .args = {argv.begin() + 1, argv.end()}};
  auto done = common::process::run(cmd);
  return done.ok() && done->exitStatus == 0;
}

void BM_OnboardingAgainstCopy(benchmark::State& state) {
  const int64_t bytes = state.range(0) << 20;
  testing::TempDir dir;
  const fs::path tree = dir.path() / "tree";
  writeTree(tree, bytes);
  auto peer = std::make_shared<testing::FakePeer>();
  Config cfg;
  cfg.BundleUploadMinReserveMB = 1;
  auto manager = std::make_shared<BaselineManager>(
      peer, std::make_shared<LocalDepotStore>(dir.str() + "/depot"), peer, peer, nullptr, cfg);
  manager->verifyComponentFunc = [](const std::string&, const std::string&, const std::string&) {
    return common::Status();
  };
  double onboard = 0, copy = 0, copyAndHash = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto job = manager->UploadFromMountPoint({}, tree.string(), false);
    manager->waitIdle();
    onboard = seconds(Clock::now() - start);
    if (!job.ok() || peer->job(*job).state != kJobComplete) {
      state.SkipWithError("onboarding failed");
      break;
    }
    fs::remove_all(dir.path() / "depot");
    peer->bundles.clear();

    start = Clock::now();
    run({"/bin/cp", "-r", tree.string(), (dir.path() / "copy").string()});
    copy = seconds(Clock::now() - start);
    std::vector<std::string> hash = {"/usr/bin/sha256sum"};
    for (int f = 0; f < kFiles; ++f)
      hash.push_back(
          (dir.path() / "copy" / "packages" / ("cp" + std::to_string(f) + ".bin")).string());
    run(hash);
    copyAndHash = seconds(Clock::now() - start);
    fs::remove_all(dir.path() / "copy");
  }
  state.counters["onboard_s"] = onboard;
  state.counters["cp_s"] = copy;
  state.counters["cp_sha256sum_s"] = copyAndHash;
  state.counters["ratio_to_cp"] = copy > 0 ? onboard / copy : 0;
  state.counters["ratio_to_cp_sha256sum"] = copyAndHash > 0 ? onboard / copyAndHash : 0;
}
BENCHMARK(BM_OnboardingAgainstCopy)->Arg(2048)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Onboarding a bundle folder (copy into the depot with every component's digest checked on the
// way) against the plain copy of the same tree with `cp -r`, against that copy followed by
// `sha256sum` of the components, and against the floor: `cp -r` and one SHA-256 pass
// (`openssl dgst -sha256`) over the same tree run side by side (the copy must hash, so it can be
// no faster than the slower of the two).
// Signature checks are left out: they are the verifier's cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "baseline/bundle.hpp"
#include "common/child_process.hpp"
#include "common/crypto.hpp"
#include "support/bundle_fixture.hpp"

#include <openssl/evp.h>

namespace {

namespace fs = std::filesystem;
using namespace baseline;
using Clock = std::chrono::steady_clock;

constexpr double kGoal = 1.3;

// Component sizes of a typical service pack, as parts of the tree: a few large firmware images,
// more mid-sized ones and many small drivers and utilities (1/4 + 1/4 + 1/4 + 1/4).
std::vector<int64_t> componentSizes(int64_t bytes) {
  std::vector<int64_t> sizes;
  for (auto [count, share] : {std::pair{4, 4}, {16, 4}, {32, 4}, {128, 4}}) {
    for (int i = 0; i < count; ++i) sizes.push_back(bytes / share / count);
  }
  return sizes;
}

std::string componentName(size_t i) { return "cp" + std::to_string(i) + ".bin"; }

// A bundle tree of components sharing `bytes`, with its catalogue.
void writeTree(const fs::path& root, int64_t bytes) {
  fs::create_directories(root / "packages");
  fs::create_directories(root / "manifest");
  std::string files;
  std::string chunk(1 << 20, '\0');
  uint64_t state = 88172645463325252ull;
  const std::vector<int64_t> sizes = componentSizes(bytes);
  for (size_t f = 0; f < sizes.size(); ++f) {
    const std::string name = componentName(f);
    std::ofstream out(root / "packages" / name, std::ios::binary);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    for (int64_t left = sizes[f]; left > 0; left -= static_cast<int64_t>(chunk.size())) {
      testing::fillPseudoRandom(chunk, state);
      const size_t n = static_cast<size_t>(std::min<int64_t>(left, chunk.size()));
      EVP_DigestUpdate(md.get(), chunk.data(), n);
      out.write(chunk.data(), static_cast<std::streamsize>(n));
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
  const size_t fileCount = componentSizes(bytes).size();
  auto hashArgs = [&](const fs::path& folder, const std::vector<std::string>& program) {
    std::vector<std::string> hash = program;
    for (size_t f = 0; f < fileCount; ++f)
      hash.push_back((folder / "packages" / componentName(f)).string());
    return hash;
  };
  double onboard = 0, copy = 0, copyAndHash = 0, copyBesideHash = 0;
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
    run(hashArgs(dir.path() / "copy", {"/usr/bin/sha256sum"}));
    copyAndHash = seconds(Clock::now() - start);
    fs::remove_all(dir.path() / "copy");

    start = Clock::now();
    {
      std::jthread hash([&] { run(hashArgs(tree, {"/usr/bin/openssl", "dgst", "-sha256"})); });
      run({"/bin/cp", "-r", tree.string(), (dir.path() / "copy").string()});
    }
    copyBesideHash = seconds(Clock::now() - start);
    fs::remove_all(dir.path() / "copy");
  }
  state.counters["onboard_s"] = onboard;
  state.counters["cp_s"] = copy;
  state.counters["cp_sha256sum_s"] = copyAndHash;
  state.counters["ratio_to_cp"] = copy > 0 ? onboard / copy : 0;
  state.counters["ratio_to_cp_sha256sum"] = copyAndHash > 0 ? onboard / copyAndHash : 0;
  state.counters["cp_beside_sha256_s"] = copyBesideHash;
  state.counters["ratio_to_cp_beside_sha256"] = copyBesideHash > 0 ? onboard / copyBesideHash : 0;
  state.counters["goal"] = kGoal;
}
BENCHMARK(BM_OnboardingAgainstCopy)->Arg(2048)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

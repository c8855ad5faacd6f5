// Onboarding a signed bundle folder (copy into the depot with every component's digest and
// signature checked) against the same tree's plain copy with `cp -r`, its SHA-256
// (`openssl dgst -sha256`) and its SHA-384 (`openssl dgst -sha384`, the signature's digest), each
// timed alone in the same run: onboarding reads each component once, so it should take little more
// than the slowest of the three. The components are signed as the maker signs them, one compsig
// file per 32 MiB chunk (RSA over SHA-384 with the test keys). The tree comes with its catalogue,
// or with only the XML catalogues, so the metadata generator writes metadata.json on the way.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "baseline/bundle.hpp"
#include "common/child_process.hpp"
#include "common/crypto.hpp"
#include "signature/component.hpp"
#include "support/bundle_fixture.hpp"
#include "support/signing.hpp"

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

std::string componentName(size_t i) { return "cp" + std::to_string(i) + ".zip"; }

// The XML catalogues the generator reads, naming every component.
void writeXMLCatalogues(const fs::path& root, const std::vector<int64_t>& sizes) {
  std::string packages, products;
  for (size_t f = 0; f < sizes.size(); ++f) {
    const std::string name = componentName(f);
    const std::string id = "P" + std::to_string(f);
    packages += "<package>" + name + "</package>\n";
    products += R"(<product id=")" + id + R"("><product_version><id product=")" + id +
                R"(" version="1.0"/><filename>)" + name + R"(</filename><files><file bytes=")" +
                std::to_string(sizes[f]) + R"("><name>)" + name +
                "</name></file></files></product_version></product>\n";
  }
  testing::writeFile(root / "packages" / "bp-2031.08.09.xml",
                     R"(<?xml version="1.0" encoding="UTF-8"?>
<bundle><id product="BENCH" version="2031.08.09"/>
<name><name_xlate lang="en">Kyr12 Bench Pack</name_xlate></name>
<contents>
)" + packages + "</contents></bundle>\n");
  testing::writeFile(root / "manifest" / "meta.xml",
                     "<manifest><meta lang=\"en\">\n" + products + "</meta></manifest>\n");
  testing::writeFile(root / "packages" / "masterdependency.xml", "<masterdependency/>\n");
}

// A bundle tree of components sharing `bytes`, each with its compsig files, and its catalogue
// (metadata.json, or the XML catalogues it is generated from).
void writeTree(const fs::path& root, int64_t bytes, bool withMetadata) {
  namespace sig = signature::testing;
  fs::create_directories(root / "packages");
  fs::create_directories(root / "manifest");
  std::string files;
  std::string chunk;
  uint64_t state = 88172645463325252ull;
  const std::vector<int64_t> sizes = componentSizes(bytes);
  for (size_t f = 0; f < sizes.size(); ++f) {
    const std::string name = componentName(f);
    std::ofstream out(root / "packages" / name, std::ios::binary);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    const uint64_t count = signature::chunkCount(static_cast<uint64_t>(sizes[f]));
    for (uint64_t index = 1; index <= count; ++index) {
      const int64_t left = sizes[f] - static_cast<int64_t>((index - 1) * signature::kChunkSize);
      chunk.resize(static_cast<size_t>(std::min<int64_t>(left, signature::kChunkSize)));
      testing::fillPseudoRandom(chunk, state);
      EVP_DigestUpdate(md.get(), chunk.data(), chunk.size());
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      auto signed_ = sig::rsaSign(sig::Family::kNand, sig::Hash::kSha384, sig::kHeader, chunk);
      testing::writeFile(
          signature::compsigFilePath(root / "packages", "cp" + std::to_string(f), index, count),
          sig::compsigFile(sig::legacyFingerprint(signed_), sig::kHeader));
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(md.get(), digest, &len);
    files += std::string(files.empty() ? "" : ",") +
             R"({"Versions":[{"Package":{"Files":[{"Name":")" + name + R"(","SHA256Sum":")" +
             common::hexLower(digest, len) + R"("}]}}]})";
  }
  if (!withMetadata) return writeXMLCatalogues(root, sizes);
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

void onboardAgainstCopyAndDigests(benchmark::State& state, bool withMetadata) {
  const int64_t bytes = state.range(0) << 20;
  testing::TempDir dir;
  // Where the hub hands bundle folders over: inside the depot.
  const fs::path tree = dir.path() / "depot" / "mounts" / "tree";
  writeTree(tree, bytes, withMetadata);
  // The tree's own write-back is not the onboarding's to wait for.
  ::sync();
  auto peer = std::make_shared<testing::FakePeer>();
  Config cfg;
  cfg.BundleUploadMinReserveMB = 1;
  cfg.MetadataGeneratorPath = METAGEN_BINARY;
  auto manager = std::make_shared<BaselineManager>(
      peer, std::make_shared<LocalDepotStore>(dir.str() + "/depot"), peer, peer, nullptr, cfg);
  // As the installed service checks signatures.
  signature::Settings settings;
  settings.keyFolder = fs::path(SIGNATURE_TEST_DATA) / "keys";
  auto verifier = std::make_shared<signature::ComponentVerifier>(settings);
  manager->verifyComponentFunc = [verifier](const std::string& path, const std::string& folder,
                                            const std::string& id) {
    return verifier->ValidateComponent(path, folder, id);
  };
  manager->verifier = verifier;
  const size_t fileCount = componentSizes(bytes).size();
  auto hashArgs = [&](const std::string& digest) {
    std::vector<std::string> hash = {"/usr/bin/openssl", "dgst", digest};
    for (size_t f = 0; f < fileCount; ++f)
      hash.push_back((tree / "packages" / componentName(f)).string());
    return hash;
  };
  double onboard = 0, copy = 0, sha256 = 0, sha384 = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto job = manager->UploadFromMountPoint({}, tree.string(), false);
    manager->waitIdle();
    onboard = seconds(Clock::now() - start);
    if (!job.ok() || peer->job(*job).state != kJobComplete) {
      const std::string why = job.ok() ? peer->job(*job).message : job.error().text();
      state.SkipWithError(("onboarding failed: " + why).c_str());
      break;
    }
    fs::remove_all(dir.path() / "depot" / "volume");
    peer->bundles.clear();

    start = Clock::now();
    run({"/bin/cp", "-r", tree.string(), (dir.path() / "copy").string()});
    copy = seconds(Clock::now() - start);
    fs::remove_all(dir.path() / "copy");
    start = Clock::now();
    run(hashArgs("-sha256"));
    sha256 = seconds(Clock::now() - start);
    start = Clock::now();
    run(hashArgs("-sha384"));
    sha384 = seconds(Clock::now() - start);
  }
  const double reference = std::max({copy, sha256, sha384});
  state.counters["onboard_s"] = onboard;
  state.counters["cp_s"] = copy;
  state.counters["openssl_sha256_s"] = sha256;
  state.counters["openssl_sha384_s"] = sha384;
  state.counters["ratio_to_max_cp_sha256_sha384"] = reference > 0 ? onboard / reference : 0;
  state.counters["goal"] = kGoal;
}

void BM_OnboardingAgainstCopyAndDigests(benchmark::State& state) {
  onboardAgainstCopyAndDigests(state, true);
}
// The generator's run is part of the onboarding; it reads no component itself.
void BM_OnboardingWithoutMetadataAgainstCopyAndDigests(benchmark::State& state) {
  onboardAgainstCopyAndDigests(state, false);
}
// 2 GiB as a service pack; 1400 MiB keeps the tree and its one copy under 3 GB of scratch space.
BENCHMARK(BM_OnboardingAgainstCopyAndDigests)
    ->Arg(1400)
    ->Arg(2048)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnboardingWithoutMetadataAgainstCopyAndDigests)
    ->Arg(1400)
    ->Arg(2048)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

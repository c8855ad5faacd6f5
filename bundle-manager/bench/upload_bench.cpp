// A 1 GiB bundle sent as a multipart upload over loopback and onboarded: the upload is streamed
// to disk, so the process's peak memory must stay flat whatever the bundle's size.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "baseline/api.hpp"
#include "baseline/bundle.hpp"
#include "common/crypto.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/scoped_service_credential.hpp"
#include "common/text.hpp"
#include "support/bundle_fixture.hpp"

#include <openssl/evp.h>

namespace {

namespace fs = std::filesystem;
using namespace baseline;

// Returns the number on the first line that starts with the key, or -1 when there is no such line
// or its value does not parse. The key must carry its colon: "VmRSS:" on the line "VmRSS:   20480
// kB" leaves "20480 kB" after trimming, and the cut at the first space gives 20480.
int64_t statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string_view rest =
        common::text::trimSpace(std::string_view(line).substr(std::string_view(key).size()));
    return common::text::parseInt64(rest.substr(0, rest.find(' '))).value_or(-1);
  }
  return -1;
}

// One stored (uncompressed) ZIP bundle of `bytes` component data, written in 1 MiB pieces.
void writeBigZip(const fs::path& zip, int64_t bytes) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // Stored entries keep the ZIP at least as large as its component data, so the upload body really
  // has the size under test.
  archive_write_set_format_option(a, "zip", "compression", "store");
  archive_write_open_filename(a, zip.c_str());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "packages/big.bin");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  // The size goes into the header before any data follows. The loop below writes whole 1 MiB
  // pieces, so the size has to be a multiple of 1 MiB; the caller's shift by 20 ensures that.
  archive_entry_set_size(entry, bytes);
  archive_write_header(a, entry);
  std::string chunk(1 << 20, '\0');
  uint64_t state = 88172645463325252ull;
  for (int64_t left = bytes; left > 0; left -= static_cast<int64_t>(chunk.size())) {
    testing::fillPseudoRandom(chunk, state);
    // Hashing each piece as it is written spares a second pass over the data. The digest is known
    // only after the last piece, which is why the metadata entry comes second in the archive.
    EVP_DigestUpdate(md.get(), chunk.data(), chunk.size());
    archive_write_data(a, chunk.data(), chunk.size());
  }
  archive_entry_free(entry);
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  // The version here is the key the benchmark later looks up among the peer's bundles; change both
  // together.
  const std::string metadata =
      R"({"Bundles":[{"Id":{"Version":"2031.07.07"}}],"Components":[{"Versions":[{"Package":{"Files":[)"
      R"({"Name":"big.bin","Bytes":")" +
      std::to_string(bytes) + R"(","SHA256Sum":")" + common::hexLower(digest, len) + R"("}]}}]}]})";
  entry = archive_entry_new();
  archive_entry_set_pathname(entry, "manifest/metadata.json");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, static_cast<la_int64_t>(metadata.size()));
  archive_write_header(a, entry);
  archive_write_data(a, metadata.data(), metadata.size());
  archive_entry_free(entry);
  // Closing writes the ZIP's central directory, which readers need to find the entries.
  archive_write_close(a);
  archive_write_free(a);
}

void BM_MultipartUploadFlatMemory(benchmark::State& state) {
  // The argument is in MiB: 64 << 20 is 67108864 bytes.
  const int64_t bytes = state.range(0) << 20;
  testing::TempDir dir;
  writeBigZip(dir.path() / "bundle.zip", bytes);
  // The hub's secret, as every route but health asks for it.
  const common::testing::ScopedServiceCredential credential{dir.path()};
  auto peer = std::make_shared<testing::FakePeer>();
  Config cfg;
  cfg.BundleUploadMinReserveMB = 1;
  auto manager = std::make_shared<BaselineManager>(
      peer, std::make_shared<LocalDepotStore>(dir.str() + "/depot"), peer, peer, nullptr, cfg);
  // The bundle holds no signature files for big.bin, so the component check is replaced by one
  // that accepts everything.
  manager->verifyComponentFunc = [](const std::string&, const std::string&, const std::string&) {
    return common::Status();
  };
  common::http::ServerOptions options;
  options.maxStreamBytes = static_cast<size_t>(kMaxUploadBodyBytes);
  common::http::Server server(options);
  registerRoutes(
      server.router(),
      std::make_shared<ApiServer>(ApiServer{
          std::make_shared<ManagerOperations>(manager), std::make_shared<StdLogger>(), peer,
          std::make_shared<const common::ServiceCredential>(credential.credential())}));
  if (!server.start().ok()) {
    state.SkipWithError("server did not start");
    return;
  }
  int64_t before = 0, peak = 0;
  for (auto _ : state) {
    // The temporary stream closes at the end of this statement, so the reset takes effect before
    // the next line reads memory. Without it the peak would still include the building of the ZIP.
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak-memory count
    before = statusKiB("VmRSS:");
    common::http::ClientRequest request;
    request.method = "POST";
    request.url = server.baseUrl() + "/v1/firmware-bundles";
    request.multipart = {{"file", "", dir.path() / "bundle.zip", "bundle.zip", "application/zip"}};
    request.headers.set(std::string(common::kServiceCredentialHeader), credential.secret());
    // Client and server run in this one process, so the measured peak covers the sending side as
    // well.
    auto answer = common::http::Client().send(request);
    if (!answer.ok() || answer->status != 202) {
      state.SkipWithError("upload refused");
      break;
    }
    // A 202 only says that the job was accepted; waiting here brings the onboarding itself into
    // the peak.
    manager->waitIdle();
    peak = statusKiB("VmHWM:");
    if (peer->bundles.count("2031.07.07") == 0) state.SkipWithError("bundle not onboarded");
    // Clearing the record and the depot volume keeps a later iteration from passing on this one's
    // result.
    peer->bundles.clear();
    std::error_code ec;
    fs::remove_all(dir.path() / "depot" / "volume", ec);
  }
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
  // Both readings are in KiB: 20480 before and 30720 at the peak give a growth of 10 MiB.
  state.counters["peak_growth_MiB"] = static_cast<double>(peak - before) / 1024;
  state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
  (void)server.stop(std::chrono::seconds(5));
}
// Bundle sizes in MiB: the growth must not follow the size.
BENCHMARK(BM_MultipartUploadFlatMemory)
    ->Arg(64)
    ->Arg(1024)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The computed-token login against the simulated controller over TLS with a software TPM, whole
// and split into its steps: reading the stored token, deriving the next one, the session POST,
// and storing the accepted token back.
#include <cstdlib>
#include <memory>
#include <string>

#include "apptoken/tpm_request_handler.hpp"
#include "redfish/client.hpp"
#include "redfish_sim/simulator.hpp"
#include "support/software_tpm.hpp"
#include "vnic/readiness.hpp"

#include <benchmark/benchmark.h>

namespace {

const std::string kId = "5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e4";
const std::string kName = "MorvaRest";
const std::string kSalt = "QVXTOOL_bench-salt";
const std::string kSeed = "00112233445566778899aabbccddeeff";

// One software TPM, one simulated controller with the app account, and the readiness check
// pointed at the simulator through the environment.
struct World {
  World() {
    scope = std::make_unique<native_testing::TpmStoreScope>(tpm);
    auto started = redfish_sim::Simulator::start({});
    if (!started.ok()) return;
    sim = std::move(*started);
    Morva::VNIC::ReadinessSettings settings = Morva::VNIC::DefaultReadinessSettings();
    settings.fixedAddress = "127.36.38.2";
    settings.retryPauseMs = 0;
    Morva::VNIC::SetReadinessSettings(settings);
    ::setenv("QVX_VNIC_SERVICE_IP", "127.0.0.1", 1);
    ::setenv("QVX_VNIC_SERVICE_PORT", std::to_string(sim->port()).c_str(), 1);
    reset(kSeed);
  }
  ~World() {
    sim.reset();
    Morva::VNIC::SetReadinessSettings(Morva::VNIC::DefaultReadinessSettings());
  }
  void reset(const std::string& token) {
    Morva::VNIC::TPMRequestHandler handler;
    handler.SaveAppToken(ustl::string(kId.c_str()), ustl::string(token.c_str()),
                         ustl::string(kSalt.c_str()), ustl::string());
    (void)sim->putResource("/redfish/v1/AccountService/Oem/Qvx/AppAccounts/7",
                           R"({"Id":"7","HostAppId":")" + kId + R"(","HostAppName":")" + kName +
                               R"(","Oem":{"Qvx":{"SimulatorToken":")" + token + R"("}}})");
  }
  native_testing::SoftwareTpm tpm;
  std::unique_ptr<native_testing::TpmStoreScope> scope;
  std::unique_ptr<redfish_sim::Simulator> sim;
};

void BM_ComputedTokenLogin(benchmark::State& state) {
  World world;
  if (!world.sim || !world.tpm.running()) return state.SkipWithError("no simulator or TPM");
  for (auto _ : state) {
    redfish::Client client("vnic:");
    if (client.Login(kId, kName, kSalt, std::string()) != 0) state.SkipWithError("login failed");
  }
}
BENCHMARK(BM_ComputedTokenLogin)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepRetrieveAppToken(benchmark::State& state) {
  World world;
  if (!world.sim || !world.tpm.running()) return state.SkipWithError("no simulator or TPM");
  for (auto _ : state) {
    Morva::VNIC::TPMRequestHandler handler;
    ustl::string token;
    if (handler.RetrieveAppToken(ustl::string(kId.c_str()), ustl::string(kSalt.c_str()), token) !=
        0)
      state.SkipWithError("retrieve failed");
  }
}
BENCHMARK(BM_StepRetrieveAppToken)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepDeriveToken(benchmark::State& state) {
  redfish::Client client;
  std::string out;
  for (auto _ : state) {
    client.KeyBasedKeyDeriveAppToken(kSeed.c_str(), 32, kName.c_str(), kName.size(), kId.c_str(),
                                     kId.size(), out);
  }
}
BENCHMARK(BM_StepDeriveToken)->Unit(benchmark::kMicrosecond);

void BM_StepReadiness(benchmark::State& state) {
  World world;
  if (!world.sim || !world.tpm.running()) return state.SkipWithError("no simulator or TPM");
  for (auto _ : state) {
    if (Morva::VNIC::ReadyToUse() != 0) state.SkipWithError("not ready");
  }
}
BENCHMARK(BM_StepReadiness)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepReadinessAndSessionPost(benchmark::State& state) {
  World world;
  if (!world.sim || !world.tpm.running()) return state.SkipWithError("no simulator or TPM");
  for (auto _ : state) {
    redfish::Client client("vnic:");  // the readiness check runs here
    redfish::Response response;
    std::string body = R"({"AppToken":")" + kSeed +
                       R"(","Signature":"","DigestType":"None","HostAppId":")" + kId + R"("})";
    if (client.Post(redfish::kSessionsPath, body, response) != 0)
      state.SkipWithError("post failed");
    client.UseAuthToken(response.headers.GetHeader("X-Auth-Token").c_str(),
                        response.headers.GetHeader("Location").c_str());
    client.SetLogoutOnDestroy(true);
  }
}
BENCHMARK(BM_StepReadinessAndSessionPost)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepSaveAppToken(benchmark::State& state) {
  World world;
  if (!world.sim || !world.tpm.running()) return state.SkipWithError("no simulator or TPM");
  for (auto _ : state) {
    Morva::VNIC::TPMRequestHandler handler;
    if (handler.SaveAppToken(ustl::string(kId.c_str()), ustl::string(kSeed.c_str()),
                             ustl::string(kSalt.c_str()), ustl::string()) != 0)
      state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_StepSaveAppToken)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

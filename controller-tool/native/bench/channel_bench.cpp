// Packet round trips over the channel API against the simulated peer on a local socket, plain
// and on a secured channel.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "drell/channel.hpp"
#include "drell/security.hpp"
#include "drell_peer.hpp"
#include "secure_peer.hpp"
#include "settings/native_settings.hpp"

#include <benchmark/benchmark.h>

namespace {

// Times exchanges of state.range(0)-byte packets on a new channel of `purpose` of the initialised
// layer, then ends the layer without the close delay.
void roundTrips(benchmark::State& state, CHANNELPURPOSE purpose, const char* noAnswer) {
  HCHANNEL channel = nullptr;
  DrellCreateSpecial(&channel, purpose);
  auto size = static_cast<uint16_t>(state.range(0));
  std::vector<uint8_t> request(size, 0x5A);
  std::vector<uint8_t> response(4096);
  DRELLHDR header{size, 1, 7, 0, 0};
  std::memcpy(request.data(), &header, sizeof(header));
  if (DrellPacketExchange(channel, request.data(), response.data(), 4096) != 0)
    state.SkipWithError(noAnswer);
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

void BM_PlainRoundTrip(benchmark::State& state) {
  std::string socket = "/tmp/native-bench-" + std::to_string(::getpid()) + ".sock";
  drell_sim::DrellPeer peer(socket);
  ::setenv(morva::settings::kDrellSocketVariable, socket.c_str(), 1);
  DrellInitialize(0);
  roundTrips(state, 8, "no peer");
}
BENCHMARK(BM_PlainRoundTrip)->Arg(16)->Arg(1024)->Arg(4096);

// A P-384 controller identity written as PEM files; false when OpenSSL refuses.
bool writeIdentity(const std::string& certificateFile, const std::string& keyFile) {
  EVP_PKEY* key = EVP_EC_gen("P-384");
  X509* certificate = X509_new();
  bool ok = key != nullptr && certificate != nullptr;
  if (ok) {
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    ok = X509_sign(certificate, key, EVP_sha384()) > 0;
  }
  FILE* out = ok ? std::fopen(certificateFile.c_str(), "wb") : nullptr;
  ok = out != nullptr && PEM_write_X509(out, certificate) == 1;
  if (out != nullptr) std::fclose(out);
  out = ok ? std::fopen(keyFile.c_str(), "wb") : nullptr;
  ok = out != nullptr && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (out != nullptr) std::fclose(out);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return ok;
}

// The same round trip on a secured channel: sealed both ways, with a password
// session.
void BM_EncryptedRoundTrip(benchmark::State& state) {
  std::string base = "/tmp/native-bench-sec-" + std::to_string(::getpid());
  if (!writeIdentity(base + ".pem", base + ".key")) {
    state.SkipWithError("no identity");
    return;
  }
  drell_sim::DrellPeer peer(base + ".sock");
  drell_sim::SecurePeer secure(base + ".pem", base + ".key");
  secure.Attach(peer);
  ::setenv(morva::settings::kDrellSocketVariable, (base + ".sock").c_str(), 1);
  DrellInitialize(0);
  QXSRV_CREDENTIALS credentials;
  credentials.type = DRELL_CredentialType_UserAndPassword;
  credentials.fields.first = const_cast<char*>("admin");
  credentials.fields.second = const_cast<char*>("secret");
  DrellUseCredentials(&credentials);
  roundTrips(state, 0, "no session");
  QXSRV_CREDENTIALS none;
  DrellUseCredentials(&none);
  std::remove((base + ".pem").c_str());
  std::remove((base + ".key").c_str());
}
BENCHMARK(BM_EncryptedRoundTrip)->Arg(16)->Arg(1024)->Arg(4048);

}  // namespace

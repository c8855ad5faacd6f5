// The suites a TLS listener agrees to, seen from a client that offers exactly one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "common/http_server.hpp"
#include "common/temp_folder.hpp"
#include "common/test_certs.hpp"

namespace {

// True when a TLS 1.2 handshake offering only `cipher` completes.
bool handshakes(int port, const char* cipher) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  // Pinning both ends to 1.2 matters: the cipher list set below does not govern TLS 1.3 suites, so
  // a 1.3 handshake could complete whatever `cipher` says.
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
  // Fails when the library finds no suite under that name; no socket is open yet, so there is
  // nothing to close.
  if (SSL_CTX_set_cipher_list(context.get(), cipher) != 1) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{5, 0};  // a stalled handshake fails instead of hanging the test
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  bool done = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    // Declared inside the block so that it is freed before the descriptor is closed; SSL_set_fd
    // leaves closing `fd` to this function.
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
    SSL_set_fd(tls.get(), fd);
    // Only 1 means a finished handshake; a refusal or a timeout gives 0 or less. A client context
    // does not verify the peer by default, so the test certificate needs no trust setup.
    done = SSL_connect(tls.get()) == 1;
    if (done) SSL_shutdown(tls.get());
  }
  ::close(fd);
  return done;
}

TEST(ServerTls, TlsTwelveAgreesToForwardSecretAeadSuitesOnly) {
  common::testing::TempFolder folder;
  auto certificates = common::writeTestCertificates(folder.path());
  ASSERT_TRUE(certificates.ok()) << certificates.error().text();
  common::http::ServerOptions options;
  options.tls = common::http::TlsFiles{certificates->certificateFile, certificates->keyFile};
  common::http::Server server(options);
  ASSERT_TRUE(server.start().ok());
  struct Case {
    const char* cipher;
    bool accepted;
  };
  // Every row has ECDHE key exchange and ECDSA authentication, so only the record protection
  // differs: GCM and ChaCha20-Poly1305 are AEAD, the four refused suites are CBC with an HMAC.
  const Case cases[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", true}, {"ECDHE-ECDSA-AES256-GCM-SHA384", true},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", true}, {"ECDHE-ECDSA-AES128-SHA", false},
      {"ECDHE-ECDSA-AES256-SHA", false},       {"ECDHE-ECDSA-AES128-SHA256", false},
      {"ECDHE-ECDSA-AES256-SHA384", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(handshakes(server.port(), c.cipher), c.accepted) << c.cipher;
  (void)server.stop(std::chrono::seconds(5));
}

}  // namespace

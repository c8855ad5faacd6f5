// OpenPGP signature packets and key files on arbitrary bytes: the packet reader, the issuer text,
// the keyring loader and detached verification against the test keys.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "openpgp.hpp"

namespace {

std::vector<std::uint8_t> testFile(const char* name) {
  std::ifstream in(std::string(SIGNATURE_TEST_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace signature::detail;
  static const std::vector<std::uint8_t> compositeKey = testFile("composite_v6.asc");
  static const std::uint8_t kSigned[] = {'h', 'e', 'a', 'd', 'e', 'r'};
  std::span<const std::uint8_t> input(data, size);
  (void)parseSignaturePacket(input);
  (void)describeSignatureIssuer(input);
  Keyring keyring;
  keyring.addKeyFile(compositeKey);
  (void)keyring.verifyDetached(input, kSigned, 1700000000);
  Keyring loaded;
  (void)loaded.addKeyFile(input);
  return 0;
}

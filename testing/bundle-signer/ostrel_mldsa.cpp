// ML-DSA-87 keys and signatures for the local signing identity (test support).
//   ostrel-mldsa keygen <seed file> <public key file>   new 32-byte seed (0600) and its raw key
//   ostrel-mldsa sign <seed file> <signature file>      signs standard input
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <openssl/rand.h>

#include "mldsa87_signer.hpp"

namespace {

using signature::testing::mldsa87::Seed;

int fail(const std::string& message) {
  std::cerr << "ostrel-mldsa: " << message << "\n";
  return 1;
}

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& data, mode_t mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  out.close();
  return out.good() && ::chmod(path.c_str(), mode) == 0;
}

bool readSeed(const std::string& path, Seed& seed) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != seed.size()) return false;
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(bytes[i]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() != 3 || (args[0] != "keygen" && args[0] != "sign"))
    return fail("usage: ostrel-mldsa keygen <seed> <public key> | sign <seed> <signature>");
  Seed seed{};
  if (args[0] == "keygen") {
    if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1)
      return fail("no random bytes for the seed");
    if (!writeFile(args[1], std::vector<std::uint8_t>(seed.begin(), seed.end()), 0600))
      return fail("cannot write " + args[1]);
    if (!writeFile(args[2], signature::testing::mldsa87::publicKeyFromSeed(seed), 0644))
      return fail("cannot write " + args[2]);
    return 0;
  }
  if (!readSeed(args[1], seed)) return fail(args[1] + " is not a 32-byte seed");
  std::vector<std::uint8_t> message((std::istreambuf_iterator<char>(std::cin)),
                                    std::istreambuf_iterator<char>());
  if (!writeFile(args[2], signature::testing::mldsa87::sign(seed, message), 0644))
    return fail("cannot write " + args[2]);
  return 0;
}

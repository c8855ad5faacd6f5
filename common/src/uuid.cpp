#include "common/uuid.hpp"

#include <openssl/rand.h>
#include <pthread.h>
#include <uuid.h>

#include <atomic>
#include <cstring>

namespace common {

namespace {

// Every request takes an id. Both libuuid and OpenSSL's RAND_bytes take a process-wide lock on
// each call, so each thread draws from OpenSSL's generator in blocks and hands out 16 bytes at a
// time; bytes handed out are wiped from the block.
struct RandomBlock {
  unsigned char bytes[4096];
  std::size_t used = sizeof(bytes);
  unsigned generation = 0;
};

// A forked child must not hand out the bytes its parent will hand out too.
std::atomic<unsigned> forks{0};
void countFork() { forks.fetch_add(1, std::memory_order_relaxed); }
const int forkHandler = pthread_atfork(nullptr, nullptr, countFork);

bool takeRandom(unsigned char* out, std::size_t size) {
  thread_local RandomBlock block;
  const unsigned generation = forks.load(std::memory_order_relaxed);
  if (block.used + size > sizeof(block.bytes) || block.generation != generation) {
    if (RAND_bytes(block.bytes, sizeof(block.bytes)) != 1) return false;
    block.used = 0;
    block.generation = generation;
  }
  std::memcpy(out, block.bytes + block.used, size);
  std::memset(block.bytes + block.used, 0, size);
  block.used += size;
  return true;
}

}  // namespace

std::string newUuid() {
  uuid_t id;
  if (forkHandler == 0 && takeRandom(id, sizeof(id))) {
    id[6] = static_cast<unsigned char>((id[6] & 0x0f) | 0x40);  // version 4
    id[8] = static_cast<unsigned char>((id[8] & 0x3f) | 0x80);  // RFC 4122 variant
  } else {
    uuid_generate_random(id);
  }
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace common

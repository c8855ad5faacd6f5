#include "common/uuid.hpp"

#include <openssl/rand.h>
#include <uuid.h>

namespace common {

std::string newUuid() {
  uuid_t id;
  // OpenSSL's generator keeps one state per thread; libuuid reseeds a process-wide one under a lock
  // on each call, which every request's id paid for.
  if (RAND_bytes(id, sizeof(id)) == 1) {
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

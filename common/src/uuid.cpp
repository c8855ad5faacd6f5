#include "common/uuid.hpp"

#include <uuid.h>

namespace common {

std::string newUuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace common

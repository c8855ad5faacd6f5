#include "internal.hpp"

namespace signature::detail {

common::Status verifyRpm(const Settings&, const std::filesystem::path&) {
  return failure(errUnsupported(), "rpm verification not available");
}

}  // namespace signature::detail

#include "internal.hpp"

namespace signature::detail {

common::Status verifyExecutable(const Settings&, const std::filesystem::path&) {
  return failure(errUnsupported(), "executable verification not available");
}

}  // namespace signature::detail

// Credentials handed over on an inherited descriptor instead of the command line, in the form
// common/credentials_descriptor.hpp declares for both ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/credentials_descriptor.hpp"
#include "common/error.hpp"

namespace morvarest::cli {

inline constexpr std::string_view kCredentialsFdOption = common::credentials::kDescriptorOption;
inline constexpr size_t kMaxCredentialsBytes = common::credentials::kMaxDescriptorBytes;
// Takes "--credentials-fd N" (or "=N") out of `args` (program name first) and answers the user
// name and password read from descriptor N, which is then closed. Without the option nothing
// changes and the answer is empty.
common::Result<std::optional<common::credentials::UserAndPassword>>
TakeCredentialsFromDescriptor(std::vector<std::string>& args);

}  // namespace morvarest::cli

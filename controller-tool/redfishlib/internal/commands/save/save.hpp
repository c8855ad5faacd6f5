// save: writes the current data of one or more types to a local JSON file, optionally enciphered.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::commands::savecmd {

inline constexpr const char* kDefaultFilename = "morvarest.json";
inline constexpr const char* kInvalidKeyMessage =
    "Error: Invalid key has been entered for encryption/decryption.\n";

const ArgTable& ValidArgs();

// AES in counter mode with the key's bytes as the raw key (16, 24 or 32 bytes) and the fixed
// initial counter block every save file uses; fails with kInvalidKeyMessage for another length.
common::Result<std::string> encryptSaveFile(std::string_view plain, std::string_view key);

class SaveCommand : public CommandInterface {
 public:
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override {
    return "Save the current data of one or more types to a local JSON file";
  }
  std::string Name() const override { return "save"; }
  common::Status Validate(model::CommandContext context) override;
};

void Register(Registry& registry);

}  // namespace morvarest::commands::savecmd

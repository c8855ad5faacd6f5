// The signed settings archive shared by the firmware manager and the bundle manager: a tar file
// holding the product's limits, accepted only when its detached OpenPGP signature verifies against
// the configured public key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace common::signed_settings {

inline constexpr std::uint64_t kMaxArchiveBytes = 20971520;  // 20 MiB
inline constexpr std::uint64_t kMaxEntryBytes = 10485760;    // 10 MiB

// The public key that signs the archive: $OSTREL_SYSTEM_KEY_FILE when set, else
// <install>/config/system-signing-key.asc.
std::filesystem::path defaultPublicKeyFile();

// Checks `signature` as a binary (not armoured) detached OpenPGP signature over `data`, made by a
// key of the armoured or binary public key ring `publicKeyRing`. Errors read
// "parsing embedded public key: ..." or "signature verification failed: ...".
Status verifyDetachedSignature(std::string_view publicKeyRing, std::string_view data,
                               std::string_view signature);

// The bytes of the entry whose stored name is exactly `name` (no cleaning, case-sensitive).
Result<std::string> extractFileFromTar(std::string_view archive, std::string_view name);

// Reads the archive and its signature, verifies it with the key in `publicKeyFile` and returns
// the bytes of `entryName` from it. Each failing step names itself ("stat system tar: ...").
Result<std::string> verifySignedArchive(const std::filesystem::path& archivePath,
                                        const std::filesystem::path& signaturePath,
                                        const std::filesystem::path& publicKeyFile,
                                        std::string_view entryName);

}  // namespace common::signed_settings

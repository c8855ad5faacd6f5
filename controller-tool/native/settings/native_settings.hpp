// Generated from native_settings.cmake by generate.cmake; edit those, not this file.
// Values shared by the native part, the installer library, the simulated peers and the tool's
// credential decoder; every copy must agree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morva::settings {

inline constexpr std::uint32_t kCredentialCheckSeed = 0x6D6F7276u;
inline constexpr std::uint32_t kCredentialCheckFactor = 0x01000193u;

inline constexpr char kChannelKdfLabel[] = "PRAMOKDF";
inline constexpr char kChannelKdfContext[] = "DrellChannelV1";
static_assert(sizeof(kChannelKdfLabel) - 1 == 8, "the key-derivation label is 8 bytes");
static_assert(sizeof(kChannelKdfContext) - 1 == 14, "the key-derivation context is 14 bytes");

inline constexpr char kDefaultIssuerDn[] = "C=US, O=Astrane, OU=Morva, CN=Morva Default Issuer";

inline constexpr char kDrellSocketPath[] = "/run/morva/drell.sock";
inline constexpr char kDrellSocketVariable[] = "MORVA_DRELL_SOCKET";

inline constexpr const char* kTrustFiles[] = {"/etc/morva-ca.pem", "/etc/bmc-ca.pem"};

inline constexpr char kResetMagicReboot[] = "RbtMvr7";
inline constexpr char kResetMagicErase[] = "ErsMvr7";
inline constexpr char kResetMagicPurge[] = "PrgMvr7";
inline constexpr char kResetMagicUsers[] = "UsrMvr7";
inline constexpr char kResetMagicPlease[] = "PlzMvr7";
inline constexpr char kResetMagicDnsName[] = "DnsMvr7";
inline constexpr char kResetMagicKeysToo[] = "KeyMvr7";
static_assert(sizeof(kResetMagicReboot) == 8 && sizeof(kResetMagicErase) == 8 && sizeof(kResetMagicPurge) == 8 &&
                  sizeof(kResetMagicUsers) == 8 && sizeof(kResetMagicPlease) == 8 &&
                  sizeof(kResetMagicDnsName) == 8 && sizeof(kResetMagicKeysToo) == 8,
              "reset-type texts are 7 characters");

inline constexpr std::size_t kHttpMaxBody = 67108864u;
inline constexpr char kVnicServiceIp[] = "16.1.15.1";

}  // namespace morva::settings

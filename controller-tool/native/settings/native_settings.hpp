// Generated from native_settings.cmake by generate.cmake; edit those, not this file.
// Values shared by the native part, the installer library and the simulated peers; every copy
// must agree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morva::settings {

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
inline constexpr char kVnicServiceIp[] = "169.254.95.118";

inline constexpr char kNvAuth[] = "QvxToolsNvAuth0001";
static_assert(sizeof(kNvAuth) - 1 == 18, "the NV index authorisation value is 18 characters");
inline constexpr char kHostAppIdMorvaRest[] = "5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e4";
inline constexpr char kHostAppIdKivra[] = "3c8f1e2a-7d45-4b19-9e6a-0f2d8c4b71d3";
inline constexpr char kHostAppIdOstrel[] = "9a4e6b20-1c7f-4e83-a5d2-6b8c3f0e2a95";
inline constexpr char kHostAppIdKeld[] = "e17b5c93-4a2d-4f60-8b1e-d94c2a7f305b";
static_assert(sizeof(kHostAppIdMorvaRest) - 1 == 36 && sizeof(kHostAppIdKivra) - 1 == 36 &&
                  sizeof(kHostAppIdOstrel) - 1 == 36 && sizeof(kHostAppIdKeld) - 1 == 36,
              "host application ids are 36-character GUID texts");
inline constexpr char kHostAppSalt[] = "QVXTOOL_79d503a02d93f7e3d81e9576703699703479f7b69c4ac60238eed95998f63356";
static_assert(sizeof(kHostAppSalt) - 1 == 72, "the application salt is 72 characters");

inline constexpr char kTpmTcti[] = "device:/dev/tpmrm0";
inline constexpr char kTpmTctiVariable[] = "MORVA_TPM_TCTI";
// In a folder of its own under /run, which only root can add to (the lock folder /run/lock is open
// to every account, so anyone could hold a lock file there).
inline constexpr char kTpmLockFile[] = "/run/qvx-tools-tpm/tpm.lock";
inline constexpr char kTpmLockFileVariable[] = "MORVA_TPM_LOCK";

// Controller PCI ids; a device's subsystem id decides its generation set.
inline constexpr const char* kPciVendorIds[] = {"0x1d6a", "0x1e3f"};
inline constexpr const char* kPciDeviceIds[] = {"0x3a20", "0x3a21"};
inline constexpr char kPciSubsystemAbove7[] = "0x00a1";
inline constexpr char kPciSubsystemGen7[] = "0x00a7";
inline constexpr const char* kPciSubsystemsOlder[] = {"0x00a5", "0x00a6"};
inline constexpr char kPciDevicesRoot[] = "/sys/bus/pci/devices";

}  // namespace morva::settings

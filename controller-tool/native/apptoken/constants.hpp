// Fixed texts of the application-token service: Redfish paths and members, the token record's
// tags, the class names of its log lines, and the host applications the token store knows.
#pragma once

#include "settings/native_settings.hpp"

namespace Morva::VNIC {

// Authorisation value of the NV index that holds the token record; shared by every host tool.
inline constexpr const char* NV_AUTH = morva::settings::kNvAuth;
inline constexpr char QVX_VNIC_HDR[] = "QVX_VNIC_HDR";
inline constexpr char QVX_VNIC_TRL[] = "QVX_VNIC_TRL";
inline constexpr char SCHEMA_VERSION[] = "01";

// Class names of the service's log lines.
inline constexpr char VNIC[] = "VNIC";
inline constexpr char UTIL[] = "UTIL";
inline constexpr char TPM_REQUEST_HANDLER[] = "TPMRequestHandler";
inline constexpr char TPM_UTILITY[] = "TPMUtility";
inline constexpr char TPM_UTILITY_NV_IMPL[] = "TPMUtilityNVImpl";
inline constexpr char APP_TOKEN_FIXED_BLOB[] = "AppTokenFixedBlob";

inline constexpr char VNIC_SERVER[] = "vnic:";
inline constexpr char REDFISH_V1_PATH[] = "/redfish/v1";
inline constexpr char APP_ACCOUNTS_MORVA_PATH[] = "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/";
inline constexpr char APP_ACCOUNT_REACREATE[] = "/Actions/QvxMorvaAppAccount.RecreateAccount/";
inline constexpr char SESSION_PATH[] = "/redfish/v1/SessionService/Sessions/";
inline constexpr char APP_TOKEN_RESPONSE_HEADER[] = "X-Auth-AppToken";
inline constexpr char DIGEST_HASH_NONE[] = "None";
inline constexpr char EMPTY_SIGNATURE[] = "";
inline constexpr char OEM[] = "Oem";
inline constexpr char QVX[] = "Qvx";
inline constexpr char MONIKER[] = "Moniker";
inline constexpr char PRODGEN[] = "PRODGEN";
inline constexpr char sERROR[] = "error";
inline constexpr char EXTENDEDINFO[] = "@Message.ExtendedInfo";
inline constexpr char MESSAGE_ARGS[] = "MessageArgs";

// One row of the host-application table.
struct HostApp {
  const char* name;
  const char* id;
};

// The host applications the token store knows, in table order; row 1 is this tool.
inline constexpr HostApp hashTable[] = {
    {"MorvaRest", morva::settings::kHostAppIdMorvaRest},
    {"Kivra", morva::settings::kHostAppIdKivra},
    {"Ostrel", morva::settings::kHostAppIdOstrel},
    {"Keld", morva::settings::kHostAppIdKeld},
};

// This tool's own identity: the self marker, id, name and salt.
inline constexpr char self_var[] = "axbt_pszmbnpe";
inline constexpr const char* HOSTAPP_ID = morva::settings::kHostAppIdMorvaRest;
inline constexpr char HOSTAPP_NAME[] = "MorvaRest";
inline constexpr const char* SALT = morva::settings::kHostAppSalt;

}  // namespace Morva::VNIC

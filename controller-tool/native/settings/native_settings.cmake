# Values the native part, Setwick, the simulated peers and morvarest's --enc decoder must share.
# Edit here, then regenerate native_settings.hpp with the `native_settings` build target.

# Rolling check of scrambled credentials: value = value * factor + byte, from the seed.
set(MORVA_CREDENTIAL_CHECK_SEED "0x6D6F7276u")
set(MORVA_CREDENTIAL_CHECK_FACTOR "0x01000193u")

# Channel session-key derivation: an 8-byte label and a 14-byte context mixed into every key.
set(MORVA_CHANNEL_KDF_LABEL "PRAMOKDF")
set(MORVA_CHANNEL_KDF_CONTEXT "DrellChannelV1")

# Issuer of the controllers' factory certificates, one-line form (short names, ", " between parts).
set(MORVA_DEFAULT_ISSUER_DN "C=US, O=Astrane, OU=Morva, CN=Morva Default Issuer")

# Trust files added to the system defaults when validating a controller certificate.
set(MORVA_TRUST_FILE_1 "/etc/morva-ca.pem")
set(MORVA_TRUST_FILE_2 "/etc/bmc-ca.pem")

# Socket standing in for the channel driver's device (SOCK_SEQPACKET); MORVA_DRELL_SOCKET overrides it.
set(MORVA_DRELL_SOCKET_PATH "/run/morva/drell.sock")

# Reset-type texts of the controller's reset command (7 printable characters each); the
# controller acts only on its own texts.
set(MORVA_RESET_MAGIC_REBOOT "RbtMvr7")
set(MORVA_RESET_MAGIC_ERASE "ErsMvr7")
set(MORVA_RESET_MAGIC_PURGE "PrgMvr7")
set(MORVA_RESET_MAGIC_USERS "UsrMvr7")
set(MORVA_RESET_MAGIC_PLEASE "PlzMvr7")
set(MORVA_RESET_MAGIC_DNSNAME "DnsMvr7")
set(MORVA_RESET_MAGIC_KEYSTOO "KeyMvr7")

# Largest HTTP response body the native client accepts (bytes); longer answers are refused.
set(MORVA_HTTP_MAX_BODY "67108864u")
# The controller's fixed Redfish address on the virtual NIC (the fixed-address readiness source).
set(MORVA_VNIC_SERVICE_IP "16.1.15.1")

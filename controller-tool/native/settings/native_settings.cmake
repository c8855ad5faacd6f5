# Values the native part, Setwick and the simulated peers must share.
# Edit here, then regenerate native_settings.hpp with the `native_settings` build target.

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
# The controller's fixed Redfish address on the virtual NIC: the fixed-address readiness source
# and morvarest's default host.
set(MORVA_VNIC_SERVICE_IP "169.254.95.118")

# Application-token store shared with the installer and the maker's other host tools.
# Authorisation value of the TPM NV index that holds the token record (18 ASCII characters).
set(MORVA_NV_AUTH "QvxToolsNvAuth0001")
# Host applications the token store knows: ids (lower-case GUID texts) and this tool's salt.
set(MORVA_HOSTAPP_ID_MORVAREST "5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e4")
set(MORVA_HOSTAPP_ID_KIVRA "3c8f1e2a-7d45-4b19-9e6a-0f2d8c4b71d3")
set(MORVA_HOSTAPP_ID_OSTREL "9a4e6b20-1c7f-4e83-a5d2-6b8c3f0e2a95")
set(MORVA_HOSTAPP_ID_KELD "e17b5c93-4a2d-4f60-8b1e-d94c2a7f305b")
set(MORVA_HOSTAPP_SALT "QVXTOOL_79d503a02d93f7e3d81e9576703699703479f7b69c4ac60238eed95998f63356")
# TPM access: the TCTI loader's configuration (MORVA_TPM_TCTI overrides it) and the cross-tool
# lock file (MORVA_TPM_LOCK overrides it), locked with flock so a holder that dies lets it go.
set(MORVA_TPM_TCTI "device:/dev/tpmrm0")
set(MORVA_TPM_LOCK_FILE "/run/qvx-tools-tpm/tpm.lock")

# PCI ids of the controller device ("0x" and four lower-case hex digits): two vendor ids, two
# device ids, and the subsystem ids that tell the generations apart. The Linux device list
# (MORVA_PCI_DEVICES_ROOT) stands in for the platform's device enumeration.
set(MORVA_PCI_VENDOR_IDS "0x1d6a" "0x1e3f")
set(MORVA_PCI_DEVICE_IDS "0x3a20" "0x3a21")
set(MORVA_PCI_SUBSYS_ABOVE7 "0x00a1")
set(MORVA_PCI_SUBSYS_GEN7 "0x00a7")
set(MORVA_PCI_SUBSYS_OLDER "0x00a5" "0x00a6")
set(MORVA_PCI_DEVICES_ROOT "/sys/bus/pci/devices")

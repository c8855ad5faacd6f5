// The discovery record printed for each probed address, its codes and its JSON form.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace trawlen {

// Discovery codes, listed in the order the probe tests their conditions.
inline constexpr std::string_view kUnreachable = "VQ-DIS-00001";
inline constexpr std::string_view kRootUnreadable = "VQ-DIS-00002";
inline constexpr std::string_view kNoOemSection = "VQ-DIS-00003";
inline constexpr std::string_view kNoManager = "VQ-DIS-00004";
inline constexpr std::string_view kTypeOrVersionMissing = "VQ-DIS-00009";
inline constexpr std::string_view kNotSupported = "VQ-DIS-00005";
inline constexpr std::string_view kManagedByCloud = "VQ-DIS-00006";
inline constexpr std::string_view kManagedByInfrastructure = "VQ-DIS-00008";
inline constexpr std::string_view kNoFingerprint = "VQ-DIS-00007";

struct ServerInfo {
  std::string IP;
  std::string FQDN;
  std::string HostName;
  std::string Model;
  std::string MORVA;
  std::string MORVAVersion;
  std::string ExternalManager;
  std::string ExternalManagerURI;
  std::string Vendor;
  std::string CertificateFingerprint;
  std::string Error;

  bool operator==(const ServerInfo&) const = default;
};

OSTREL_JSON_FIELDS(ServerInfo, field("ip", &ServerInfo::IP), field("fqdn", &ServerInfo::FQDN),
                   field("hostName", &ServerInfo::HostName), field("model", &ServerInfo::Model),
                   field("morva", &ServerInfo::MORVA),
                   field("morvaVersion", &ServerInfo::MORVAVersion),
                   field("externalManager", &ServerInfo::ExternalManager),
                   field("externalManagerUri", &ServerInfo::ExternalManagerURI),
                   field("vendor", &ServerInfo::Vendor),
                   field("certificateFingerprint", &ServerInfo::CertificateFingerprint),
                   field("error", &ServerInfo::Error, omitEmpty))

// A failed record: only the address and the code.
ServerInfo failedRecord(std::string_view address, std::string_view code);

// SHA-256 digest as 32 upper-case hex pairs joined by ":".
std::string formatFingerprint(std::span<const std::uint8_t> digest);
// The fingerprint of a DER certificate.
std::string certificateFingerprint(std::span<const std::uint8_t> der);

// The printed array: two-space indentation, <>& escaped, one line feed at the end.
std::string formatResults(const std::vector<ServerInfo>& results);

}  // namespace trawlen

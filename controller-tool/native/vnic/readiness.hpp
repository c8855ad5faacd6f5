// Readiness of the controller's Redfish service on the virtual NIC: where it is (the SMBIOS
// host-interface record, the fixed address, or the environment), whether it answers a TCP
// connection, and the few queries on the host-interface record.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/clock.hpp"

namespace Morva::VNIC {

enum ServiceDetailsSource : uint32_t { SMBIOS = 0, DefaultIP = 1, EnvVariable = 2 };

struct ServiceDetails {
  uint8_t format = 0;  // 0 none, 1 IPv4, 2 IPv6
  std::string address;
  uint16_t port = 0;  // 0 means 443
};

// Pauses, time-outs and the administrator check. Tests lower the pauses and replace the clock and
// the check; the defaults are the real ones.
struct ReadinessSettings {
  std::string fixedAddress;           // the fixed-address source; the build setting by default
  uint32_t retryPauseMs = 10000;      // between connection attempts to one source
  uint32_t connectTimeoutMs = 10000;  // one connection attempt
  const common::Clock* clock = &common::systemClock();  // the pauses between attempts
  std::function<bool()> isAdmin;
};
ReadinessSettings DefaultReadinessSettings();
// Replaces the settings (process-wide) and forgets the remembered host-interface record.
void SetReadinessSettings(ReadinessSettings settings);

// Readiness checks and app-token work run one at a time in a process (the tool serves up to ten
// hosts at once); every caller holds this lock around them. It may be taken again by its holder.
std::recursive_mutex& ServiceLock();

inline constexpr int kReady = 0;
inline constexpr int kNotAdministrator = -60;
inline constexpr int kNoSourceConnects = -50;
inline constexpr int kException = -35;

int ReadyToUse(bool unused = false);
bool isUserAdmin();
void GetServiceDetails(ServiceDetailsSource source, ServiceDetails& details, bool& valid);
bool VerifyConnectivity(const ServiceDetails& details);
bool Exists();
int GetIPFormat(const std::string& text);
void FormatAddress(std::string& text, uint8_t format, const uint8_t* bytes);
std::string GetIPAddress();
uint16_t GetServicePort();
std::string GetHostAddress();
std::string GetFQDN();
std::wstring GetDeviceID();
std::string GetSubnet();
int ConfigureOSNetworkStack();

// The details of the last successful check (empty after a failed one).
ServiceDetails CurrentServiceDetails();

}  // namespace Morva::VNIC

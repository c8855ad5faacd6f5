// The host operating system as one of four variants, each answering by its own rules which files
// it installs and whether a component's supported systems cover it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/payload/inventory.hpp"
#include "lib/payload/packages_info.hpp"

namespace solver::payload {

struct OSVersionInfo {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Build = 0;
  int64_t MaxBuild = 0;
  int64_t MinBuild = 0;
};

// Major, minor, build and revision of a dotted version; all 0 for more than four parts.
std::array<int64_t, 4> ParseVersionString(std::string_view text);

// Short host name for an OS type code ("windows", "vmware", "rhel", "sles", "ubuntu", "azure",
// or "UnKnown").
std::string ShortOSNameFromType(int64_t osType);
// Whether the OS type code is a Windows or Azure Stack host.
bool IsWindowsFamilyOSType(int64_t osType);

class OSCoreInterface {
 public:
  virtual ~OSCoreInterface() = default;
  virtual std::vector<std::string> GetOSComponentExtension() const = 0;
  virtual std::string_view GetOSName() const = 0;
  virtual std::string_view GetOSSysDescription() const = 0;
  virtual int64_t GetOSTypeInt() const = 0;
  virtual std::string GetOsType() const = 0;
  virtual std::string GetShortOSNameFromType() const = 0;
  virtual OSVersionInfo GetVersion() const = 0;
  virtual bool IsCompatibleWithOS(std::span<const SupportedOS> supported,
                                  std::string_view fileName) const = 0;
  virtual bool IsOSNameMatch(std::string_view name) const = 0;
  virtual std::array<int64_t, 4> ParseVersionString(std::string_view text) const = 0;
};

// The variant for a host record; an absent host gives the no-host variant. The variant refers to
// the record (it does not copy it), so the record must outlive it.
std::unique_ptr<OSCoreInterface> AsOSCoreInterface(const HostOS* host);

}  // namespace solver::payload

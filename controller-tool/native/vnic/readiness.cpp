#include "vnic/readiness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "serverlib/debug_log.hpp"
#include "serverlib/smbios.hpp"
#include "settings/native_settings.hpp"

namespace Morva::VNIC {

namespace {

// Copies of the remembered host-interface record's parts: the USB description and the
// Redfish-over-IP protocol data.
struct Type42 {
  bool present = false;
  std::vector<uint8_t> usb;
  std::vector<uint8_t> redfish;
};

struct State {
  ReadinessSettings settings = DefaultReadinessSettings();
  ServiceDetails current;
  Type42 type42;
};

State& state() {
  static State* instance = new State();
  return *instance;
}

bool realIsAdmin() {
  if (::geteuid() == 0) {
    _DebugPrintLevel(qxsrv::kDebugInfo, L"VNIC::ReadyToUse : Access granted for elevated user.\n");
    return true;
  }
  // The root group stands in for the platform's administrators group.
  int count = ::getgroups(0, nullptr);
  if (count < 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = ::getgroups(count, groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] == 0) {
      _DebugPrintLevel(qxsrv::kDebugInfo, L"VNIC::ReadyToUse : Access granted for Admin user.\n");
      return true;
    }
  }
  return false;
}

// Whole-text matches of a dotted quad without leading zeros, and of eight hexadecimal groups.
bool isIPv4(const std::string& text) {
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = part < 3 ? text.find('.', pos) : text.size();
    if (end == std::string::npos) return false;
    std::string_view digits(text.data() + pos, end - pos);
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
      return false;
    unsigned value = 0;
    auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || stop != digits.data() + digits.size() || value > 255) return false;
    pos = end + 1;
  }
  return true;
}

bool isFullIPv6(const std::string& text) {
  size_t pos = 0;
  for (int group = 0; group < 8; ++group) {
    size_t end = group < 7 ? text.find(':', pos) : text.size();
    if (end == std::string::npos || end == pos || end - pos > 4) return false;
    for (size_t i = pos; i < end; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    pos = end + 1;
  }
  return true;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool forgetType42() {
  state().type42 = Type42();
  return false;
}

}  // namespace

ReadinessSettings DefaultReadinessSettings() {
  ReadinessSettings settings;
  settings.fixedAddress = morva::settings::kVnicServiceIp;
  settings.isAdmin = realIsAdmin;
  return settings;
}

void SetReadinessSettings(ReadinessSettings settings) {
  std::lock_guard<std::recursive_mutex> guard(ServiceLock());
  ReadinessSettings defaults = DefaultReadinessSettings();
  if (settings.clock == nullptr) settings.clock = defaults.clock;
  if (!settings.isAdmin) settings.isAdmin = defaults.isAdmin;
  state().settings = std::move(settings);
  state().type42 = Type42();
  state().current = ServiceDetails();
}

std::recursive_mutex& ServiceLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex();
  return *lock;
}

ServiceDetails CurrentServiceDetails() {
  std::lock_guard<std::recursive_mutex> guard(ServiceLock());
  return state().current;
}

bool isUserAdmin() { return state().settings.isAdmin(); }

int ReadyToUse(bool) {
  std::lock_guard<std::recursive_mutex> guard(ServiceLock());
  State& s = state();
  try {
    _DebugPrintLevel(qxsrv::kDebugInfo, L"VNIC::ReadyToUse : Start \n");
    if (!isUserAdmin()) {
      _DebugPrintLevel(
          qxsrv::kDebugError,
          L"VNIC::ReadyToUse : Not running with Administrator privileges on Windows.\n");
      return kNotAdministrator;
    }
    _DebugPrintLevel(qxsrv::kDebugInfo,
                     L"VNIC::ReadyToUse : Running with Administrator privileges on Windows.\n");
    for (ServiceDetailsSource source : {SMBIOS, DefaultIP, EnvVariable}) {
      ServiceDetails details;
      bool valid = false;
      GetServiceDetails(source, details, valid);
      if (!valid || details.address.empty()) continue;
      for (int attempt = 1; attempt <= 3; ++attempt) {
        if (VerifyConnectivity(details)) {
          _DebugPrintLevel(qxsrv::kDebugInfo, L"VNIC::GetServiceDetails(), Message :%hs \n",
                           "VerifyConnectivity Success");
          s.current = details;
          return kReady;
        }
        if (attempt < 3) {
          _DebugPrintLevel(qxsrv::kDebugWarning, L"VerifyConnectivity failed. Retrying %d.\n",
                           attempt);
          s.settings.clock->sleepFor(std::chrono::milliseconds(s.settings.retryPauseMs));
        }
      }
    }
    s.current = ServiceDetails();
    _DebugPrintLevel(qxsrv::kDebugInfo, L"VNIC::ReadyToUse : End \n");
    return kNoSourceConnects;
  } catch (const std::exception& e) {
    s.current = ServiceDetails();
    _DebugPrintLevel(qxsrv::kDebugError, L"VNIC::ReadyToUse : %hs\n",
                     (std::string("Generic Exception ") + e.what()).c_str());
    return kException;
  } catch (...) {
    s.current = ServiceDetails();
    _DebugPrintLevel(qxsrv::kDebugError, L"VNIC::ReadyToUse : %hs\n", "Unknown Exception");
    return kException;
  }
}

void GetServiceDetails(ServiceDetailsSource source, ServiceDetails& details, bool& valid) {
  details = ServiceDetails();
  valid = false;
  try {
    switch (source) {
    case DefaultIP:
      _DebugPrintLevel(qxsrv::kDebugInfo, L"VNIC::GetServiceDetails(), Using DefaultIP\n");
      details.format = 1;
      details.address = state().settings.fixedAddress;
      details.port = 443;
      valid = true;
      return;
    case SMBIOS: {
      _DebugPrintLevel(qxsrv::kDebugInfo, L"VNIC::GetServiceDetails(), Using SMBIOS\n");
      if (!Exists()) {
        _DebugPrintLevel(qxsrv::kDebugError, L"VNIC::GetServiceDetails(), ErrorMessage: %hs\n",
                         "VNIC::Exists returned false");
        return;
      }
      const std::vector<uint8_t>& data = state().type42.redfish;
      details.format = 1;
      FormatAddress(details.address, 1, data.data() + 52);
      uint16_t port = le16(data.data() + 84);
      details.port = port == 0 ? 443 : port;
      valid = true;
      return;
    }
    case EnvVariable: {
      _DebugPrintLevel(qxsrv::kDebugInfo, L"VNIC::GetServiceDetails(), Using EnvVariable\n");
      const char* address = std::getenv("QVX_VNIC_SERVICE_IP");
      if (address == nullptr) {
        _DebugPrintLevel(qxsrv::kDebugWarning, L"VNIC::GetServiceDetails(), WarnMessage: %hs\n",
                         "Environment Variable: QVX_VNIC_SERVICE_IP not found");
        return;
      }
      int format = GetIPFormat(address);
      if (format == 0) {
        _DebugPrintLevel(qxsrv::kDebugError,
                         L"VNIC::GetServiceDetails(), ErrorMessage: %hs, value:%hs\n",
                         "Unknown IP Format in Environment Variable: QVX_VNIC_SERVICE_IP", address);
        return;
      }
      details.format = static_cast<uint8_t>(format);
      details.address = address;
      valid = true;
      details.port = 443;
      const char* port = std::getenv("QVX_VNIC_SERVICE_PORT");
      if (port == nullptr) {
        _DebugPrintLevel(qxsrv::kDebugWarning, L"VNIC::GetServiceDetails(), WarnMessage: %hs\n",
                         "Environment Variable: QVX_VNIC_SERVICE_PORT not found, using default");
        return;
      }
      unsigned value = 0;
      const char* end = port + std::strlen(port);
      auto [stop, ec] = std::from_chars(port, end, value);
      if (*port == 0 || ec != std::errc() || stop != end || value > 65535) {
        _DebugPrintLevel(qxsrv::kDebugError, L"VNIC::GetServiceDetails(), ErrorMessage: %hs\n",
                         "Unable to get port from QVX_VNIC_SERVICE_PORT value, using default");
        return;
      }
      details.port = static_cast<uint16_t>(value);
      return;
    }
    default:
      _DebugPrintLevel(qxsrv::kDebugError, L"VNIC::GetServiceDetails(), ErrorMessage: %hs\n",
                       "Source not yet implemented ");
      return;
    }
  } catch (const std::exception& e) {
    details = ServiceDetails();
    valid = false;
    _DebugPrintLevel(qxsrv::kDebugError, L"VNIC::GetServiceDetails(), ErrorMessage: %hs\n",
                     (std::string("Generic Exception ") + e.what()).c_str());
  }
}

int GetIPFormat(const std::string& text) {
  if (isIPv4(text)) return 1;
  if (isFullIPv6(text)) return 2;
  return 0;
}

bool VerifyConnectivity(const ServiceDetails& details) {
  sockaddr_storage address{};
  socklen_t size = 0;
  uint16_t port = details.port == 0 ? 443 : details.port;
  int family = 0;
  if (details.format == 1) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = family = AF_INET;
    v4->sin_port = htons(port);
    size = sizeof(sockaddr_in);
    if (::inet_pton(AF_INET, details.address.c_str(), &v4->sin_addr) != 1) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"VNIC::VerifyConnectivity(), ErrorMessage: Invalid IP\n");
      return false;
    }
  } else if (details.format == 2) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = family = AF_INET6;
    v6->sin6_port = htons(port);
    size = sizeof(sockaddr_in6);
    if (::inet_pton(AF_INET6, details.address.c_str(), &v6->sin6_addr) != 1) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"VNIC::VerifyConnectivity(), ErrorMessage: Invalid IP\n");
      return false;
    }
  } else {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"VNIC::VerifyConnectivity(), ErrorMessage: Unknown IP Format\n");
    return false;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"VNIC::VerifyConnectivity(), ErrorMessage: INVALID_SOCKET\n");
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0) {
    _DebugPrintLevel(qxsrv::kDebugInfo, L"VNIC::VerifyConnectivity(), InfoMessage: Success\n");
    return true;
  }
  if (errno != EINPROGRESS) {
    _DebugPrintLevel(qxsrv::kDebugError, L"VNIC::VerifyConnectivity(), ErrorMessage: Failed, %hs\n",
                     std::to_string(errno).c_str());
    return false;
  }
  _DebugPrintLevel(qxsrv::kDebugInfo, L"VNIC::VerifyConnectivity(), InProgress, time(10)s\n");
  pollfd p{fd, POLLOUT, 0};
  int ready = ::poll(&p, 1, static_cast<int>(state().settings.connectTimeoutMs));
  if (ready == 0) {
    _DebugPrintLevel(qxsrv::kDebugError, L"VNIC::VerifyConnectivity(), ErrorMessage: Timeout\n");
    return false;
  }
  if (ready < 0) {
    _DebugPrintLevel(qxsrv::kDebugError, L"VNIC::VerifyConnectivity(), ErrorMessage: Failed, %hs\n",
                     std::to_string(errno).c_str());
    return false;
  }
  int pending = 0;
  socklen_t length = sizeof(pending);
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length);
  if (pending == 0 && (p.revents & POLLOUT) != 0) {
    _DebugPrintLevel(qxsrv::kDebugInfo, L"VNIC::VerifyConnectivity(), InfoMessage: Success\n");
    return true;
  }
  _DebugPrintLevel(qxsrv::kDebugError,
                   L"VNIC::VerifyConnectivity(), Socket Error Detected. Code: %d, Message: %hs\n",
                   pending, std::to_string(pending).c_str());
  return false;
}

bool Exists() {
  std::lock_guard<std::recursive_mutex> guard(ServiceLock());
  Type42& t = state().type42;
  if (t.present) return true;
  try {
    const qxsrv::SMBIOS_RECORD* record = qxsrv::SMBios.GetRecordByType(42);
    if (record == nullptr) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"VNIC::Exists, ErrorMessage: No Type 42 SMBIOS Record present\n");
      return forgetType42();
    }
    // Everything read below lies inside the record's formatted area.
    const auto* bytes = reinterpret_cast<const uint8_t*>(record);
    const size_t length = record->length;
    size_t n = length > 5 ? bytes[5] : 0;
    if (length < 7 || bytes[4] != 0x40 || n == 0) {
      _DebugPrintLevel(
          qxsrv::kDebugError,
          L"VNIC::Exists, ErrorMessage: Type 42 SMBIOS Record, Not a Network Interface\n");
      return forgetType42();
    }
    if (bytes[6] != 2 || n <= 7 || 6 + n >= length) {
      _DebugPrintLevel(qxsrv::kDebugError,
                       L"VNIC::Exists, ErrorMessage: Type 42 SMBIOS Record, Not a USB Interface\n");
      return forgetType42();
    }
    std::vector<uint8_t> usb(bytes + 6, bytes + 6 + n);
    size_t count = bytes[6 + n];
    size_t at = 6 + n + 1;
    for (size_t i = 0; i < count && at + 2 <= length; ++i) {
      uint8_t type = bytes[at];
      size_t dataLength = bytes[at + 1];
      const uint8_t* data = bytes + at + 2;
      if (at + 2 + dataLength > length) break;
      if (type == 4 && dataLength > 91 && data[51] == 1 &&
          91 + static_cast<size_t>(data[90]) <= dataLength) {
        t.usb = std::move(usb);
        t.redfish.assign(data, data + dataLength);
        t.present = true;
        return true;
      }
      at += 2 + dataLength;
    }
    _DebugPrintLevel(qxsrv::kDebugError, L"VNIC::Exists, ErrorMessage: No IPv4 protocol\n");
    return forgetType42();
  } catch (const std::exception& e) {
    _DebugPrintLevel(qxsrv::kDebugError, L"VNIC::Exists(), ErrorMessage: %hs\n", e.what());
    return forgetType42();
  }
}

void FormatAddress(std::string& text, uint8_t format, const uint8_t* bytes) {
  if (format == 1) {
    text = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
  } else if (format == 2) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET6, bytes, buffer, sizeof(buffer)) != nullptr) text = buffer;
  }
}

std::string GetIPAddress() {
  std::lock_guard<std::recursive_mutex> guard(ServiceLock());
  if (ReadyToUse() != kReady) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"VNIC::GetIPAddress(), ErrorMessage: ReadyToUse failed\n");
    return {};
  }
  return state().current.address;
}

uint16_t GetServicePort() {
  std::lock_guard<std::recursive_mutex> guard(ServiceLock());
  if (ReadyToUse() != kReady) {
    _DebugPrintLevel(qxsrv::kDebugError,
                     L"VNIC::GetServicePort(), ErrorMessage: ReadyToUse failed\n");
    return 443;
  }
  return state().current.port;
}

std::string GetHostAddress() {
  std::lock_guard<std::recursive_mutex> guard(ServiceLock());
  if (!Exists()) return {};
  std::string text;
  FormatAddress(text, state().type42.redfish[17], state().type42.redfish.data() + 18);
  return text;
}

std::string GetFQDN() {
  std::lock_guard<std::recursive_mutex> guard(ServiceLock());
  if (!Exists()) return {};
  const std::vector<uint8_t>& data = state().type42.redfish;
  return std::string(reinterpret_cast<const char*>(data.data() + 91), data[90]);
}

std::wstring GetDeviceID() {
  std::lock_guard<std::recursive_mutex> guard(ServiceLock());
  if (!Exists()) return {};
  const std::vector<uint8_t>& usb = state().type42.usb;
  wchar_t buffer[64];
  std::swprintf(buffer, 64, L"USB\\VID_%04X&PID_%04X", le16(usb.data() + 1), le16(usb.data() + 3));
  return buffer;
}

std::string GetSubnet() { return {}; }

int ConfigureOSNetworkStack() {
  std::lock_guard<std::recursive_mutex> guard(ServiceLock());
  if (!Exists()) return -33;
  return ReadyToUse() == kReady ? -1 : 0;
}

}  // namespace Morva::VNIC

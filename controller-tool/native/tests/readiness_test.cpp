#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "support/vnic_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Morva::VNIC;
using native_testing::HostInterfaceDef;

// A listening socket that only counts the connections made to it.
class Listener {
 public:
  Listener(int family, const char* address, uint16_t port = 0) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_storage storage{};
    socklen_t size;
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      inet_pton(AF_INET, address, &v4->sin_addr);
      size = sizeof(*v4);
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      inet_pton(AF_INET6, address, &v6->sin6_addr);
      size = sizeof(*v6);
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &size) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  ~Listener() { ::close(fd_); }
  uint16_t port() const { return port_; }
  int Accepted() {
    int n = 0;
    for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) ::close(c);
    return n;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class NativeReadiness : public native_testing::VnicFixture {};

TEST_F(NativeReadiness, SourcesInOrder) {
  Listener service(AF_INET, "127.0.0.1");
  // SMBIOS first: the variables are never read.
  HostInterfaceDef def;
  def.port = service.port();
  useTable(&def);
  ::setenv("QVX_VNIC_SERVICE_IP", "not an address", 1);
  ASSERT_EQ(ReadyToUse(), kReady);
  EXPECT_EQ(CurrentServiceDetails().address, "127.0.0.1");
  EXPECT_EQ(CurrentServiceDetails().port, service.port());
  EXPECT_EQ(service.Accepted(), 1);
  EXPECT_TRUE(sleeps().empty());

  // Without the record the fixed address is next (port 443, so a privileged loopback listener).
  useTable(nullptr);
  fixedAddress_ = "127.36.38.1";
  apply();
  {
    Listener fixed(AF_INET, "127.36.38.1", 443);
    ASSERT_EQ(ReadyToUse(), kReady);
    EXPECT_EQ(CurrentServiceDetails().address, "127.36.38.1");
    EXPECT_EQ(CurrentServiceDetails().port, 443);
    EXPECT_EQ(fixed.Accepted(), 1);
  }

  // The fixed address unreachable: three attempts 10 s apart, then the environment.
  clearSleeps();
  ::setenv("QVX_VNIC_SERVICE_IP", "127.0.0.1", 1);
  ::setenv("QVX_VNIC_SERVICE_PORT", std::to_string(service.port()).c_str(), 1);
  ASSERT_EQ(ReadyToUse(), kReady);
  EXPECT_EQ(sleeps(), (std::vector<uint32_t>{10000, 10000}));
  EXPECT_EQ(GetServicePort(), service.port());
  EXPECT_EQ(GetIPAddress(), "127.0.0.1");
}

TEST_F(NativeReadiness, FailuresAndTheAdministratorCheck) {
  Listener service(AF_INET, "127.0.0.1");
  ::setenv("QVX_VNIC_SERVICE_IP", "127.0.0.1", 1);
  ::setenv("QVX_VNIC_SERVICE_PORT", std::to_string(service.port()).c_str(), 1);
  admin_ = false;
  apply();
  EXPECT_EQ(ReadyToUse(), kNotAdministrator);
  EXPECT_EQ(service.Accepted(), 0);

  admin_ = true;
  fixedAddress_ = "127.36.38.2";  // nobody listens there
  apply();
  ::setenv("QVX_VNIC_SERVICE_PORT", "1", 1);
  EXPECT_EQ(ReadyToUse(), kNoSourceConnects);
  EXPECT_EQ(sleeps().size(), 4u);  // two per valid source
  EXPECT_EQ(CurrentServiceDetails().address, "");
  EXPECT_EQ(GetServicePort(), 443);
  EXPECT_EQ(GetIPAddress(), "");
}

TEST_F(NativeReadiness, EnvironmentForms) {
  struct Case {
    const char* name;
    const char* address;
    const char* port;  // null: unset
    bool valid;
    uint8_t format;
    uint16_t expectedPort;
  } cases[] = {
      {"IPv4 with port", "10.0.0.1", "8443", true, 1, 8443},
      {"no port variable", "10.0.0.1", nullptr, true, 1, 443},
      {"letters for a port", "10.0.0.1", "abc", true, 1, 443},
      {"full IPv6", "fe80:0:0:0:0:0:0:1", "443", true, 2, 443},
      {"shortened IPv6", "fe80::1", "443", false, 0, 0},
      {"leading zero", "10.0.0.01", "443", false, 0, 0},
      {"out of range", "256.1.1.1", "443", false, 0, 0},
  };
  for (const auto& c : cases) {
    ::setenv("QVX_VNIC_SERVICE_IP", c.address, 1);
    if (c.port != nullptr)
      ::setenv("QVX_VNIC_SERVICE_PORT", c.port, 1);
    else
      ::unsetenv("QVX_VNIC_SERVICE_PORT");
    ServiceDetails details;
    bool valid = false;
    GetServiceDetails(EnvVariable, details, valid);
    EXPECT_EQ(valid, c.valid) << c.name;
    EXPECT_EQ(details.format, c.format) << c.name;
    EXPECT_EQ(details.port, c.expectedPort) << c.name;
  }
  ::unsetenv("QVX_VNIC_SERVICE_IP");
  ServiceDetails details;
  bool valid = true;
  GetServiceDetails(EnvVariable, details, valid);
  EXPECT_FALSE(valid);

  // A full-form IPv6 address is tried over IPv6.
  Listener v6(AF_INET6, "::1");
  ::setenv("QVX_VNIC_SERVICE_IP", "0:0:0:0:0:0:0:1", 1);
  ::setenv("QVX_VNIC_SERVICE_PORT", std::to_string(v6.port()).c_str(), 1);
  fixedAddress_ = "127.36.38.2";
  apply();
  ASSERT_EQ(ReadyToUse(), kReady);
  EXPECT_EQ(CurrentServiceDetails().format, 2);
  EXPECT_EQ(v6.Accepted(), 1);
}

TEST_F(NativeReadiness, HostInterfaceRecord) {
  EXPECT_EQ(ConfigureOSNetworkStack(), -33);
  EXPECT_EQ(GetDeviceID(), L"");
  HostInterfaceDef def;
  def.port = 0;
  useTable(&def);
  ServiceDetails details;
  bool valid = false;
  GetServiceDetails(SMBIOS, details, valid);
  ASSERT_TRUE(valid);
  EXPECT_EQ(details.port, 443);
  EXPECT_EQ(GetDeviceID(), L"USB\\VID_0BDA&PID_8152");
  EXPECT_EQ(GetFQDN(), "vnic.example");
  EXPECT_EQ(GetHostAddress(), "169.254.0.2");
  EXPECT_EQ(GetSubnet(), "");

  HostInterfaceDef v6 = def;
  v6.serviceFormat = 2;
  useTable(&v6);
  EXPECT_FALSE(Exists());

  Listener service(AF_INET, "127.0.0.1");
  def.port = service.port();
  useTable(&def);
  EXPECT_EQ(ConfigureOSNetworkStack(), -1);  // -1 means ready
}

}  // namespace

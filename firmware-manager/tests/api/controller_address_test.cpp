// Controller addresses a request may name, and the hostile ones it may not.
#include "app/server/api/controller_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fm::api {
namespace {

TEST(ControllerAddress, HostNamesAndAddressesWithOptionalPort) {
  struct Case {
    std::string address;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"10.0.0.5", true},
      {"10.0.0.5:443", true},
      {"localhost", true},
      {"LOCALHOST", true},
      {"morva-01.lab.example", true},
      {"morva-01.lab.example:8443", true},
      {"fe80::1", true},
      {"2001:db8::10", true},
      {"[2001:db8::10]", true},
      {"[2001:db8::10]:443", true},
      {"", false},
      {"127.0.0.1;touch x", false},
      {"$(touch x)", false},
      {"`id`", false},
      {"'10.0.0.5'", false},
      {"\"10.0.0.5\"", false},
      {"10.0.0.5 && reboot", false},
      {"host|cat", false},
      {"a b", false},
      {"999.0.0.1", false},
      {"10.0.0", false},
      {"10.0.0.5:0", false},
      {"10.0.0.5:65536", false},
      {"10.0.0.5:", false},
      {"10.0.0.5:44a", false},
      {"-morva.example", false},
      {"morva-.example", false},
      {"morva..example", false},
      {std::string(64, 'a') + ".example", false},
      {"[2001:db8::10", false},
      {"[10.0.0.5]", false},
      {"[2001:db8::10]443", false},
      {"2001:db8::10:443x", false},
      {"../etc/passwd", false},
  };
  // The address is printed on failure, since all rows share this one check.
  for (const auto& c : cases) {
    EXPECT_EQ(isValidControllerAddress(c.address), c.valid) << c.address;
  }
}

}  // namespace
}  // namespace fm::api

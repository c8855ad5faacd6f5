#include <gtest/gtest.h>

#include "redfishlib/internal/security/url_mask.hpp"

namespace morvarest::security {
namespace {

TEST(MaskURLParameters, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"https://h/redfish/v1/Systems/?token=abc&b=2&a=1",
       "https://h/redfish/v1/Systems/?a=1&b=2&token=******"},
      {"/x?pwd=1&pwd=2", "/x?pwd=******"},
      {"/x?Password=a&password=b", "/x?Password=******&password=******"},
      {"/x?key=k&name=a+b", "/x?key=******&name=a+b"},
      {"/x?key=k&name=a%2Fb", "/x?key=******&name=a%2Fb"},
      {"/x?flag&auth=1", "/x?auth=******&flag="},
      {"/x?PWD=1&Session=2", "/x?PWD=******&Session=******"},
      {"/x?a=1&token=t#frag", "/x?a=1&token=******#frag"},
      {"/x?z=%20 &secret=s", "/x?secret=******&z=++"},
      // A rebuilt URL has its scheme in lower case; the host keeps its case.
      {"HTTPS://Host/x?token=t", "https://Host/x?token=******"},
      {"HTTPS://Host/x?a=1", "HTTPS://Host/x?a=1"},
      // Names are matched whole, and URLs without a sensitive name come back byte for byte.
      {"/x?userpassword=1&passwords=2&apikey=3", "/x?userpassword=1&passwords=2&apikey=3"},
      {"/x?b=2&a=%zz", "/x?b=2&a=%zz"},
      {"https://host:443/redfish/v1/", "https://host:443/redfish/v1/"},
      {"", ""},
      // A pair that does not decode is dropped from the rebuilt query.
      {"/x?a=%zz&token=1", "/x?token=******"},
      // Text that does not parse as a URL keeps everything but the secrets of its query.
      {"/x\x01y?token=1", "/x\x01y?token=******"},
      {"HTTPS://h/a%zz?a=1&password=p", "HTTPS://h/a%zz?a=1&password=******"},
      {"https://h/x\ny?a=1", "https://h/x\ny?a=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskURLParameters(c.in), c.out) << c.in;
}

TEST(SecretKeys, MaskHeadersAndCredentialMembers) {
  for (const char* name : {"password", "Password", "X-Auth-Token", "Authorization", "Cookie",
                           "Set-Cookie", "session_key", "token", "OldPassword", "secret"}) {
    EXPECT_TRUE(IsSecretKey(name)) << name;
  }
  for (const char* name : {"username", "url", "Location", "host", "commands", "MessageId"}) {
    EXPECT_FALSE(IsSecretKey(name)) << name;
  }
}

}  // namespace
}  // namespace morvarest::security

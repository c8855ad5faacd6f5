// The controller credentials Ostrel Server writes on the tool's descriptor, read by the tool's own
// code: what the operator stored is what the tool logs in with, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pipe_holding.hpp"
#include "app/server/morvaadapter/cli/executor.hpp"
#include "cmd/cli/credentials_fd.hpp"

namespace {

TEST(ControllerCredentials, TheToolLogsInWithWhatTheHubStored) {
  static_assert(fm::morvaadapter::cli::kCredentialsFdOption ==
                morvarest::cli::kCredentialsFdOption);
  struct Case {
    const char* name;
    std::string user;
    std::string password;
  };
  const Case cases[] = {
      {"plain", "admin", "admin-password"},
      {"closing_lf", "admin", "secret\n"},
      {"closing_cr", "admin", "secret\r"},
      {"closing_crlf", "admin\r", "secret\r\n"},
      {"lf_in_user", "first\nsecond", "pw"},
      {"only_line_breaks", "\n", "\r\n\n"},
      {"controls", "a\x01\x1f", "\t\x1b[0m\x7f"},
      {"utf8", "opérateur-東京", "пароль ✓ 🔑"},
      {"looks_like_the_count", "5:admin", "12:"},
      {"spaces", " admin ", " pw "},
      {"long", std::string(200, 'u'), std::string(4000, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd =
        common::testing::pipeHolding(fm::morvaadapter::cli::credentialsInput(c.user, c.password));
    std::vector<std::string> args = {"morvarest", "login", "--url=10.0.0.5",
                                     std::string(fm::morvaadapter::cli::kCredentialsFdOption),
                                     std::to_string(fd)};
    auto taken = morvarest::cli::TakeCredentialsFromDescriptor(args);
    ASSERT_TRUE(taken.ok()) << taken.error().text();
    ASSERT_TRUE(taken->has_value());
    EXPECT_EQ((*taken)->user, c.user);
    EXPECT_EQ((*taken)->password, c.password);
    EXPECT_EQ(args, (std::vector<std::string>{"morvarest", "login", "--url=10.0.0.5"}));
  }
}

}  // namespace

// A record's list of texts as std::string values, so a test compares it with EXPECT_EQ whatever
// string and list types the record holds, and a failure prints both lists.
#pragma once

#include <string>
#include <vector>

#include "lib/common/text.hpp"

namespace solver::testing {

inline std::vector<std::string> Strings(payload::TextsView texts) {
  return {texts.begin(), texts.end()};
}

}  // namespace solver::testing

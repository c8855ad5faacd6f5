/*
 * Checks the upper-casing key code against ToUpper as the reference: a search that folds its text
 * must agree with folding first, and a key built in pieces must equal the folded whole.
 */
#include "lib/payload/upper_key.hpp"

#include <gtest/gtest.h>

#include "lib/rules/common_rules.hpp"

namespace solver::payload {
namespace {

TEST(UpperKey, ContainsUpperOfAnswersAsFindingTheUpperCasedText) {
  const std::string_view texts[] = {"",    "A",   "a", "ab$cd", "AB$CD",  "xyz",
                                    "$CD", "b$c", "é", "Ä",     "AB$CDE", "ab$cd$"};
  const std::string_view keys[] = {"", "AB$CD", "FIRMWARE$0X1234", "A", "É"};
  for (const auto key : keys) {
    for (const auto text : texts) {
      const bool expected = key.find(commonrules::ToUpper(text)) != std::string_view::npos;
      EXPECT_EQ(ContainsUpperOf(key, text), expected)
          << "key '" << key << "', text '" << text << "'";
    }
  }
}

TEST(UpperKey, KeysLongerThanItsBufferStayWhole) {
  // The lengths step across 128, and a head of 127 crosses it during the appends, ending at 133
  // characters.
  for (const size_t length : {0u, 5u, 127u, 128u, 129u, 400u}) {
    const std::string head(length, 'q');
    UpperKey key(head);
    key.append("$").append("ab-Cd");
    EXPECT_EQ(key.view(), commonrules::ToUpper(head) + "$AB-CD") << length;
  }
}

}  // namespace
}  // namespace solver::payload

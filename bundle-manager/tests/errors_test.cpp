#include "baseline/errors.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace baseline {
namespace {

// A code carries its answer's status in its digits (BLM-0400001 is a 400).
TEST(ErrorTable, EachCodeNamesItsStatusOnce) {
  std::set<std::string_view> codes;
  for (std::size_t i = 0; i < kErrorRows.size(); ++i) {
    const ErrorRow& row = kErrorRows[i];
    EXPECT_EQ(static_cast<std::size_t>(row.name), i) << row.code << " is out of the enum's order";
    EXPECT_EQ(row.code.substr(0, 5), "BLM-0") << row.code;
    EXPECT_EQ(row.code.substr(5, 3), std::to_string(row.status)) << row.code;
    EXPECT_EQ(row.code.size(), 11u) << row.code;
    EXPECT_TRUE(codes.insert(row.code).second) << row.code << " is in two rows";
    EXPECT_FALSE(row.type.empty()) << row.code;
  }
}

}  // namespace
}  // namespace baseline

#include "common/uuid.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace {

TEST(Uuid, RandomVersion4LowerCaseAndDistinct) {
  const RE2 shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = common::newUuid();
    ASSERT_TRUE(RE2::FullMatch(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace

#include "lib/common/text.hpp"

#include <gtest/gtest.h>

#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace solver::payload {
namespace {

std::vector<std::string> collect(TextsView view) {
  std::vector<std::string> out;
  for (const std::string_view text : view) out.emplace_back(text);
  return out;
}

// The view reads each element of a list of either string type, whatever its size, by position and
// by walking; an empty list and a part of a list work too.
TEST(TextsView, ReadsListsOfAnyStringType) {
  const std::vector<std::string> plain{"a", "", "a text longer than any short-string buffer", "Z"};
  std::pmr::monotonic_buffer_resource arena;
  std::pmr::vector<std::pmr::string> held(plain.begin(), plain.end(), &arena);

  EXPECT_EQ(collect(plain), plain);
  EXPECT_EQ(collect(held), plain);
  const TextsView view(held);
  ASSERT_EQ(view.size(), 4u);
  EXPECT_EQ(view[2], plain[2]);
  EXPECT_EQ(view.front(), "a");
  EXPECT_EQ(view.back(), "Z");

  EXPECT_TRUE(TextsView(std::vector<std::string>{}).empty());
  EXPECT_TRUE(collect({}).empty());
  EXPECT_EQ(collect({"one", plain[2]}), (std::vector<std::string>{"one", plain[2]}));
  EXPECT_EQ(collect(std::span(plain).subspan(1, 2)), (std::vector<std::string>{"", plain[2]}));
}

TEST(TextHash, FindsStringKeysByAnyText) {
  std::unordered_map<std::string, int, TextHash, TextEqual> map{{"alpha", 1}, {"", 2}};
  const std::pmr::string probe("alpha");
  EXPECT_EQ(map.find(std::string_view(probe))->second, 1);
  EXPECT_EQ(map.find(std::string_view(""))->second, 2);
  EXPECT_EQ(map.find(std::string_view("alph")), map.end());
}

}  // namespace
}  // namespace solver::payload

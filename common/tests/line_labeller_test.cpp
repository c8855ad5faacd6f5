#include "common/line_labeller.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Pieces as reads hand them: each comes back as one text with every line that ended in it
// labelled once, a line cut by a read held until its end, and what is left at the end labelled
// without a line end added.
TEST(LineLabeller, LabelsEveryLineOnceHowEverTheReadsCutIt) {
  const struct {
    std::vector<std::string> pieces;
    std::vector<std::string> want;  // one per piece, then finish()
  } cases[] = {
      {{"a\nb\n"}, {"x: a\nx: b\n", ""}},
      {{"a", "b\nc", "\n"}, {"", "x: ab\n", "x: c\n", ""}},
      {{"\n\n"}, {"x: \nx: \n", ""}},
      {{"one\ntw", "o"}, {"x: one\n", "", "x: two"}},
      {{""}, {"", ""}},
      {{"a\r\nb"}, {"x: a\r\n", "x: b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces.front());
    common::LineLabeller labeller("x: ");
    std::vector<std::string> got;
    for (const std::string& piece : c.pieces) got.emplace_back(labeller.add(piece));
    got.emplace_back(labeller.finish());
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(labeller.held(), 0u);
  }
}

}  // namespace

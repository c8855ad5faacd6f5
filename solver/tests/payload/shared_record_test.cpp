#include "lib/payload/shared_record.hpp"

#include <string>
#include <vector>

#include "lib/payload/installable.hpp"

#include <gtest/gtest.h>

namespace solver::payload {
namespace {

using Names = std::vector<std::string>;

// Every way of writing to a copy leaves the list it was copied from as it was.
TEST(SharedList, WritesToACopyLeaveTheOriginal) {
  struct Case {
    const char* name;
    void (*write)(SharedList<std::string>&);
    Names written;
  };
  const Case cases[] = {
      {"push_back", [](SharedList<std::string>& l) { l.push_back("c"); }, {"a", "b", "c"}},
      {"emplace_back", [](SharedList<std::string>& l) { l.emplace_back("c"); }, {"a", "b", "c"}},
      {"index", [](SharedList<std::string>& l) { l[0] = "z"; }, {"z", "b"}},
      {"mutate", [](SharedList<std::string>& l) { l.mutate().pop_back(); }, {"a"}},
      {"clear", [](SharedList<std::string>& l) { l.clear(); }, {}},
      {"resize", [](SharedList<std::string>& l) { l.resize(1); }, {"a"}},
      {"assign", [](SharedList<std::string>& l) { l = Names{"x"}; }, {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedList<std::string> original = Names{"a", "b"};
    SharedList<std::string> copy = original;
    c.write(copy);
    EXPECT_EQ(copy.get(), c.written);
    EXPECT_EQ(original.get(), (Names{"a", "b"}));
    // And the other way round: writing to the original leaves the copy.
    SharedList<std::string> second = original;
    c.write(original);
    EXPECT_EQ(second.get(), (Names{"a", "b"}));
  }
}

TEST(SharedList, EmptyAndUnsharedLists) {
  SharedList<std::string> empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.begin(), empty.end());
  SharedList<std::string> fromEmpty = Names{};
  EXPECT_EQ(fromEmpty, empty);
  // A list nobody shares is written in place: no copy is made, so its elements stay put.
  SharedList<std::string> alone = {"a", "b"};
  const std::string* first = &alone.front();
  alone[0] = "c";
  alone.mutate().pop_back();
  EXPECT_EQ(&alone.front(), first);
  EXPECT_EQ(alone.get(), (Names{"c"}));
}

// A list shared in from its holder is never written in place, even through its last handle: the
// holder may free the list's memory without walking it.
TEST(SharedList, ListSharedInFromAHolderIsCopiedOnWrite) {
  auto held = std::make_shared<Names>(Names{"a", "b"});
  SharedList<std::string> shared(held);
  EXPECT_FALSE(shared.unique());
  shared.emplace_back("c");
  EXPECT_EQ(*held, (Names{"a", "b"}));
  EXPECT_EQ(shared.get(), (Names{"a", "b", "c"}));
  // Its own copy is then written in place.
  EXPECT_TRUE(shared.unique());
  const std::string* first = &shared.front();
  shared[0] = "z";
  EXPECT_EQ(&shared.front(), first);
  // With the holder gone first, the last handle still copies before writing.
  SharedList<std::string> last(std::make_shared<Names>(Names{"x"}));
  const std::string* before = &last.front();
  last[0] = "y";
  EXPECT_NE(&last.front(), before);
  EXPECT_EQ(last.get(), (Names{"y"}));
}

// Installables are copied many times per solve; a change to one copy's devices or controllers
// must never show in another.
TEST(SharedList, InstallableCopiesKeepTheirOwnDevices) {
  Installable original;
  original.Devices.emplace_back().Name = "nic";
  original.MatchingDevices = original.Devices;
  original.ControllerTargetGUIDS = {"CTRL-1", "CTRL-2"};
  Installable copy = original;
  copy.Devices[0].Name = "changed";
  copy.MatchingDevices.clear();
  copy.ControllerTargetGUIDS.mutate().erase(copy.ControllerTargetGUIDS.mutate().begin());
  EXPECT_EQ(original.Devices.front().Name, "nic");
  EXPECT_EQ(original.MatchingDevices.size(), 1u);
  EXPECT_EQ(original.ControllerTargetGUIDS.get(), (std::vector<Text>{"CTRL-1", "CTRL-2"}));
  EXPECT_EQ(copy.Devices.front().Name, "changed");
  EXPECT_EQ(copy.ControllerTargetGUIDS.get(), (std::vector<Text>{"CTRL-2"}));
}

}  // namespace
}  // namespace solver::payload

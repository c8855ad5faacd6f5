/*
 * Checks how key=value lines become a TreeState and how refusals are worded. parseTreeState works
 * on text alone, while readTreeState looks for data/state below a tree's folder and puts that path
 * in front of the parser's message. A missing file counts as success without a value.
 */
#include "common/tree_state.hpp"

#include <gtest/gtest.h>

#include "common/temp_folder.hpp"

namespace {

using common::TreeState;

TEST(TreeState, ParsesWhatTheLauncherWrites) {
  struct Case {
    const char* text;
    const char* state;  // nullptr: refused
    const char* dataRoot;
    // For a refused text this holds the expected error instead. An empty state is valid and is
    // described as the system's state, so only a null pointer may mark a refusal.
    const char* description;
  } cases[] = {
      {"# note\nstate=/s\ndata_root=/s/programdata/OSTREL\nkey_dir=/s/keyring\n", "/s",
       "/s/programdata/OSTREL",
       "--state /s (data root /s/programdata/OSTREL, key folder /s/keyring)"},
      {"state=\r\ndata_root=/var/lib/ostrel\r\nkey_dir=/etc/ostrel/keys\r\n", "", "/var/lib/ostrel",
       "the system's state (data root /var/lib/ostrel, key folder /etc/ostrel/keys)"},
      // A value keeps every "=" after the first; an unknown key is left for a later writer.
      {"state=/a=b\ndata_root=/a=b/programdata/OSTREL\nnext=1\nkey_dir=/k", "/a=b",
       "/a=b/programdata/OSTREL",
       "--state /a=b (data root /a=b/programdata/OSTREL, key folder /k)"},
      {"state=/s\nkey_dir=/k\n", nullptr, nullptr, "it names no data root"},
      {"state=/s\ngarbage\n", nullptr, nullptr, "line \"garbage\" is no key=value line"},
  };
  for (const Case& c : cases) {
    auto parsed = common::parseTreeState(c.text);
    if (c.state == nullptr) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().text(), c.description);
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << parsed.error().text();
    EXPECT_EQ(parsed->stateFolder, c.state);
    EXPECT_EQ(parsed->dataRoot, c.dataRoot);
    EXPECT_EQ(parsed->describe(), c.description);
  }
}

TEST(TreeState, AbsentFileIsAFreshTreeAndADamagedOneIsNamed) {
  common::testing::TempFolder tree("tree-state");
  auto fresh = common::readTreeState(tree.path());
  ASSERT_TRUE(fresh);
  // Two layers are checked: the read succeeded, and the optional inside it is empty.
  EXPECT_FALSE(fresh->has_value());
  // Written only after the first read, which needs the file to be absent. The text lacks a
  // data_root line, so the parser refuses it.
  tree.write("data/state", "state=/s\n");
  auto damaged = common::readTreeState(tree.path());
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().text(),
            "the tree's state " + tree.file("data/state") + " is damaged: it names no data root");
}

}  // namespace

#include <gtest/gtest.h>

#include "redfishlib/internal/commands/common/shaping/shaping.hpp"
#include "support/session_command_fixture.hpp"

namespace morvarest::shaping {
namespace {

json::Value parse(const char* text) { return *json::Value::Parse(text); }

TEST(Shaping, PropertyPathsKeepTheResourceNames) {
  auto system = parse(
      R"({"Name":"n","Id":"1","Boot":{"BootSourceOverrideTarget":"Pxe","Mode":"UEFI"},"List":[{"a":1}]})");
  EXPECT_EQ(json::Encode(filterProps(system.get(), {"boot/bootsourceoverridetarget"}).get()),
            R"({"Boot":{"BootSourceOverrideTarget":"Pxe"}})");
  EXPECT_EQ(json::Encode(filterProps(system.get(), {"Boot/Mode", "Name", "Missing", "List/a",
                                                    "Boot/BootSourceOverrideTarget"})
                             .get()),
            R"({"Boot":{"BootSourceOverrideTarget":"Pxe","Mode":"UEFI"},"Name":"n"})");
  EXPECT_EQ(json::Encode(filterProps(system.get(), {"Boot", "Boot/Mode"}).get()),
            R"({"Boot":{"BootSourceOverrideTarget":"Pxe","Mode":"UEFI"}})");
}

TEST(Shaping, FilterParsingAndMatching) {
  struct Parse {
    const char* args;
    const char* attribute;
    const char* value;
  };
  for (const Parse& p : std::vector<Parse>{{R"({"filter":"\" Name = foo \""})", "Name", "foo"},
                                           {R"({"filter":"'Id='"})", "Id", ""},
                                           {R"({"filter":"=x"})", "", "x"},
                                           {R"({"filter":5})", "", ""}}) {
    auto parsed = parseFilter(testing::ArgsFromJSON(p.args));
    ASSERT_TRUE(parsed.ok()) << p.args;
    EXPECT_EQ(parsed->attribute, p.attribute);
    EXPECT_EQ(parsed->value, p.value);
  }
  auto bad = parseFilter(testing::ArgsFromJSON(R"({"filter":"Name"})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), kInvalidFilterMessage);

  auto instance =
      parse(R"({"Name":" FOO ","@odata.id":"/x/","Count":1000000.0,"Small":0.000001,"On":true,
                            "Status":{"State":"Enabled"},"Nothing":null,"List":[1,"a"]})");
  struct Match {
    Filter filter;
    bool matches;
  };
  for (const Match& m : std::vector<Match>{{{"name", "foo"}, true},
                                           {{"@odata.id", "/x/"}, true},
                                           {{"Count", "1000000"}, true},
                                           {{"Small", "0.000001"}, true},
                                           {{"On", "TRUE"}, true},
                                           {{"Status", "enabled"}, true},
                                           {{"Nothing", ""}, true},
                                           {{"List", "[1 a]"}, true},
                                           {{"Missing", ""}, false},
                                           {{"Name/Deeper", "foo"}, false},
                                           {{"", "anything"}, true}}) {
    EXPECT_EQ(matchesFilter(instance.get(), m.filter), m.matches) << m.filter.attribute;
  }
}

}  // namespace
}  // namespace morvarest::shaping

/*
 * Runs FilterCustomerAdvisories over small advisories and checks which component versions end up
 * as impacted, which as probably affected, and when the whole advisory is dropped. Advisories are
 * written as short strings such as "2.0:Open", which advisory() turns into impacted components.
 * versions() turns the filtered lists back into strings, so a case in the table is plain text on
 * both sides. A second test covers missing versions and the choice by target.
 */
#include "lib/cumulative_ca/ca_filter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace solver::cumulative_ca {
namespace {

using payload::CustomerAdvisory;
using payload::ImpactedComponent;

// "1.0:Open" entries of one component; a name prefix "b/" puts the entry under component b.
CustomerAdvisory advisory(const std::vector<std::string>& entries) {
  CustomerAdvisory out;
  out.DocumentId = "a1";
  for (const std::string& entry : entries) {
    std::string text = entry;
    std::string name = "comp";
    if (size_t slash = text.find('/'); slash != std::string::npos) {
      name = text.substr(0, slash);
      text = text.substr(slash + 1);
    }
    // An entry must have a colon. Without one, find returns npos, npos + 1 wraps to 0, and both
    // the version and the status would become the whole text.
    size_t colon = text.find(':');
    ImpactedComponent component;
    component.ComponentName = name;
    component.DocumentStatus = text.substr(colon + 1);
    // The target is the same for each entry, so the table cases differ by version, status and
    // component name alone.
    component.TargetVersionMap.push_back({"guid-1", text.substr(0, colon)});
    out.ImpactedComponents.push_back(component);
  }
  return out;
}

// Joins the versions with spaces in list order and puts the component name in front unless it is
// the default "comp", as in "b/1.0 z/1.0". Each component needs at least one target version,
// because front() is read unchecked.
std::string versions(const std::vector<ImpactedComponent>& components) {
  std::string out;
  for (const ImpactedComponent& component : components) {
    out += (out.empty() ? "" : " ") +
           (component.ComponentName == "comp" ? "" : component.ComponentName + "/") +
           component.TargetVersionMap.front().Version;
  }
  return out;
}

TEST(CAFilter, SortsEntriesAlongThePath) {
  struct Case {
    const char* name;
    std::string baseline;
    std::string target;
    std::vector<std::string> entries;
    std::string impacted;  // "-" when the advisory is dropped
    std::string probably;
  };
  // The first case walks from 1.0 to 3.0: 1.0 and 2.0 are open, 2.5 is the first closed one and is
  // still listed, and 3.0 behind it is left out. The downgrade case walks the other way, from 3.0
  // to 2.0, and stops there, so 1.0 is missing; its lower-case "open" counts as open. When the
  // baseline is closed or has no entry, later versions move to the probable list instead.
  const Case cases[] = {
      {"run stops after first closed",
       "1.0",
       "3.0",
       {"1.0:Open", "2.0:Open", "2.5:Closed", "3.0:Closed"},
       "1.0 2.0 2.5",
       ""},
      {"closed baseline, open between",
       "1.0",
       "3.0",
       {"1.0:Closed", "2.0:Open", "3.0:Closed"},
       "",
       "2.0 3.0"},
      {"no baseline entry", "1.0", "3.0", {"2.0:Open", "3.0:Closed"}, "", "2.0 3.0"},
      {"open target only", "1.0", "3.0", {"1.0:Closed", "3.0:Open"}, "3.0", ""},
      {"closed target alone", "1.0", "3.0", {"3.0:Closed"}, "", "3.0"},
      {"both closed", "1.0", "3.0", {"1.0:Closed", "3.0:Closed"}, "-", ""},
      {"outside the range", "1.0", "3.0", {"0.5:Open", "4.0:Open"}, "-", ""},
      {"downgrade", "3.0", "1.0", {"1.0:Closed", "2.0:Closed", "3.0:open"}, "3.0 2.0", ""},
      {"equal versions, open", "2.0", "2.0", {"1.0:Open", "2.0:Open"}, "2.0", ""},
      {"equal versions, closed", "2.0", "2.0", {"2.0:Closed"}, "-", ""},
      {"names in byte order", "1.0", "3.0", {"z/1.0:Open", "b/1.0:Open"}, "b/1.0 z/1.0", ""},
  };
  for (const Case& c : cases) {
    auto out = FilterCustomerAdvisories({advisory(c.entries)}, c.baseline, c.target, "");
    if (c.impacted == "-") {
      // A dropped advisory leaves nothing to index, so the checks on out[0] must be skipped.
      EXPECT_TRUE(out.empty()) << c.name;
      continue;
    }
    // This has to be fatal because out[0] is read next. It also ends the loop, so later cases do
    // not run after such a failure.
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(versions(out[0].ImpactedComponents), c.impacted) << c.name;
    EXPECT_EQ(versions(out[0].ProbablyAffectedComponents), c.probably) << c.name;
  }
}

TEST(CAFilter, MissingVersionsOrTargetsLeaveOrDropEntries) {
  CustomerAdvisory input = advisory({"1.0:Open"});
  // The second list is filled beforehand so that an advisory passed through as it came can be told
  // from one whose entries were sorted anew.
  input.ProbablyAffectedComponents = input.ImpactedComponents;
  auto untouched = FilterCustomerAdvisories({input}, "", "3.0", "");
  ASSERT_EQ(untouched.size(), 1u);
  EXPECT_EQ(untouched[0].ProbablyAffectedComponents.size(), 1u);

  EXPECT_TRUE(
      FilterCustomerAdvisories({advisory({"1.0:Open"})}, "1.0", "3.0", "other-guid").empty());
  // The entry was built with "guid-1", so keeping it for "GUID-1" shows that targets are compared
  // without regard to case.
  EXPECT_EQ(FilterCustomerAdvisories({advisory({"1.0:Open"})}, "1.0", "3.0", "GUID-1").size(), 1u);
}

}  // namespace
}  // namespace solver::cumulative_ca

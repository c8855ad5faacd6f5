/*
 * Pins the GUIDs that prerequisites turn into: some are hashed from text, some assembled from PCI
 * ids and some looked up by kind. Expected values are written out in full, letter case included,
 * so a small change in trimming, case folding or digit order shows up as a different GUID.
 */
#include "identifiers.hpp"

#include <gtest/gtest.h>

#include "master_dependency.hpp"

namespace quillmore {
namespace {

// Sets just the fields the GUID rules are tested with; the others keep their defaults.
MasterDependencyPrerequisite prerequisite(std::string type, std::string id,
                                          std::vector<std::string> pci = {}) {
  MasterDependencyPrerequisite p;
  p.ProductType = std::move(type);
  p.ProductID = std::move(id);
  p.RequiredPCIGUIDs = std::move(pci);
  return p;
}

TEST(IdentifiersTest, DeterministicGUIDIsUpperCaseMd5WithoutVersionBits) {
  EXPECT_EQ(buildDeterministicGUID("software:rpm:abc"), "6C4930B1-38B5-4098-F636-E998A93738AA");
  // Input is trimmed and lower-cased before hashing, so both spellings give one GUID.
  EXPECT_EQ(buildDeterministicGUID("  Software:RPM:ABC "), "6C4930B1-38B5-4098-F636-E998A93738AA");
}

TEST(IdentifiersTest, PCIGUIDFromValue) {
  // All hex digits are gathered and the first 16 used; fewer give an empty result. In the 0x row
  // the x is dropped but its leading zero stays, so the digits run 0123 4056 7809 abc0 and the
  // rest is cut off.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1234:5678:9ABC:DEF0", "a6b1a447-382a-5a4f-1234-56789abcdef0"},
      {"0x1234 0x5678 0x9ABC 0xDEF0", "a6b1a447-382a-5a4f-0123-40567809abc0"},
      {"123456789abcdef", ""},  // fifteen digits
      {"1234-5678-9abc-def0-ffff", "a6b1a447-382a-5a4f-1234-56789abcdef0"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(buildPCIGUIDFromValue(c.in), c.out) << c.in;
  EXPECT_EQ(buildPCITargetGUID(" 1A2B", "3C4D", "5E6F", "7A8B"),
            "a6b1a447-382a-5a4f-1a2b-3c4d5e6f7a8b");
  // One blank part empties the whole result instead of shortening it.
  EXPECT_EQ(buildPCITargetGUID("1A2B", "3C4D", "5E6F", " "), "");
}

TEST(IdentifiersTest, RequirementAndDeviceGUIDRules) {
  const std::string pci1 = "a6b1a447-382a-5a4f-1111-222233334444";
  const std::string pci2 = "a6b1a447-382a-5a4f-5555-666677778888";
  struct Case {
    const char* name;
    MasterDependencyPrerequisite prerequisite;
    const char* componentType;
    // No match is a list holding one empty string, not an empty list.
    std::vector<std::string> requirement;
    // Independent of the requirement: an unknown controller still has a device GUID, and the two
    // software rows share one although their ids differ.
    std::string device;
  } cases[] = {
      {"software kind hashes kind and id",
       prerequisite("Software:RPM ", "`abc"),
       "software:rpm",
       {"6C4930B1-38B5-4098-F636-E998A93738AA"},
       "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B"},
      {"only one backtick dropped",
       prerequisite("software:rpm", "``abc"),
       "x",
       {buildDeterministicGUID("software:rpm:`abc")},
       "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B"},
      {"controller list in table order",
       prerequisite("firmware:morva", "morva5"),
       "firmware:nic",
       {"C0BCF2B9-1141-49AF-AAB8-C73791F0349C", "C5B14ABD-6D2F-41D7-B665-0447DFDAC3A7",
        "9C057A7A-0D48-4260-B033-558F22EF7C6A"},
       "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952"},
      {"unknown controller",
       prerequisite("firmware:morva", "MORVA9"),
       "",
       {""},
       "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952"},
      {"storage ie",
       prerequisite("firmware:sd:ie", " IE-Kyr10 "),
       "",
       {"A6B1A447-382A-5A4F-3C10-3C100A000303"},
       "C734E171-8721-48C9-9ED6-D5BC7DA5EF8D"},
      {"blank product type", prerequisite(" ", "x", {pci1}), "firmware:nic", {""}, ""},
      {"nic on nic takes first pci",
       prerequisite("firmware:nic", "", {pci1, pci2}),
       "firmware:nic",
       {pci1},
       "79F0C163-0C13-4662-9DEA-09235FEF90CB"},
      {"nic on sas", prerequisite("firmware:nic", "", {pci1}), "firmware:sd:sas", {""}, ""},
      {"firmware on nic", prerequisite("firmware", "", {pci1}), "firmware:nic", {""}, ""},
      {"firmware on sas without pci",
       prerequisite("firmware", "", {}),
       "firmware:sd:sas",
       {""},
       "79F0C163-0C13-4662-9DEA-09235FEF90CB"},
      {"firmware on expander: guid but no device",
       prerequisite("firmware", "", {pci2, pci1}),
       "Firmware:SD:SasExpander",
       {pci2},
       ""},
  };
  for (const auto& c : cases) {
    // The component type comes first here but second in buildDeviceGUID; both are strings, so a
    // swap would still compile.
    EXPECT_EQ(buildRequirementGUIDs(c.componentType, c.prerequisite), c.requirement) << c.name;
    EXPECT_EQ(buildDeviceGUID(c.prerequisite.ProductType, c.componentType), c.device) << c.name;
  }
}

}  // namespace
}  // namespace quillmore

/*
 * Tests how catalogue entries are checked for their own validity and then for whether they apply
 * to a server. Most tests start from one small entry builder and change the few fields that
 * matter, then compare the verdict and its literal reason. The memo tests share one memo between
 * several validations and tell a remembered outcome from a computed one by putting in a result
 * that the real check would not give. Inventories are filled first and their device maps built
 * afterwards, since the memo goes by those maps.
 */
#include "lib/validation/validators.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "support/log_capture.hpp"
#include "support/inventories.hpp"

namespace solver::validation {
namespace {

constexpr const char* kSoftware = "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B";
constexpr const char* kRom = "AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4";
constexpr const char* kMorva = "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952";
// The inventories below carry this class too, so that entries and devices match.
constexpr const char* kPlain = "0A0B0C0D-1111-2222-3333-444455556666";

// Builds an entry with one file aimed at target "T1". Type and devices stay empty, so a test that
// needs installable firmware adds them itself.
payload::ManifestEntry entry(const std::string& name, const std::string& deviceClass,
                             const std::string& file, const std::string& version = "1.0") {
  payload::ManifestEntry e;
  e.Name = name;
  e.DeviceClass = deviceClass;
  payload::ManifestFile f;
  f.Name = file;
  f.Version = version;
  f.TargetGUIDs = {"T1"};
  e.Files = {f};
  return e;
}

TEST(CatalogueCheck, SkipsBrokenEntriesAndFailsOnlyWhenNoneIsUsable) {
  payload::PackagesInfo info;
  auto& bundle = info.Manifests.emplace_back();
  bundle.Manifest = {entry("a", kPlain, "a.fwpkg"), entry("b", "", "b.fwpkg"),
                     entry("c", kPlain, "c.fwpkg")};
  // Breaks entry c by giving its checksum only the last value. Entry b is already broken by its
  // empty device class, which leaves a as the single usable one: 3 products, 1 valid, 2 skipped.
  bundle.Manifest[2].Files[0].Checksum = {{"c.fwpkg", "", "", "only-512"}};
  ValidationResult result = ValidatePackagesInfoWithSkipped(&info);
  EXPECT_EQ(result.ReturnCode, constants::ZoltraReturnCode::Success);
  EXPECT_EQ(result.TotalProducts, 3);
  EXPECT_EQ(result.ValidProducts, 1);
  ASSERT_EQ(result.SkippedProducts.size(), 2u);
  EXPECT_EQ(result.SkippedProducts[0].BundleIndex, 1);
  EXPECT_EQ(result.SkippedProducts[0].Reason,
            "Invalid software package data - missing required fields or invalid structure");

  // With its only entry broken the catalogue as a whole fails. The skipped record still gives the
  // file name, and a placeholder stands in for the empty product name.
  bundle.Manifest = {entry("", kPlain, "x.fwpkg", "")};
  result = ValidatePackagesInfoWithSkipped(&info);
  EXPECT_EQ(result.ReturnCode, constants::ZoltraReturnCode::InvalidSoftwarePackageData);
  EXPECT_EQ(result.SkippedProducts[0].ProductName, "Unknown Product");
  EXPECT_EQ(result.SkippedProducts[0].FileName, "x.fwpkg");
  EXPECT_EQ(ValidatePackagesInfoWithSkipped(nullptr).ReturnCode,
            constants::ZoltraReturnCode::InvalidSoftwarePackageData);
}

// The reasons are compared literally by the pipeline, typos included.
TEST(Applicability, WinnowingAndExclusionReasons) {
  // One refusal. `setup` changes the default options, the view or the prerequisite flag before the
  // validation, and `reason` is the exact text expected.
  struct Row {
    const char* name;
    payload::ManifestEntry entry;
    std::function<void(payload::ZoltraOptions&, EngineOptionsView&, bool&)> setup;
    const char* reason;
  };
  auto firmwareD = entry("fwd", kPlain, "fwd.fwpkg");  // firmware without images: type D
  firmwareD.Type = "Firmware";
  auto uefi = entry("uefi", kPlain, "uefi.fwpkg");
  uefi.Type = "Firmware";
  // The Uefi mark is what the "uefi excluded" row matches, although that row writes the word in
  // lower case.
  uefi.UpdatableBy = {"Uefi", "RuntimeAgent"};  // type CD
  const std::vector<Row> rows = {
      {"no file name", entry("e", kPlain, ""), [](auto&, auto&, bool&) {},
       "Empty File name list for component"},
      {"software offline", entry("s", kSoftware, "s.rpm"),
       [](auto&, auto& v, bool&) { v.UpdateMode = "offline"; },
       "Software component in offline mode or Software is set to false"},
      {"firmware not requested", entry("f", kPlain, "f.fwpkg"),
       [](auto& o, auto&, bool&) { o.InstallationOptions.Firmware = false; },
       "Firmware option to false"},
      {"prerequisite install set", entry("f", kPlain, "f.fwpkg"),
       [](auto&, auto&, bool& p) { p = true; },
       "Only MORVA components are added to prerequiste installset"},
      {"uefi excluded", uefi,
       [](auto& o, auto&, bool&) { o.ExcludeComponents.ComponentTypes = {"uefi"}; },
       "Based on ExculdeComps Options provided"},
      {"runtime agent excluded by the view", firmwareD,
       [](auto&, auto& v, bool&) { v.ExcludeRuntimeAgentUpdatable = true; },
       "Based on ExculdeComps Options provided"},
      {"blank ROM family",
       [] {
         // The inventory in the loop is left at its defaults, so this ROM entry meets a blank BIOS
         // family. Its type and the image that can be flashed directly are set so that the family
         // is what gets it refused.
         auto e = entry("r", kRom, "r.fwpkg");
         e.Type = "Firmware";
         e.Devices.Device.emplace_back().FirmwareImages.emplace_back().DirectFlashOk = true;
         return e;
       }(),
       [](auto&, auto&, bool&) {}, "ROM Family not supported"},
      {"no targets",
       [] {
         // Takes away the "T1" that entry() put in; otherwise it is built like the row above, but
         // with the plain device class.
         auto e = entry("t", kPlain, "t.fwpkg");
         e.Files[0].TargetGUIDs.clear();
         e.Type = "Firmware";
         e.Devices.Device.emplace_back().FirmwareImages.emplace_back().DirectFlashOk = true;
         return e;
       }(),
       [](auto&, auto&, bool&) {}, "Empty Target Guid list"},
  };
  // Options, view and inventory are made anew for each row, so no setup reaches the next one.
  for (const Row& row : rows) {
    payload::ZoltraOptions options;
    // Both kinds start switched on, so a refusal for a kind not requested can come only from what
    // the row changed.
    options.InstallationOptions.Firmware = true;
    options.InstallationOptions.Software = true;
    EngineOptionsView view;
    bool prerequisite = false;
    row.setup(options, view, prerequisite);
    payload::Inventory inventory;
    std::vector<std::string> files;
    constants::ComponentType type = constants::ComponentType::A;
    MainValidator validator;
    auto verdict = validator.ValidateProductApplicability(row.entry, &view, prerequisite, inventory,
                                                          files, type, options);
    EXPECT_FALSE(verdict.accepted) << row.name;
    EXPECT_EQ(verdict.reason, row.reason) << row.name;
  }
  // The prerequisite install set takes the controller's firmware past the winnowing.
  payload::ZoltraOptions options;
  // The row "prerequisite install set" refuses an entry of the plain class; this one differs in
  // carrying kMorva. The second half of the returned pair tells whether the entry passed.
  options.InstallationOptions.Firmware = true;
  EXPECT_TRUE(ComponentValidator()
                  .CheckInitialWinnowingConditions(entry("m", kMorva, "m.fwpkg"), options, nullptr,
                                                   true, true)
                  .second);
}

// The runs of a request share what validating an entry settled, but only for the catalogue's own
// entries against the devices and ROM family first seen.
TEST(Applicability, MemoHoldsOnlyForTheSameCatalogueDevicesAndFamily) {
  auto catalogue = std::make_shared<payload::PackagesInfo>();
  auto& bundle = catalogue->Manifests.emplace_back();
  bundle.Manifest = {entry("a", kPlain, "a.fwpkg"), entry("b", kPlain, "b.fwpkg")};
  // Prerequisites belong to the catalogue as well, so the memo has to know them just like the
  // manifest entries.
  bundle.Prerequisites = {entry("m", kMorva, "m.fwpkg")};
  payload::Inventory inventory;
  inventory.Bios.Family = "U30";
  payload::FWInventoryItem item;
  item.Oem.Qvx.DeviceClass = kPlain;
  item.Oem.Qvx.Targets = {"T1"};
  solver::testing::SetFirmware(inventory.ServerInventory, {item});
  // Called after SetFirmware, because the maps are built from the items that are there at that
  // time.
  inventory.ServerInventory.InitializeDeviceMaps("");

  ApplicabilityMemo memo;
  const auto& first = bundle.Manifest[0];
  // The first lookup ties the memo to this catalogue, these device maps and family "U30". Later
  // lookups must agree on all three or they get null.
  ApplicabilityMemo::Entry* kept = memo.find(first, catalogue, inventory);
  ASSERT_NE(kept, nullptr);
  // The same entry leads to the same slot, and another entry to a different one, so outcomes kept
  // for two entries do not mix.
  EXPECT_EQ(memo.find(first, catalogue, inventory), kept);
  EXPECT_NE(memo.find(bundle.Manifest[1], catalogue, inventory), kept);
  EXPECT_NE(memo.find(bundle.Prerequisites[0], catalogue, inventory), nullptr);
  // Equal in every field but not stored in the catalogue: entries are recognised by where they
  // are, not by what they hold.
  const payload::ManifestEntry copy = first;
  EXPECT_EQ(memo.find(copy, catalogue, inventory), nullptr);
  // A copied catalogue has equal content, yet it is another object, so the memo turns it down.
  EXPECT_EQ(memo.find(first, std::make_shared<payload::PackagesInfo>(*catalogue), inventory),
            nullptr);
  payload::Inventory otherFamily = inventory;  // shares the device maps
  otherFamily.Bios.Family = "U32";
  EXPECT_EQ(memo.find(first, catalogue, otherFamily), nullptr);
  // The same devices in an inventory of their own have maps of their own.
  solver::testing::SetFirmware(inventory.ServerInventory, {item});
  inventory.ServerInventory.InitializeDeviceMaps("");
  // The family is still "U30" and the item is unchanged, so the rebuilt maps alone cause the null.
  // Equal content is not enough here either.
  EXPECT_EQ(memo.find(first, catalogue, inventory), nullptr);
}

// A validator put in place of the main ones is asked every time, memo or not.
TEST(Applicability, MemoIsNotReadForOtherValidators) {
  // No other check gives the reason "refused", so seeing it proves that this validator was asked.
  struct Refusing final : HardwareValidator {
    HardwareValidationResult ValidateHardwareCompatibility(const payload::ManifestEntry&,
                                                           const payload::Inventory&,
                                                           const payload::ZoltraOptions&) const {
      return {false, "refused"};
    }
  };
  auto catalogue = std::make_shared<payload::PackagesInfo>();
  auto& bundle = catalogue->Manifests.emplace_back();
  bundle.Manifest = {entry("a", kPlain, "a.fwpkg")};
  // Type, image and target together make the entry acceptable: "T1" and the plain class are also
  // those of the inventory's item. Without that the first validation would not leave an acceptance
  // in the memo.
  bundle.Manifest[0].Type = "Firmware";
  bundle.Manifest[0].Devices.Device.emplace_back().FirmwareImages.emplace_back().DirectFlashOk =
      true;
  bundle.Manifest[0].Devices.Device[0].Target = "T1";
  payload::Inventory inventory;
  payload::FWInventoryItem item;
  item.Oem.Qvx.DeviceClass = kPlain;
  item.Oem.Qvx.Targets = {"T1"};
  solver::testing::SetFirmware(inventory.ServerInventory, {item});
  inventory.ServerInventory.InitializeDeviceMaps("");
  payload::ZoltraOptions options;
  options.InstallationOptions.Firmware = true;
  // One memo serves all three validators below, as it would for the runs of one request.
  const auto memo = std::make_shared<ApplicabilityMemo>();
  const auto validate = [&](MainValidator& validator) {
    validator.Memo = memo;
    // The memo looks an entry up together with its catalogue, so the validator needs both.
    validator.Catalogue = catalogue;
    std::vector<std::string> files;
    constants::ComponentType type = constants::ComponentType::D;
    return validator.ValidateProductApplicability(bundle.Manifest[0], nullptr, false, inventory,
                                                  files, type, options);
  };
  // Has to run first: it leaves an acceptance in the memo, which the replaced validator would
  // return if it read the memo.
  MainValidator main;
  const auto accepted = validate(main);
  EXPECT_TRUE(accepted.accepted) << accepted.reason;
  MainValidator replaced;
  replaced.Hardware = std::make_shared<Refusing>();
  const auto refused = validate(replaced);
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.reason, "refused");
  // Shows the other direction: the refusal from the replaced validator was not kept, so the main
  // ones still accept.
  MainValidator again;
  EXPECT_TRUE(validate(again).accepted);
}

// Once kept, the check's outcome is read from the memo at every log level (a kept refusal here
// stands in for the check); with debug lines on, a later validation still writes the check's lines.
TEST(Applicability, KeptOutcomeIsReadAtEveryLevelAndStillWritesTheChecksLines) {
  auto catalogue = std::make_shared<payload::PackagesInfo>();
  auto& bundle = catalogue->Manifests.emplace_back();
  bundle.Manifest = {entry("a", kPlain, "a.fwpkg")};
  bundle.Manifest[0].Type = "Firmware";
  auto& device = bundle.Manifest[0].Devices.Device.emplace_back();
  device.Target = "T1";
  device.FirmwareImages.emplace_back().DirectFlashOk = true;
  payload::Inventory inventory;
  payload::FWInventoryItem item;
  // This name appears in the debug line that the test looks for.
  item.Name = "adapter";
  item.Oem.Qvx.DeviceClass = kPlain;
  item.Oem.Qvx.Targets = {"T1"};
  solver::testing::SetFirmware(inventory.ServerInventory, {item});
  inventory.ServerInventory.InitializeDeviceMaps("");
  payload::ZoltraOptions options;
  options.InstallationOptions.Firmware = true;
  // Has the form that validate() below gives each log line: the level, a space, then the message
  // with its object.
  const std::string named = "DEBUG Found the matching GUID {\"name\":\"adapter\"}";
  for (const auto level : {constants::LogLevel::kDebug, constants::LogLevel::kInfo}) {
    SCOPED_TRACE(static_cast<int>(level));
    // Inside namespace solver, `testing` means solver::testing and not the test framework's
    // namespace.
    const testing::LogCapture capture(level);
    // A new memo for each level, so the first validation at info really computes its outcome
    // instead of finding the one from debug.
    const auto memo = std::make_shared<ApplicabilityMemo>();
    const auto validate = [&] {
      // The capture keeps growing, so the count taken beforehand marks where this validation's own
      // lines begin.
      const size_t before = capture.lines().size();
      MainValidator validator;
      validator.Memo = memo;
      validator.Catalogue = catalogue;
      std::vector<std::string> files;
      constants::ComponentType type = constants::ComponentType::D;
      const auto verdict = validator.ValidateProductApplicability(
          bundle.Manifest[0], nullptr, false, inventory, files, type, options);
      // The verdict goes in front of the log lines: "1 " is an acceptance with an empty reason, "0
      // kept" a refusal with the reason planted below.
      std::vector<std::string> lines{std::to_string(verdict.accepted) + " " + verdict.reason};
      const auto all = capture.lines();
      for (size_t at = before; at < all.size(); ++at) {
        const auto line = testing::ParseLine(all[at]);
        lines.push_back(line.level + " " + line.rest);
      }
      return lines;
    };
    auto first = validate();
    EXPECT_EQ(first.front(), "1 ");
    // Replaces the kept acceptance with a refusal that the real check would not give for this
    // entry. If the second validation ran the check and used its result, it would say "1 " again.
    // The lookup gives a slot because entry, catalogue and inventory are those of the first
    // validation.
    memo->find(bundle.Manifest[0], catalogue, inventory)->compatibility = {false, "kept"};
    auto again = validate();
    EXPECT_EQ(again.front(), "0 kept");
    // At info the kept outcome is used without the check's debug line; at debug that line has to
    // appear even though the outcome comes from the memo.
    const bool writesCheck = std::find(again.begin(), again.end(), named) != again.end();
    EXPECT_EQ(writesCheck, level == constants::LogLevel::kDebug);
    // The lines are the first validation's but for the verdict's own.
    first.erase(first.begin());
    // Both lists lose their verdict, "1 " and "0 kept", which differ on purpose.
    again.erase(again.begin());
    if (level == constants::LogLevel::kDebug) {
      EXPECT_EQ(first, again);
    }
  }
}

// The major version is the leading digits before the first dot, so "7a.1" gives 7 and "a7" gives
// -1. A zero followed by a letter also gives -1, while an empty part before a dot counts as 0. In
// comparisons a missing part sorts below a present one, even a zero: "7.0" comes before "7.0.0".
// Letters after the digits do not count, which makes "7.0u3" equal to "7.0".
TEST(Applicability, SimpleVersionRules) {
  EXPECT_EQ(extractMajorVersion("7a.1"), 7);
  EXPECT_EQ(extractMajorVersion("a7"), -1);
  EXPECT_EQ(extractMajorVersion("0a"), -1);
  EXPECT_EQ(extractMajorVersion(".5"), 0);
  EXPECT_EQ(extractMajorVersion(""), -1);
  EXPECT_LT(compareVersionSimple("7.0", "7.0.0"), 0);
  EXPECT_EQ(compareVersionSimple("7.0u3", "7.0"), 0);
  EXPECT_LT(compareVersionSimple("7.0.2", "7.0.3"), 0);
}

}  // namespace
}  // namespace solver::validation

#include <gtest/gtest.h>

#include <fstream>

#include "redfishlib/internal/commands/common/command_state_helpers.hpp"
#include "support/redfish_harness.hpp"

namespace morvarest::helpers {
namespace {

namespace fs = std::filesystem;

class CommandStateHelpers : public ::testing::Test {
 protected:
  model::CommandContext context(std::string hostURL, std::string cacheDir = "") {
    model::CommandContext out;
    out.Host = std::make_shared<model::Host>(model::Host{{}, std::move(hostURL), ""});
    out.Command = std::make_shared<model::Command>();
    out.Command->command = "select";
    if (!cacheDir.empty()) out.Command->args["cache-dir"] = json::Value::String(cacheDir);
    out.CmdState = model::NewCommandState();
    return out;
  }
  fs::path stateFolder() const { return home.path() / ".MorvaRest" / "commandstate"; }
  std::vector<std::string> stateFiles() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(stateFolder(), ignored))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::ScratchDir home;
  commandstate::FileStore store{home.path()};
};

TEST_F(CommandStateHelpers, SelectionIsKeptPerControllerAndOthersArePruned) {
  SetAndSaveSelector("Bios.", context("HTTPS://HostA:8443/redfish/v1/"), store);
  EXPECT_EQ(LoadCommandState("https://hosta:8443", "", store)->SelectedType(), "Bios.");
  EXPECT_EQ(LoadCommandState("https://hosta:443", "", store)->SelectedType(), "");

  std::ofstream(stateFolder() / "notes.txt") << "x";
  std::ofstream(stateFolder() / "OTHER.JSON") << "{}";
  SetAndSaveSelector("ComputerSystem.", context("https://hostb"), store);
  EXPECT_EQ(LoadCommandState("https://hosta:8443", "", store)->SelectedType(), "");
  EXPECT_EQ(LoadCommandState("https://hostb", "", store)->SelectedType(), "ComputerSystem.");
  EXPECT_EQ(stateFiles().size(), 3U);  // hostb's file, notes.txt and OTHER.JSON
}

TEST_F(CommandStateHelpers, CacheDirModeUsesOneFileAndBadInputsGiveAnEmptyState) {
  testing::ScratchDir cache;
  model::CommandContext withCache = context("https://hosta", " " + cache.str() + " ");
  SetAndSaveSelector("Bios.", withCache, store);
  EXPECT_TRUE(fs::exists(cache.path() / ".MorvaRest" / "commandstate" / "commandstate.json"));
  EXPECT_EQ(LoadCommandState("https://other", cache.str(), store)->SelectedType(), "Bios.");
  EXPECT_FALSE(fs::exists(stateFolder()));

  EXPECT_EQ(LoadCommandState("hosta", "", store)->SelectedType(), "");
  EXPECT_EQ(LoadCommandState("", "", store)->SelectedType(), "");

  // Nothing to save without a state holder or without a host and a cache folder.
  model::CommandContext none = context("");
  none.CmdState->SetSelectedType("Bios.");
  SaveCommandState(none, store);
  model::CommandContext noHolder = context("https://hostc");
  noHolder.CmdState.reset();
  SetAndSaveSelector("Bios.", noHolder, store);
  EXPECT_FALSE(fs::exists(stateFolder()));
}

}  // namespace
}  // namespace morvarest::helpers

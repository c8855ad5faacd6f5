#include "redfishlib/internal/commands/common/command_state_helpers.hpp"

#include "common/text.hpp"

namespace morvarest::helpers {
namespace {

std::string trimmed(std::string_view text) { return std::string(common::text::trimSpace(text)); }

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

std::string hostURLOf(const model::CommandContext& context) {
  return context.Host ? context.Host->URL : std::string();
}

std::string cacheDirOf(const model::CommandContext& context) {
  return context.Command ? trimmed(context.Command->StringArg("cache-dir")) : std::string();
}

}  // namespace

std::shared_ptr<model::CommandState> LoadCommandState(std::string_view hostURL,
                                                      std::string_view cacheDir,
                                                      const commandstate::FileStore& store) {
  auto state = model::NewCommandState();
  if (blank(hostURL) && blank(cacheDir)) return state;
  auto loaded = commandstate::LoadState(store, hostURL, cacheDir);
  if (loaded.ok()) state->SetSelectedType(*loaded);
  return state;
}

void SaveCommandState(const model::CommandContext& context, const commandstate::FileStore& store) {
  if (!context.CmdState) return;
  std::string hostURL = hostURLOf(context);
  std::string cacheDir = cacheDirOf(context);
  if (hostURL.empty() && cacheDir.empty()) return;
  (void)commandstate::SaveState(store, hostURL, cacheDir, context.CmdState->SelectedType());
}

void PruneCommandStateDir(const model::CommandContext& context,
                          const commandstate::FileStore& store) {
  (void)commandstate::PruneOtherStateFiles(store, hostURLOf(context), cacheDirOf(context));
}

void SetAndSaveSelector(const std::string& selectedType, const model::CommandContext& context,
                        const commandstate::FileStore& store) {
  if (context.CmdState) context.CmdState->SetSelectedType(selectedType);
  PruneCommandStateDir(context, store);
  SaveCommandState(context, store);
}

}  // namespace morvarest::helpers

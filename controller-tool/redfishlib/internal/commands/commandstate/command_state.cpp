#include "redfishlib/internal/commands/commandstate/command_state.hpp"

#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/platform_paths.hpp"
#include "common/text.hpp"
#include "redfishlib/internal/sessionstore/session_store.hpp"

namespace morvarest::commandstate {

const common::Error ErrNotFound = common::Error::sentinel("command state not found");

OSTREL_JSON_FIELDS(State, field("selectedType", &State::selectedType, omitEmpty))

namespace {

namespace fs = std::filesystem;
using common::Error;
using common::Result;
using common::Status;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

Result<fs::path> cacheDirFile(std::string_view cacheDir) {
  std::string cleaned = common::cleanPath(common::text::trimSpace(cacheDir));
  if (common::text::trimSpace(cacheDir).empty() || cleaned == ".")
    return Error("cache-dir identifier is empty");
  return fs::path(cleaned) / ".MorvaRest" / "commandstate" / "commandstate.json";
}

Result<std::string> readState(const fs::path& file) {
  bool missing = false;
  auto text = common::readWholeFile(file, &missing);
  if (!text) {
    if (missing) return ErrNotFound;
    return Error::wrap("read command state file", std::move(text).error());
  }
  auto state = common::json::decode<State>(*text);
  if (!state) return Error::wrap("parse command state file", std::move(state).error());
  return state->selectedType;
}

Status writeState(const fs::path& file, std::string_view selectedType, const char* folderContext) {
  if (auto status = common::createFolders(file.parent_path(), kFolderMode); !status) {
    return Error::wrap(folderContext, std::move(status).error());
  }
  std::string text = common::json::encode(State{std::string(selectedType)}, {.indent = "  "});
  auto status = common::replaceFileAtomically(file, text, {.mode = kFileMode});
  if (status) return status;
  const char* context = "commit command state file";
  if (const auto* failure = status.error().as<common::ReplaceFailure>()) {
    switch (failure->step) {
    case common::ReplaceStep::kCreateTemp: context = "create command state temp file"; break;
    case common::ReplaceStep::kWrite: context = "write command state temp file"; break;
    case common::ReplaceStep::kClose: context = "close command state temp file"; break;
    case common::ReplaceStep::kRemoveTarget:
    case common::ReplaceStep::kRename: context = "commit command state file"; break;
    }
  }
  return Error::wrap(context, std::move(status).error());
}

Status deleteState(const fs::path& file, const char* context) {
  std::error_code code;
  if (!fs::remove(file, code) && code && code != std::errc::no_such_file_or_directory) {
    return Error::wrap(context, Error(code.message()));
  }
  fs::remove(file.parent_path(), code);  // only succeeds when empty; failure is fine
  return {};
}

bool cacheDirMode(std::string_view cacheDir) { return !common::text::trimSpace(cacheDir).empty(); }

}  // namespace

Result<fs::path> FileStore::stateFolder() const {
  if (!home_.empty()) return home_ / ".MorvaRest" / "commandstate";
  auto home = common::homeFolder();
  if (!home) return Error::wrap("resolve home directory", std::move(home).error());
  return *home / ".MorvaRest" / "commandstate";
}

Result<fs::path> FileStore::hostFile(std::string_view hostURL) const {
  auto key = sessionstore::NormalizeHostKey(hostURL);
  if (!key) return std::move(key).error();
  auto folder = stateFolder();
  if (!folder) return folder;
  return *folder / (common::sha256Hex(*key) + ".json");
}

Result<std::string> FileStore::Load(std::string_view hostURL) const {
  auto file = hostFile(hostURL);
  if (!file) return std::move(file).error();
  return readState(*file);
}

Status FileStore::Save(std::string_view hostURL, std::string_view selectedType) const {
  auto file = hostFile(hostURL);
  if (!file) return std::move(file).error();
  return writeState(*file, selectedType, "create command state directory");
}

Status FileStore::Delete(std::string_view hostURL) const {
  auto file = hostFile(hostURL);
  if (!file) return std::move(file).error();
  return deleteState(*file, "delete command state file");
}

bool FileStore::Exists(std::string_view hostURL) const {
  auto file = hostFile(hostURL);
  std::error_code code;
  return file && fs::exists(*file, code);
}

Result<std::string> FileStore::LoadByIdentifier(std::string_view cacheDir) const {
  auto file = cacheDirFile(cacheDir);
  if (!file) return std::move(file).error();
  return readState(*file);
}

Status FileStore::SaveByIdentifier(std::string_view cacheDir, std::string_view selectedType) const {
  auto file = cacheDirFile(cacheDir);
  if (!file) return std::move(file).error();
  return writeState(*file, selectedType, "create cache-dir command state directory");
}

Status FileStore::DeleteByIdentifier(std::string_view cacheDir) const {
  auto file = cacheDirFile(cacheDir);
  if (!file) return std::move(file).error();
  return deleteState(*file, "delete cache-dir command state file");
}

bool FileStore::ExistsByIdentifier(std::string_view cacheDir) const {
  auto file = cacheDirFile(cacheDir);
  std::error_code code;
  return file && fs::exists(*file, code);
}

Status FileStore::PruneOthers(std::string_view hostURL) const {
  auto key = sessionstore::NormalizeHostKey(hostURL);
  if (!key) return std::move(key).error();
  auto folder = stateFolder();
  if (!folder) return std::move(folder).error();
  std::error_code code;
  fs::directory_iterator entries(*folder, code);
  if (code == std::errc::no_such_file_or_directory) return {};
  if (code) return Error(code.message());
  const std::string keep = common::sha256Hex(*key) + ".json";
  for (const auto& entry : entries) {
    std::string name = entry.path().filename().string();
    if (entry.is_directory(code) || entry.path().extension() != ".json" || name == keep) continue;
    fs::remove(entry.path(), code);  // failures are ignored
  }
  return {};
}

Result<std::string> LoadState(const FileStore& store, std::string_view hostURL,
                              std::string_view cacheDir) {
  return cacheDirMode(cacheDir) ? store.LoadByIdentifier(common::text::trimSpace(cacheDir))
                                : store.Load(hostURL);
}

Status SaveState(const FileStore& store, std::string_view hostURL, std::string_view cacheDir,
                 std::string_view selectedType) {
  if (cacheDirMode(cacheDir))
    return store.SaveByIdentifier(common::text::trimSpace(cacheDir), selectedType);
  if (common::text::trimSpace(hostURL).empty()) return {};
  return store.Save(hostURL, selectedType);
}

Status DeleteState(const FileStore& store, std::string_view hostURL, std::string_view cacheDir) {
  if (cacheDirMode(cacheDir)) return store.DeleteByIdentifier(common::text::trimSpace(cacheDir));
  if (common::text::trimSpace(hostURL).empty()) return {};
  return store.Delete(hostURL);
}

bool StateExists(const FileStore& store, std::string_view hostURL, std::string_view cacheDir) {
  return cacheDirMode(cacheDir) ? store.ExistsByIdentifier(common::text::trimSpace(cacheDir))
                                : store.Exists(hostURL);
}

Status PruneOtherStateFiles(const FileStore& store, std::string_view hostURL,
                            std::string_view cacheDir) {
  if (cacheDirMode(cacheDir) || common::text::trimSpace(hostURL).empty()) return {};
  return store.PruneOthers(hostURL);
}

const FileStore& DefaultFileStore() {
  static const FileStore store;
  return store;
}

}  // namespace morvarest::commandstate

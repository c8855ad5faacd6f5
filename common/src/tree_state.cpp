#include "common/tree_state.hpp"

#include "common/files.hpp"
#include "common/text.hpp"

namespace common {

std::string TreeState::describe() const {
  const std::string where =
      "(data root " + dataRoot.string() + ", key folder " + keyFolder.string() + ")";
  if (stateFolder.empty()) return "the system's state " + where;
  return "--state " + stateFolder.string() + " " + where;
}

std::filesystem::path treeStateFile(const std::filesystem::path& installRoot) {
  return installRoot / "data" / "state";
}

Result<TreeState> parseTreeState(std::string_view text) {
  TreeState state;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return Error("line " + text::quote(std::string(line)) + " is no key=value line");
    }
    const std::string_view key = line.substr(0, equals);
    const std::string value(line.substr(equals + 1));
    if (key == "state") state.stateFolder = value;
    if (key == "data_root") state.dataRoot = value;
    if (key == "key_dir") state.keyFolder = value;
  }
  if (state.dataRoot.empty()) return Error("it names no data root");
  return state;
}

Result<std::optional<TreeState>> readTreeState(const std::filesystem::path& installRoot) {
  const std::filesystem::path file = treeStateFile(installRoot);
  bool missing = false;
  Result<std::string> text = readWholeFile(file, &missing);
  if (!text) {
    if (missing) return std::optional<TreeState>();
    return Error::wrap("reading the tree's state " + file.string(), text.error());
  }
  Result<TreeState> state = parseTreeState(*text);
  if (!state)
    return Error::wrap("the tree's state " + file.string() + " is damaged", state.error());
  return std::optional<TreeState>(std::move(*state));
}

}  // namespace common

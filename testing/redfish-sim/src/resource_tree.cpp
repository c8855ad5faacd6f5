/*
 * Holds a tree of JSON and raw documents in one ordered map, keyed by a normalised path. Loading
 * walks a mockup folder and turns each index file into an entry; lookups and changes then go
 * through the same key function, so case, query and trailing slashes don't matter. Each entry also
 * keeps the path as written, for links sent to clients. Adding or erasing a member keeps the
 * parent's Members list and its count in step. Nothing here locks, so callers must serialise
 * changes against reads.
 */
#include "resource_tree.hpp"

#include <fstream>
#include <sstream>

namespace redfish_sim {
namespace {

constexpr std::string_view kRoot = "/redfish/v1";

common::Result<std::string> readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return common::Error("cannot read " + file.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Must follow each change to Members. Without a Members array it leaves the document alone, so a
// plain resource gains no count.
void updateCount(JsonDocument& collection) {
  const Json* members = member(collection, "Members");
  if (members == nullptr || !members->IsArray()) return;
  setMember(collection, "Members@odata.count", Json(members->Size()), collection.GetAllocator());
}

}  // namespace

// "/redfish/v1/Systems/1/?$expand=." first loses its query, then its capitals and last slash,
// giving "/redfish/v1/systems/1". The query has to go first, or the slash before it would stay. An
// empty path becomes "/".
std::string ResourceTree::key(std::string_view path) {
  auto query = path.find_first_of("?#");
  if (query != std::string_view::npos) path = path.substr(0, query);
  std::string out = lower(path);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty()) out = "/";
  return out;
}

std::string ResourceTree::parentKey(std::string_view key) {
  auto slash = key.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return std::string(key.substr(0, slash));
}

common::Result<ResourceTree> ResourceTree::load(const std::filesystem::path& mockup) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(mockup / "index.json", ec)) {
    return common::Error("mockup " + mockup.string() + ": no index.json at its top");
  }
  ResourceTree tree;
  std::filesystem::recursive_directory_iterator it(mockup, ec), end;
  if (ec) return common::Error("mockup " + mockup.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return common::Error("mockup " + mockup.string() + ": " + ec.message());
    if (!it->is_regular_file()) continue;
    const auto& file = it->path();
    // For the top index.json this is ".", which maps to the root path itself; Systems/1/index.json
    // gives "/redfish/v1/Systems/1".
    auto relative = std::filesystem::relative(file.parent_path(), mockup, ec).generic_string();
    std::string path(kRoot);
    if (!relative.empty() && relative != ".") path += "/" + relative;
    if (file.filename() == "index.json") {
      auto content = readFile(file);
      if (!content) return std::move(content).error();
      auto document = std::make_unique<JsonDocument>();
      if (auto parsed = parseJson(*content, *document); !parsed) {
        return common::Error::wrap("mockup " + file.string(), parsed.error());
      }
      // The key comes from the folder, while the document's own id is kept as the display path,
      // preserving its case and slash style.
      std::string self = text(member(*document, "@odata.id"));
      tree.entries_[key(path)] = Entry{self.empty() ? path : self, std::move(document), {}, {}};
    } else if (file.filename() == "index.xml") {
      auto content = readFile(file);
      if (!content) return std::move(content).error();
      // The null document marks the entry as raw: find() returns null for it and rawDocument()
      // serves it.
      tree.entries_[key(path)] = Entry{path, nullptr, std::move(*content), "application/xml"};
    }
  }
  return tree;
}

// The pointer lasts until the same path is put again or erased; changes to other entries don't
// move it.
JsonDocument* ResourceTree::find(std::string_view path) {
  auto found = entries_.find(key(path));
  return found == entries_.end() ? nullptr : found->second.document.get();
}

const JsonDocument* ResourceTree::find(std::string_view path) const {
  auto found = entries_.find(key(path));
  return found == entries_.end() ? nullptr : found->second.document.get();
}

const std::string* ResourceTree::rawDocument(std::string_view path,
                                             std::string* content_type) const {
  auto found = entries_.find(key(path));
  if (found == entries_.end() || found->second.document) return nullptr;
  if (content_type != nullptr) *content_type = found->second.content_type;
  return &found->second.raw;
}

std::string ResourceTree::selfPath(std::string_view path) const {
  auto found = entries_.find(key(path));
  if (found == entries_.end()) return std::string(path);
  if (found->second.document) {
    std::string self = text(member(*found->second.document, "@odata.id"));
    if (!self.empty()) return self;
  }
  return found->second.path;
}

// A value that isn't an object is replaced by an empty one. Swap takes the allocator along with
// the values, so the stored strings stay valid after the argument is gone.
JsonDocument& ResourceTree::put(std::string_view path, JsonDocument document) {
  if (!document.IsObject()) document.SetObject();
  if (text(member(document, "@odata.id")).empty()) {
    setString(document, "@odata.id", path, document.GetAllocator());
  }
  auto stored = std::make_unique<JsonDocument>();
  stored->Swap(document);
  auto& entry = entries_[key(path)];
  entry.path = std::string(path);
  entry.document = std::move(stored);
  entry.raw.clear();
  return *entry.document;
}

bool ResourceTree::erase(std::string_view path) {
  std::string k = key(path);
  auto found = entries_.find(k);
  if (found == entries_.end()) return false;
  entries_.erase(found);
  // Children of a removed resource go with it.
  for (auto it = entries_.lower_bound(k + "/");
       it != entries_.end() && it->first.rfind(k + "/", 0) == 0;) {
    // The slash in the prefix spares siblings: erasing "/systems/1" removes "/systems/1/bios" but
    // not "/systems/10".
    it = entries_.erase(it);
  }
  if (JsonDocument* parent = find(parentKey(k))) {
    Json* list = member(*parent, "Members");
    if (list != nullptr && list->IsArray()) {
      for (auto item = list->Begin(); item != list->End();) {
        if (key(text(member(*item, "@odata.id"))) == k) {
          // Erase returns the position of the next item, so the loop must not advance here;
          // repeated links to the resource go too.
          item = list->Erase(item);
        } else {
          ++item;
        }
      }
      updateCount(*parent);
    }
  }
  return true;
}

bool ResourceTree::isCollection(std::string_view path) const {
  const JsonDocument* document = find(path);
  if (document == nullptr) return false;
  const Json* list = member(*document, "Members");
  return list != nullptr && list->IsArray();
}

std::string ResourceTree::memberPath(std::string_view collection, std::string_view id) const {
  std::string base = selfPath(collection);
  if (!base.empty() && base.back() == '/') return base + std::string(id) + "/";
  return base + "/" + std::string(id);
}

// Writes the link alone; the resource itself is stored with put(). An unknown collection is
// ignored.
void ResourceTree::addMember(std::string_view collection, std::string_view member_path) {
  JsonDocument* document = find(collection);
  if (document == nullptr) return;
  auto& alloc = document->GetAllocator();
  Json* list = member(*document, "Members");
  if (list == nullptr || !list->IsArray()) {
    setMember(*document, "Members", Json(rapidjson::kArrayType), alloc);
    // Fetched again because the earlier pointer was null or belonged to a value that wasn't an
    // array.
    list = member(*document, "Members");
  }
  Json link(rapidjson::kObjectType);
  setString(link, "@odata.id", member_path, alloc);
  list->PushBack(link, alloc);
  updateCount(*document);
}

std::vector<std::string> ResourceTree::members(std::string_view collection) const {
  std::vector<std::string> out;
  const JsonDocument* document = find(collection);
  if (document == nullptr) return out;
  const Json* list = member(*document, "Members");
  if (list == nullptr || !list->IsArray()) return out;
  for (const auto& item : list->GetArray()) {
    std::string target = text(member(item, "@odata.id"));
    if (!target.empty()) out.push_back(target);
  }
  return out;
}

std::string ResourceTree::render(std::string_view path, bool expand) const {
  const JsonDocument* document = find(path);
  if (document == nullptr) return {};
  const Json* list = member(*document, "Members");
  if (!expand || list == nullptr || !list->IsArray()) return toJson(*document);
  JsonDocument copy;
  // Expansion works on a deep copy, so the stored collection keeps its plain links.
  copy.CopyFrom(*document, copy.GetAllocator());
  Json* copied = member(copy, "Members");
  for (auto& item : copied->GetArray()) {
    const JsonDocument* target = find(text(member(item, "@odata.id")));
    // One level deep: links inside the inserted resource stay links, and a link without a JSON
    // document stays as it is.
    if (target != nullptr) item.CopyFrom(*target, copy.GetAllocator());
  }
  return toJson(copy);
}

}  // namespace redfish_sim

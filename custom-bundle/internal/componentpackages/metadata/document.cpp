/*
 * Keeps the component-packages catalogue in memory and on disk. Load gives a Document with at
 * least one bundle, and every other method works on the first bundle alone. Merge and Remove edit
 * two linked places, the bundle's Contents items and the version records under Components, and
 * then call recomputeBundleDerived, which rebuilds the product, operating-system and family lists
 * from the records. Those lists are output only: whatever they held before is replaced at the next
 * rebuild. Version records are shared pointers, so a change made through an Entry shows in the
 * document as well.
 */
#include "internal/componentpackages/metadata/document.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "common/files.hpp"
#include "internal/componentpackages/metadata/descriptor.hpp"

common::Status common::json::Codec<common::json::Document>::read(const rapidjson::Value& value,
                                                                 common::json::Document& out) {
  // The source value belongs to the decoder's own DOM, so it is deep-copied into the allocator of
  // `out`; a plain move would leave strings pointing into memory that goes away.
  out.value() = pendrall::componentpackages::metadata::jsonCopy(value, out.allocator());
  return common::okStatus();
}

void common::json::Codec<common::json::Document>::write(common::json::Writer& writer,
                                                        const common::json::Document& value) {
  writer.value(*value.root().get());
}

namespace pendrall::componentpackages::metadata {
namespace {

using common::json::View;

// The catalogue grows with the stored packages; anything beyond this is not ours.
constexpr size_t kMaxDocumentBytes = size_t{512} << 20;

// The lists are made present but empty, which differs from the absent state in which the optionals
// start.
Bundle newBundle() {
  Bundle bundle;
  bundle.BundleXML = "bundle.xml";
  bundle.Category.emplace();
  bundle.Contents.emplace();
  bundle.Description.emplace();
  bundle.Name.emplace();
  bundle.SupportedProducts.emplace();
  bundle.Prerequisites.SupportedOperatingSystems.emplace();
  bundle.ProductSupportedOperatingSystems.emplace();
  return bundle;
}

// A missing member and one that is not a string both read as "", so callers that must tell them
// apart have to check the type first.
std::string textOr(View view) { return std::string(view.string().value_or("")); }

// Gives "" for a null record too. Callers test isString() beforehand, because otherwise a record
// without a VersionId would equal an entry whose id is empty.
std::string versionIdOf(const Json& record) {
  if (!record) return {};
  return textOr(record->root().member("VersionId"));
}

// Passing the allocator makes RapidJSON copy the bytes, so the value may outlive `text`.
rapidjson::Value textValue(std::string_view text, rapidjson::Document::AllocatorType& allocator) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

// Accepts the whole text or nothing: "17763" and "+5" parse, while "", "10.0" and numbers beyond
// 64 bits give nullopt.
std::optional<int64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  // from_chars takes a minus sign but no plus, so the plus was cut off above; without this test
  // "+-5" would pass as -5.
  if (text.front() == '+' && !digits.empty() && digits.front() == '-') return std::nullopt;
  return value;
}

}  // namespace

Json newObject() {
  return std::make_shared<common::json::Document>(common::json::Document::object());
}

// Numeric order matters once the lengths differ: 9600 is below 14393, though byte-wise "9600"
// sorts after "14393". If either side is not an integer, both are compared as text, and an empty
// text sorts before any other.
bool buildLess(std::string_view a, std::string_view b) {
  auto left = decimal(a);
  auto right = decimal(b);
  if (left && right) return *left < *right;
  return a < b;
}

// Widens `known` in place and leaves `incoming` as it was. With known 17763 to 19045 and incoming
// 14393 to 18363, the result is 14393 to 19045.
void mergeOSBuilds(common::json::Document& known, const rapidjson::Value& incoming) {
  rapidjson::Value& target = known.value();
  if (!target.IsObject() || !incoming.IsObject()) return;
  auto widen = [&](const char* key, bool keepLower) {
    auto in = incoming.FindMember(key);
    if (in == incoming.MemberEnd()) return;
    auto have = target.FindMember(key);
    // The copy must live in the allocator of `known`, since `incoming` may belong to a record that
    // is dropped earlier.
    rapidjson::Value copy = jsonCopy(in->value, known.allocator());
    // A bound that only the incoming entry has is adopted as it is, with nothing to compare it to.
    if (have == target.MemberEnd()) {
      target.AddMember(textValue(key, known.allocator()), copy, known.allocator());
      return;
    }
    std::string incomingText = textOr(View(&in->value));
    std::string knownText = textOr(View(&have->value));
    bool replace =
        keepLower ? buildLess(incomingText, knownText) : buildLess(knownText, incomingText);
    if (replace) have->value = std::move(copy);
  };
  widen("MinimumBuild", true);
  widen("MaximumBuild", false);
}

// Walks the records in catalogue order and numbers systems and products as they first appear. Ids
// are therefore positions of this one pass and may change with the next, which is why the systems
// and the family lists that refer to them are always replaced together.
void Document::recomputeBundleDerived() {
  if (!Bundles || Bundles->empty()) return;
  using OSKey = std::tuple<std::string, std::string, std::string, std::string, std::string>;
  std::vector<Json> systems;
  // Maps a system's identity to its index in `systems`; the vector keeps the order of appearance
  // that the map would lose.
  std::map<OSKey, size_t> systemIndex;
  std::vector<Json> products;
  std::set<std::pair<std::string, std::string>> productSeen;
  std::vector<std::string> families;
  // For each family, the vector holds the ids in order and the set beside it rejects repeats.
  std::map<std::string, std::pair<std::vector<std::string>, std::set<std::string>>> familyIds;

  static const char* const kOSKeys[] = {"Name", "Major",        "Minor",       "Platform",
                                        "Sr",   "MinimumBuild", "MaximumBuild"};
  for (const Component& component : Components.value_or(std::vector<Component>{})) {
    for (const Json& record : component.Versions.value_or(std::vector<Json>{})) {
      if (!record) continue;
      View package = record->root().member("Package");
      if (!package.isObject()) continue;

      std::vector<std::string> ids;
      View prerequisites = package.member("Prerequisites");
      View listed = prerequisites.member("SupportedOperatingSystems");
      if (prerequisites.isObject() && listed.isArray()) {
        for (size_t i = 0; i < listed.size(); ++i) {
          View system = listed.element(i);
          if (!system.isObject()) continue;
          // The build bounds are left out of the key on purpose: entries that differ only in
          // MinimumBuild or MaximumBuild are one system whose range gets widened.
          OSKey key{textOr(system.member("Name")), textOr(system.member("Major")),
                    textOr(system.member("Minor")), textOr(system.member("Platform")),
                    textOr(system.member("Sr"))};
          std::string id;
          if (auto found = systemIndex.find(key); found != systemIndex.end()) {
            // Ids count from one, so the system at index 0 has the Id "1".
            id = std::to_string(found->second + 1);
            // The entry widened here is the copy made in the branch below, so the version record
            // itself stays untouched.
            mergeOSBuilds(*systems[found->second], *system.get());
          } else {
            id = std::to_string(systems.size() + 1);
            Json entry = newObject();
            auto& allocator = entry->allocator();
            entry->value().AddMember("Id", textValue(id, allocator), allocator);
            for (const char* name : kOSKeys) {
              View value = system.member(name);
              if (!value.exists()) continue;
              entry->value().AddMember(textValue(name, allocator),
                                       jsonCopy(*value.get(), allocator), allocator);
            }
            systemIndex.emplace(key, systems.size());
            systems.push_back(std::move(entry));
          }
          // Two entries of one record can fold into the same system, so the id may be in the list
          // already.
          if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        }
      }

      View supported = package.member("SupportedProducts");
      for (size_t i = 0; supported.isArray() && i < supported.size(); ++i) {
        View product = supported.element(i);
        if (!product.isObject()) continue;
        std::string family = textOr(product.member("Family"));
        std::string model = textOr(product.member("Model"));
        std::vector<std::pair<std::string, std::string>> pairs;
        // A named model stands for itself. A family alone expands to its registry models, so K10
        // yields two products, and an unknown family is kept with an empty model. An item with
        // neither becomes an empty pair that the loop below drops.
        if (!model.empty()) {
          pairs.emplace_back(family, model);
        } else if (!family.empty()) {
          const std::vector<std::string>* models = familyModels(family);
          if (models == nullptr || models->empty()) {
            pairs.emplace_back(family, "");
          } else {
            for (const std::string& known : *models) pairs.emplace_back(family, known);
          }
        } else {
          pairs.emplace_back("", "");
        }
        for (const auto& pair : pairs) {
          if (pair.first.empty() && pair.second.empty()) continue;
          if (!productSeen.insert(pair).second) continue;
          Json item = newObject();
          auto& allocator = item->allocator();
          item->value().AddMember("Family", textValue(pair.first, allocator), allocator);
          item->value().AddMember("Model", textValue(pair.second, allocator), allocator);
          products.push_back(std::move(item));
        }
        // A product without a family can still be listed above, but it has no key for the
        // operating-system table.
        if (family.empty()) continue;
        auto [slot, added] = familyIds.try_emplace(family);
        if (added) families.push_back(family);
        for (const std::string& id : ids) {
          // All systems of the record are credited to each family the record supports.
          if (slot->second.second.insert(id).second) slot->second.first.push_back(id);
        }
      }
    }
  }

  Bundle& bundle = Bundles->front();
  bundle.SupportedProducts = std::move(products);
  bundle.Prerequisites.SupportedOperatingSystems = std::move(systems);
  std::vector<FamilyOSSupport> support;
  support.reserve(families.size());
  for (const std::string& family : families) {
    // Every name in `families` was inserted into the map together with its slot, so this lookup
    // creates nothing. Going through the vector keeps the families in order of appearance.
    support.push_back({family, familyIds[family].first});
  }
  bundle.ProductSupportedOperatingSystems = std::move(support);
}

void Document::Merge(const Entry& entry) {
  if (!Bundles || Bundles->empty()) return;  // Load never leaves a document without a bundle
  Bundle& bundle = Bundles->front();
  if (!bundle.Contents) bundle.Contents.emplace();
  Content item{entry.ContentName, entry.ProductID, entry.VersionID};
  // All three fields must match, so the same file name with another version becomes a second item;
  // EntryForFile and Remove then act on the earlier one.
  if (std::find(bundle.Contents->begin(), bundle.Contents->end(), item) == bundle.Contents->end()) {
    bundle.Contents->push_back(item);
  }
  if (!Components) Components.emplace();
  for (Component& component : *Components) {
    if (component.ProductId != entry.ProductID) continue;
    if (!component.Versions) component.Versions.emplace();
    for (const Json& version : *component.Versions) {
      if (version && version->root().member("VersionId").isString() &&
          versionIdOf(version) == entry.VersionID) {
        // The record already stored wins over the entry's. As no record changed, the derived lists
        // are still right and need no rebuild.
        return;
      }
    }
    component.Versions->push_back(entry.Version);
    recomputeBundleDerived();
    return;
  }
  Components->push_back(Component{entry.ProductID, std::vector<Json>{entry.Version}});
  recomputeBundleDerived();
}

// Follows the Contents item to its product and then to the version record. The first item with the
// name decides: if its product or record is not there, the answer is nullopt and later items are
// not tried.
std::optional<Entry> Document::EntryForFile(std::string_view fileName) const {
  if (!Bundles || Bundles->empty() || !Bundles->front().Contents) return std::nullopt;
  for (const Content& item : *Bundles->front().Contents) {
    if (item.Name != fileName) continue;
    for (const Component& component : Components.value_or(std::vector<Component>{})) {
      if (component.ProductId != item.ProductId) continue;
      for (const Json& version : component.Versions.value_or(std::vector<Json>{})) {
        if (version && version->root().member("VersionId").isString() &&
            versionIdOf(version) == item.VersionId) {
          return Entry{item.ProductId, item.VersionId, std::string(fileName), version};
        }
      }
      return std::nullopt;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool Document::Remove(std::string_view fileName) {
  if (!Bundles || Bundles->empty() || !Bundles->front().Contents) return false;
  auto& contents = *Bundles->front().Contents;
  auto found = std::find_if(contents.begin(), contents.end(),
                            [&](const Content& item) { return item.Name == fileName; });
  if (found == contents.end()) return false;
  // Copied before the erase, which would leave `found` dangling while the ids are still needed
  // below.
  Content item = *found;
  contents.erase(found);
  if (Components) {
    for (auto component = Components->begin(); component != Components->end(); ++component) {
      if (component->ProductId != item.ProductId) continue;
      if (component->Versions) {
        std::erase_if(*component->Versions, [&](const Json& version) {
          return version && version->root().member("VersionId").isString() &&
                 versionIdOf(version) == item.VersionId;
        });
      }
      // A product left without versions goes too. Erasing invalidates the loop's iterators, so the
      // break that follows must stay.
      if (!component->Versions || component->Versions->empty()) Components->erase(component);
      break;
    }
  }
  recomputeBundleDerived();
  return true;
}

// These options define the stored form; changing one alters the file's text even where the data is
// the same.
std::string Document::Serialise() const {
  std::string text = common::json::encode(
      *this, common::json::EncodeOptions{.indent = "    ", .escapeHtml = true, .sortKeys = true});
  text.push_back('\n');
  return text;
}

common::Status Document::Write(const std::filesystem::path& path) const {
  // Serialised before the open, because O_TRUNC empties the old file at once.
  std::string text = Serialise();
  auto fail = [&](int code) {
    return common::Error("metadata: write " + path.string() + ": " + std::strerror(code));
  };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the data, so the loop resumes at `done`; an interrupted call is
    // simply repeated.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int code = errno;
      ::close(fd);
      return fail(code);
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) return fail(errno);
  return common::okStatus();
}

common::Result<Document> Load(const std::filesystem::path& path) {
  bool missing = false;
  auto text = common::readWholeFile(path, &missing);
  Document doc;
  if (!text.ok()) {
    // Only a file that does not exist counts as an empty catalogue; any other read failure is
    // returned, so that a later Write does not replace a catalogue that could not be read.
    if (!missing) return common::Error::wrap("metadata: read " + path.string(), text.error());
    doc.SchemaVersion = "1.0";
    doc.Bundles = std::vector<Bundle>{newBundle()};
    doc.Components.emplace();
    doc.Prerequisites.emplace();
    return doc;
  }
  common::json::DecodeOptions limits;
  limits.maxBytes = kMaxDocumentBytes;
  common::Status parsed = common::json::decodeInto(*text, doc, limits);
  if (!parsed.ok()) return common::Error::wrap("metadata: parse " + path.string(), parsed.error());
  if (doc.SchemaVersion.empty()) doc.SchemaVersion = "1.0";
  // Restores the bundle that the other methods need. Components may stay absent after a parse,
  // which is why Merge creates it and the others allow for its absence.
  if (!doc.Bundles || doc.Bundles->empty()) doc.Bundles = std::vector<Bundle>{newBundle()};
  return doc;
}

}  // namespace pendrall::componentpackages::metadata

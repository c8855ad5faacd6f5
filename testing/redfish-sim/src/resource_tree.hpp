// The controller's resources, loaded from a mockup in the DMTF layout (<path>/index.json each).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "json_support.hpp"

namespace redfish_sim {

class ResourceTree {
 public:
  static common::Result<ResourceTree> load(const std::filesystem::path& mockup);

  // Lookup key: lower case, no query, no trailing slash ("/redfish/v1/systems/1").
  static std::string key(std::string_view path);
  // The parent key ("/redfish/v1/systems" for "/redfish/v1/systems/1"); empty at the top.
  static std::string parentKey(std::string_view key);

  JsonDocument* find(std::string_view path);
  const JsonDocument* find(std::string_view path) const;
  // Non-JSON documents of the mockup ($metadata), with their content type.
  const std::string* rawDocument(std::string_view path, std::string* content_type) const;
  // The path a resource calls itself (its "@odata.id", else the path it was stored under).
  std::string selfPath(std::string_view path) const;

  // Creates or replaces a resource; fills "@odata.id" when missing.
  JsonDocument& put(std::string_view path, JsonDocument document);
  // Removes a resource and its entry in the parent collection's Members.
  bool erase(std::string_view path);
  bool isCollection(std::string_view path) const;
  // Path for a new member `id` of a collection, following the collection's own slash style.
  std::string memberPath(std::string_view collection, std::string_view id) const;
  // Adds a resource to a collection's Members (and the resource itself when given).
  void addMember(std::string_view collection, std::string_view member_path);
  // The collection's member paths in order.
  std::vector<std::string> members(std::string_view collection) const;

  // The resource as JSON; with `expand`, each Members entry is replaced by its resource.
  std::string render(std::string_view path, bool expand) const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string path;
    std::unique_ptr<JsonDocument> document;
    std::string raw;
    std::string content_type;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace redfish_sim

/*
 * Loading passes three gates in turn: reading the bytes, parsing them and bounding the nesting,
 * and a failure at any of them is wrapped with the same "parse XML" prefix and path. A caller gets
 * a document only once CheckDepth has accepted it, so later recursive walks have bounded depth.
 */
#include "internal/xmlutil/xmlutil.hpp"

#include "common/files.hpp"

namespace pendrall::xmlutil {

common::Result<std::unique_ptr<pugi::xml_document>> ParseFile(const std::string& path,
                                                              unsigned options) {
  auto content = common::readWholeFile(path);
  if (!content) return common::Error::wrap("parse XML " + path, std::move(content).error());
  auto document = std::make_unique<pugi::xml_document>();
  pugi::xml_parse_result parsed = document->load_buffer(content->data(), content->size(), options);
  if (!parsed) {
    return common::Error::wrap("parse XML " + path,
                               common::Error(std::string(parsed.description()) + " at offset " +
                                             std::to_string(parsed.offset)));
  }
  if (common::Status shallow = CheckDepth(*document); !shallow.ok()) {
    return common::Error::wrap("parse XML " + path, std::move(shallow).error());
  }
  return document;
}

common::Status CheckDepth(const pugi::xml_node& root, size_t limit) {
  size_t depth = 0;
  pugi::xml_node node = root.first_child();
  if (node) depth = 1;
  while (node) {
    // A depth equal to the limit passes. Text counts as a level too, so an element holding only
    // text reaches depth 2.
    if (depth > limit) {
      return common::Error("elements nest deeper than " + std::to_string(limit) + " levels");
    }
    if (pugi::xml_node child = node.first_child()) {
      node = child;
      ++depth;
      continue;
    }
    // Climbs to the nearest ancestor with a sibling left, and stops at root so that root's own
    // siblings are not walked.
    while (node != root && !node.next_sibling()) {
      node = node.parent();
      --depth;
    }
    if (node == root) break;
    node = node.next_sibling();
  }
  return common::okStatus();
}

}  // namespace pendrall::xmlutil

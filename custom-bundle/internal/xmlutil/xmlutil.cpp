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
  return document;
}

}  // namespace pendrall::xmlutil

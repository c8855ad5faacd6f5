// Resolves "{{bpxml:<path>}}" and "{{metaxml:<path>}}" in every text of a template document from
// the value stores of the bundle XML and meta.xml.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json_value.hpp"
#include "xml_reader.hpp"

namespace quillmore {

// All texts under `path` (or the path with dots as slashes) joined with " | ".
std::optional<std::string> lookupPath(const ValueStore& values, std::string_view path);
std::string replacePlaceholders(std::string_view input, const XMLInfo& xml1Info,
                                const XMLInfo& xml2Info);
// Object keys, numbers, booleans and null stay; every text is resolved.
void transformMetadata(JsonValue& data, const XMLInfo& xml1Info, const XMLInfo& xml2Info);

}  // namespace quillmore

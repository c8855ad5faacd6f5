/*
 * Replaces placeholders in a document's texts with values from two parsed XML files.
 * transformMetadata walks the tree and hands each text to replacePlaceholders, which finds matches
 * with a shared pattern and asks lookupPath for the value.
 */
#include "placeholders.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "text_util.hpp"

namespace quillmore {

namespace {

const RE2& placeholderPattern() {
  // Compiled on first use and then shared; group 1 is the source, group 2 the path.
  static const RE2 pattern(R"(\{\{(bpxml|metaxml):([^}]+)\}\})");
  return pattern;
}

std::optional<std::string> joinedValues(const ValueStore& values, std::string_view key) {
  const auto* list = values.get(key);
  if (list == nullptr || list->empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i > 0) out += " | ";
    out += (*list)[i];
  }
  return out;
}

}  // namespace

std::optional<std::string> lookupPath(const ValueStore& values, std::string_view path) {
  // The path as written wins; "a.b" is tried as "a/b" only when it yields nothing.
  if (auto found = joinedValues(values, path)) return found;
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '.', '/');
  return joinedValues(values, slashed);
}

std::string replacePlaceholders(std::string_view input, const XMLInfo& xml1Info,
                                const XMLInfo& xml2Info) {
  if (input.find("{{") == std::string_view::npos) return std::string(input);
  std::string out;
  std::size_t position = 0;
  re2::StringPiece text(input.data(), input.size());
  re2::StringPiece groups[3];
  while (position <= input.size() &&
         placeholderPattern().Match(text, position, input.size(), RE2::UNANCHORED, groups, 3)) {
    // The groups point into input's own characters, so the difference is an offset: in
    // "v{{bpxml:a.b}}" start is 1 and end is 14.
    std::size_t start = static_cast<std::size_t>(groups[0].data() - input.data());
    std::size_t end = start + groups[0].size();
    out.append(input.substr(position, start - position));
    std::string key = trim(std::string_view(groups[2].data(), groups[2].size()));
    const XMLInfo& info = groups[1] == "bpxml" ? xml1Info : xml2Info;
    std::optional<std::string> value = key.empty() ? std::nullopt : lookupPath(info.Values, key);
    if (value) {
      out += *value;
    } else {
      // An unresolved placeholder is copied through unchanged.
      out.append(input.substr(start, end - start));
    }
    // Moves past the match in the input, so inserted values are never searched for placeholders
    // themselves.
    position = end;
  }
  out.append(input.substr(std::min(position, input.size())));
  return out;
}

void transformMetadata(JsonValue& data, const XMLInfo& xml1Info, const XMLInfo& xml2Info) {
  switch (data.kind()) {
  case JsonKind::kString:
    data.text() = replacePlaceholders(data.text(), xml1Info, xml2Info);
    return;
  case JsonKind::kArray:
    for (auto& item : data.items()) transformMetadata(item, xml1Info, xml2Info);
    return;
  case JsonKind::kObject:
    for (auto& member : data.members()) transformMetadata(member.second, xml1Info, xml2Info);
    return;
  default: return;
  }
}

}  // namespace quillmore

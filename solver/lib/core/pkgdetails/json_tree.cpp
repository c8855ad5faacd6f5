/*
 * Reads and edits rapidjson trees through lookups that answer null, empty text or 0 instead of
 * failing, so calls can be chained on input of unknown shape. The typed lookups and text readers
 * rest on one linear member search, and the mutable versions reuse the const ones. Writes remove
 * old members before adding the new one, taking memory from the allocator passed in. Number
 * conversion and case-insensitive comparison stand apart from the tree and keep no state beyond a
 * locale facet loaded once.
 */
#include "lib/core/pkgdetails/json_tree.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <locale>

#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace solver::pkgdetails {

namespace {

std::string_view KeyOf(const JsonValue& name) {
  return name.IsString() ? std::string_view(name.GetString(), name.GetStringLength())
                         : std::string_view();
}

}  // namespace

const JsonValue* Member(const JsonValue* object, std::string_view key) {
  if (object == nullptr || !object->IsObject()) return nullptr;
  const JsonValue* found = nullptr;
  for (auto it = object->MemberBegin(); it != object->MemberEnd(); ++it) {
    // No early exit: with {"a":1,"a":2} the search must run on to return 2, the last value.
    if (KeyOf(it->name) == key) found = &it->value;
  }
  return found;
}

JsonValue* MutableMember(JsonValue* object, std::string_view key) {
  return const_cast<JsonValue*>(Member(object, key));  // the tree is the caller's own
}

const JsonValue* ObjectMember(const JsonValue* object, std::string_view key) {
  const JsonValue* value = Member(object, key);
  return value != nullptr && value->IsObject() ? value : nullptr;
}

const JsonValue* ArrayMember(const JsonValue* object, std::string_view key) {
  const JsonValue* value = Member(object, key);
  return value != nullptr && value->IsArray() ? value : nullptr;
}

JsonValue* MutableObjectMember(JsonValue* object, std::string_view key) {
  return const_cast<JsonValue*>(ObjectMember(object, key));
}

JsonValue* MutableArrayMember(JsonValue* object, std::string_view key) {
  return const_cast<JsonValue*>(ArrayMember(object, key));
}

std::string Text(const JsonValue* value) {
  if (value == nullptr || !value->IsString()) return {};
  return std::string(value->GetString(), value->GetStringLength());
}

std::string TextMember(const JsonValue* object, std::string_view key) {
  return Text(Member(object, key));
}

std::vector<std::string> TextElements(const JsonValue* array) {
  std::vector<std::string> out;
  if (array == nullptr || !array->IsArray()) return out;
  for (const JsonValue& element : array->GetArray()) {
    if (element.IsString()) out.push_back(Text(&element));
  }
  return out;
}

void RemoveMember(JsonValue& object, std::string_view key) {
  if (!object.IsObject()) return;
  for (auto it = object.MemberBegin(); it != object.MemberEnd();) {
    if (KeyOf(it->name) == key) {
      // EraseMember shifts later members down and returns the position after the erased one, so
      // advancing here as well would skip a member.
      it = object.EraseMember(it);
    } else {
      ++it;
    }
  }
}

void SetMember(JsonValue& object, std::string_view key, JsonValue value, JsonAllocator& allocator) {
  if (!object.IsObject()) return;
  // AddMember does not check for an existing name, so old members go first. A replaced member
  // therefore moves to the end of the object, and pointers into its old value must not be used
  // afterwards.
  RemoveMember(object, key);
  // The name is copied into the allocator, so the caller's key buffer need not outlive the call.
  JsonValue name(key.data(), static_cast<rapidjson::SizeType>(key.size()), allocator);
  object.AddMember(name, value, allocator);
}

void SetText(JsonValue& object, std::string_view key, std::string_view text,
             JsonAllocator& allocator) {
  SetMember(object, key,
            JsonValue(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator),
            allocator);
}

JsonValue Copy(const JsonValue& value, JsonAllocator& allocator) {
  return JsonValue(value, allocator);
}

common::json::RawJson SortedRaw(const JsonValue* value) {
  if (value == nullptr) return {};
  return {common::json::encode(common::json::View(value),
                               {.indent = {}, .escapeHtml = false, .sortKeys = true})};
}

int64_t LeadingInt(std::string_view text) {
  size_t end = 0;
  if (end < text.size() && (text[end] == '-' || text[end] == '+')) ++end;
  const size_t digits = end;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == digits) return 0;
  // std::from_chars accepts a leading minus but not a plus, so only the plus is cut: "+42 KB"
  // parses "42", while "-7x" parses "-7". The digit check above ensures text[0] exists.
  std::string_view number = text.substr(text[0] == '+' ? 1 : 0, end - (text[0] == '+' ? 1 : 0));
  int64_t out = 0;
  auto result = std::from_chars(number.data(), number.data() + number.size(), out);
  if (result.ec != std::errc()) return 0;  // out of range reads as no number
  return out;
}

int64_t ToInt(const JsonValue* value) {
  if (value == nullptr) return 0;
  if (value->IsInt64()) return value->GetInt64();
  if (value->IsUint64()) {
    const uint64_t big = value->GetUint64();
    // Numbers too large for int64_t are capped at its maximum, whereas the same digits held as a
    // string give 0 through LeadingInt.
    return big > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(big);
  }
  if (value->IsNumber()) {
    const double number = std::trunc(value->GetDouble());
    // Casting a double outside the target range is undefined behaviour, so the limits sit just
    // inside it. The negated test also turns NaN into 0.
    if (!(number > -9.2e18 && number < 9.2e18)) return 0;  // beyond the integer range
    return static_cast<int64_t>(number);
  }
  if (value->IsString()) return LeadingInt(Text(value));
  return 0;
}

int64_t RoundKiB(int64_t bytes) {
  // For example, 1536 bytes give 1.5 and round to 2, 1535 give 1, and -1536 give -2.
  return static_cast<int64_t>(std::llround(static_cast<double>(bytes) / 1024.0));
}

std::string PlainText(const JsonValue* value) {
  if (value == nullptr) return {};
  if (value->IsString()) return Text(value);
  if (value->IsBool()) return value->GetBool() ? "true" : "false";
  if (value->IsNumber()) return common::json::encode(common::json::View(value));
  return {};
}

namespace {

// Lower-case mapping of the UTF-8 C locale; ASCII only when the host lacks that locale.
const std::ctype<wchar_t>* WideCase() {
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      // The locale is static because the facet pointer is valid only while a locale holding it
      // exists. A failed load is remembered as null and not retried.
      static const std::locale locale("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(locale);
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return facet;
}

char32_t LowerRune(char32_t rune) {
  // ASCII is handled without the locale, so these letters fold the same way on every host.
  if (rune < 0x80) return (rune >= 'A' && rune <= 'Z') ? rune + ('a' - 'A') : rune;
  const std::ctype<wchar_t>* facet = WideCase();
  if (facet == nullptr) return rune;
  return static_cast<char32_t>(facet->tolower(static_cast<wchar_t>(rune)));
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const common::text::Rune left = common::text::decodeRune(a);
    const common::text::Rune right = common::text::decodeRune(b);
    if (left.value != right.value && LowerRune(left.value) != LowerRune(right.value)) return false;
    // Each side advances by its own width, since characters that match after folding may differ in
    // byte length.
    a.remove_prefix(left.width);
    b.remove_prefix(right.width);
  }
  // Both must be used up, otherwise "ab" would equal "abc".
  return a.empty() && b.empty();
}

}  // namespace solver::pkgdetails

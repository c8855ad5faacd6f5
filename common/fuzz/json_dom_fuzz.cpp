// Parsing arbitrary bytes into the DOM and walking every value through the null-safe view.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json_dom.hpp"

namespace {

// Counts the values visited. The root is at depth 0, so values down to depth 64 are read and
// deeper ones add 0, which bounds the recursion. Each getter is tried on every value, whatever its
// type.
size_t walk(common::json::View view, int depth) {
  if (depth > 64) return 0;
  size_t seen = 1;
  (void)view.string();
  (void)view.int64();
  (void)view.number();
  (void)view.boolean();
  // Asked of every value, object or not; elements are read from arrays only.
  for (std::string_view key : view.keys()) seen += walk(view.member(key), depth + 1);
  if (view.isArray()) {
    for (size_t i = 0; i < view.size(); ++i) seen += walk(view.element(i), depth + 1);
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto document =
      common::json::Document::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (document.ok()) {
    walk(document->root(), 0);
    (void)document->root().at("a.b[2].c");
  }
  return 0;
}

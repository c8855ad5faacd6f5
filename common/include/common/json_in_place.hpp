// Decoding a text the caller gives up: the reader parses the text itself instead of a copy.
#pragma once

#include <string>

#include "common/json.hpp"

namespace common::json {

namespace detail {
// Room a text needs past its end to be parsed in place: the reader's terminator and padding.
inline constexpr size_t kInPlaceRoom = 9;
// decodeText over `text` itself, which has kInPlaceRoom bytes of room; offsets are not tracked.
Status decodeTextInPlace(std::string& text, const DecodeOptions& options, Sax& sax);
}  // namespace detail

// decodeInto, parsing `text` itself, which is left overwritten. Records that keep the original
// spelling of some values, and a text without the room (readWholeFile leaves it), take a copy as
// decodeInto does.
template <class T>
Status decodeInPlace(std::string& text, T& out, const DecodeOptions& options = {}) {
  constexpr bool kSource = detail::needsSource<T>();
  if (kSource || text.capacity() - text.size() < detail::kInPlaceRoom)
    return decodeInto(std::string_view(text), out, options);
  detail::Sax sax(detail::Target{&out, &detail::opsOf<T>()}, kSource);
  return detail::decodeTextInPlace(text, options, sax);
}

}  // namespace common::json

/*
 * Puts a label before each line of text that arrives in arbitrary pieces, holding an unfinished
 * line until its newline comes. With the label "> ", adding "ab" gives nothing, adding "c\nd"
 * gives "> abc\n", and finish gives "> d".
 */
#include "common/line_labeller.hpp"

namespace common {

std::string_view LineLabeller::add(std::string_view piece) {
  out_.clear();
  const size_t last = piece.rfind('\n');
  if (last == std::string_view::npos) {
    partial_.append(piece);
    return out_;
  }
  out_.reserve(piece.size() + partial_.size() + label_.size() * 16);
  std::string_view whole = piece.substr(0, last + 1);
  bool first = true;
  while (!whole.empty()) {
    const size_t end = whole.find('\n');
    out_.append(label_);
    // Only the first line of a piece can continue the held text.
    if (first) {
      out_.append(partial_);
      partial_.clear();
      first = false;
    }
    out_.append(whole.substr(0, end + 1));
    whole.remove_prefix(end + 1);
  }
  partial_.assign(piece.substr(last + 1));
  return out_;
}

std::string_view LineLabeller::finish() {
  out_.clear();
  if (partial_.empty()) return out_;
  out_.append(label_);
  out_.append(partial_);
  partial_.clear();
  return out_;
}

}  // namespace common

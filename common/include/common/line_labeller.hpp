// Puts a label before every line of a stream read in pieces of any size, as a service's console is
// read from its pipe: each piece read comes back as one piece to write, so the copy costs one
// write per read however many lines the read held, and a line cut by a read waits for its end, so
// lines of two streams copied to one place never interleave.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace common {

class LineLabeller {
 public:
  explicit LineLabeller(std::string label) : label_(std::move(label)) {}

  // The whole lines of `piece`, with what an earlier piece left of the first one, each labelled;
  // the part after the last line end is kept for the next piece (or finish()). The text returned
  // stays valid until the next call.
  std::string_view add(std::string_view piece);
  // What is kept once the stream has ended, labelled, without a line end added; empty when the
  // stream ended with one.
  std::string_view finish();
  // Bytes held for a line not ended yet.
  size_t held() const { return partial_.size(); }

 private:
  std::string label_;
  std::string partial_;  // a line begun but not ended, unlabelled
  std::string out_;
};

}  // namespace common

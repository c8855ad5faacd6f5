// A text output shared by the target tasks: each write reaches the stream whole, so lines of
// different tasks interleave but never tear.
#pragma once

#include <mutex>
#include <ostream>
#include <string_view>

namespace ostrel::client {

class Sink {
 public:
  explicit Sink(std::ostream& out) : out_(&out) {}
  void write(std::string_view text) {
    std::lock_guard lock(mutex_);
    out_->write(text.data(), static_cast<std::streamsize>(text.size()));
    out_->flush();
  }

 private:
  std::mutex mutex_;
  std::ostream* out_;
};

}  // namespace ostrel::client

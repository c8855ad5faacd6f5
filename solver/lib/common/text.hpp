// The text and list types of the records the solver decodes from a request or a catalogue. Code
// that reads them takes std::string_view and ranges, so the records can change where their memory
// lives without touching their readers.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <span>
#include <type_traits>
#include <string>
#include <string_view>
#include <vector>

#include "common/arena.hpp"

namespace solver::payload {

using Text = common::ArenaText;
template <class T> using List = common::ArenaList<T>;

// The solver's texts and lists in the records it shares with the hub's (the request's templates).
struct RecordStorage {
  using Text = payload::Text;
  template <class T> using List = payload::List<T>;
};

// Hash and equality for maps keyed by std::string that are probed with any text.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

// A read-only view of a contiguous list of texts of any string type, each read as a string_view:
// lets one function take both a record's list and a list of std::string without copying either.
class TextsView {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    iterator() = default;
    iterator(const TextsView* view, size_t at) : view_(view), at_(at) {}
    std::string_view operator*() const { return (*view_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const TextsView* view_ = nullptr;
    size_t at_ = 0;
  };

  TextsView() = default;
  template <class R>
  requires std::is_convertible_v<decltype(*std::data(std::declval<const R&>())), std::string_view>
  TextsView(const R& list)  // NOLINT(google-explicit-constructor): a view of the list
      : data_(std::data(list)), size_(std::size(list)), stride_(sizeof(*std::data(list))),
        read_(&readAs<std::remove_cvref_t<decltype(*std::data(list))>>) {}

  // A view of a braced list, for a call's duration: f({name}) passes one text without a list.
  TextsView(std::initializer_list<std::string_view> list)  // NOLINT(google-explicit-constructor)
      : TextsView(std::span<const std::string_view>(list.begin(), list.size())) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](size_t at) const {
    return read_(static_cast<const char*>(data_) + at * stride_);
  }
  std::string_view front() const { return (*this)[0]; }
  std::string_view back() const { return (*this)[size_ - 1]; }
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size_}; }

 private:
  template <class S> static std::string_view readAs(const void* item) {
    return *static_cast<const S*>(item);
  }

  const void* data_ = nullptr;
  size_t size_ = 0;
  size_t stride_ = 0;
  std::string_view (*read_)(const void*) = nullptr;
};

// Whether two lists of texts, of any string types, hold the same texts in the same order.
inline bool EqualTexts(TextsView a, TextsView b) {
  if (a.size() != b.size()) return false;
  for (size_t at = 0; at < a.size(); ++at) {
    if (a[at] != b[at]) return false;
  }
  return true;
}

}  // namespace solver::payload

// Values computed from reads of the store, kept while its version stays the same.
#pragma once

#include <charconv>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/server/database/db.hpp"

namespace fm::database {

// Holds the values of each store's latest version only: a value put at a newer version drops that
// store's older ones, since a version never comes back. Past `maxBytes` (each value's size as its
// caller counts it) values are dropped from the front of the order, so callers walking through many
// keys cannot grow it.
template <class V> class VersionMemo {
 public:
  explicit VersionMemo(size_t maxBytes) : maxBytes_(maxBytes) {}

  std::optional<V> find(const StoreVersion& version, std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(std::pair(version.store, key));
    if (found == values_.end() || found->second.writes != version.writes) return std::nullopt;
    return found->second.value;
  }

  // `version` must be the one the value was read at, unchanged from before the reads to after.
  void put(const StoreVersion& version, std::string key, V value, size_t bytes) {
    if (bytes > maxBytes_) return;
    std::lock_guard lock(mutex_);
    uint64_t& latest = latest_[version.store];
    // An older read finishing after a newer one must not bring its version back.
    if (version.writes < latest) return;
    if (version.writes > latest) {
      latest = version.writes;
      auto first = values_.lower_bound(std::pair(version.store, std::string_view()));
      while (first != values_.end() && first->first.first == version.store) {
        bytes_ -= first->second.bytes;
        first = values_.erase(first);
      }
    }
    auto [at, added] = values_.try_emplace(std::pair(version.store, std::move(key)),
                                           Entry{version.writes, std::move(value), bytes});
    if (!added) return;
    bytes_ += bytes;
    while (bytes_ > maxBytes_) {
      auto oldest = values_.begin() == at ? std::next(values_.begin()) : values_.begin();
      bytes_ -= oldest->second.bytes;
      values_.erase(oldest);
    }
  }

 private:
  struct Entry {
    uint64_t writes;
    V value;
    size_t bytes;
  };
  // By store, then key.
  struct Less {
    using is_transparent = void;
    template <class A, class B> bool operator()(const A& a, const B& b) const {
      return std::pair<uint64_t, std::string_view>(a.first, a.second) <
             std::pair<uint64_t, std::string_view>(b.first, b.second);
    }
  };

  mutable std::mutex mutex_;
  std::map<std::pair<uint64_t, std::string>, Entry, Less> values_;
  std::map<uint64_t, uint64_t> latest_;  // by store: the newest version a value was put at
  size_t bytes_ = 0;
  const size_t maxBytes_;
};

// A key naming a statement and its values, each value tagged with its type and a text's length, so
// no two different lists of values read alike.
inline std::string memoKey(std::string_view statement, const Args& args) {
  std::string key(statement);
  for (const Value& arg : args) {
    const auto& value = arg.storage();
    char number[32];
    key += '\x1f';
    if (const auto* text = std::get_if<std::string>(&value)) {
      key += 's' + std::to_string(text->size()) + ':';
      key += *text;
    } else if (const auto* integer = std::get_if<int64_t>(&value)) {
      key += 'i';
      key.append(number, std::to_chars(number, number + sizeof number, *integer).ptr);
    } else if (const auto* real = std::get_if<double>(&value)) {
      key += 'd';
      key.append(number, std::to_chars(number, number + sizeof number, *real).ptr);
    } else {
      key += 'n';
    }
  }
  return key;
}

}  // namespace fm::database

// A record member read leniently: a value of another JSON type counts as absent instead of failing
// the whole decode, and the member keeps why, so the reader can name the field it left out.
//
//   struct Params {
//     common::json::Lenient<bool> downgrade;
//   };
//   OSTREL_JSON_FIELDS(Params, field("downgrade", &Params::downgrade))
//
//   auto params = common::json::decode<Params>(R"({"downgrade":"yes"})");
//   params->downgrade.value                 // false
//   common::json::ignoredFields(*params)    // {"downgrade: expected bool, got string"}
#pragma once

#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/json.hpp"

namespace common::json {

template <class T> struct Lenient {
  T value{};
  bool present = false;  // a value of T's type was there
  std::string ignored;   // why a value that was there counts as absent; empty otherwise
};

template <class T> struct IsLenient : std::false_type {};
template <class T> struct IsLenient<Lenient<T>> : std::true_type {};

// "name: reason" for each lenient member of `record` whose value was left out, in field order.
template <class T> std::vector<std::string> ignoredFields(const T& record) {
  std::vector<std::string> out;
  std::apply(
      [&](const auto&... fields) {
        auto note = [&](const auto& field) {
          using Member = typename std::remove_cvref_t<decltype(field)>::Member;
          if constexpr (IsLenient<Member>::value) {
            const auto& member = record.*(field.member);
            if (!member.ignored.empty())
              out.push_back(std::string(field.name) + ": " + member.ignored);
          }
        };
        (note(fields), ...);
      },
      ostrelJsonFields(Tag<T>{}));
  return out;
}

template <class T> struct Codec<Lenient<T>> {
  static constexpr bool kReadsNull = true;  // null is absent too, in lists as well
  static Status read(const rapidjson::Value& value, Lenient<T>& out) {
    out = Lenient<T>{};
    if (value.IsNull()) return okStatus();
    if (Status read = decodeValue(value, out.value); !read.ok()) {
      out = Lenient<T>{};
      out.ignored = read.error().text();
      return okStatus();
    }
    out.present = true;
    return okStatus();
  }
  static void write(Writer& writer, const Lenient<T>& value) { writer.write(value.value); }
};

}  // namespace common::json

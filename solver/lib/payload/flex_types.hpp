// Lenient readers for values whose JSON type varies between inventories and catalogues.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "lib/common/text.hpp"

namespace solver::payload {

// An integer read from a JSON number or from a string holding a decimal integer.
struct FlexInt {
  int64_t value = 0;
  int64_t Int() const { return value; }
  bool operator==(const FlexInt&) const = default;
};

// A boolean read from any JSON value: true only for true, "true" or "TRUE" (any case). Never fails.
struct FlexBool {
  bool value = false;
  bool Bool() const { return value; }
  bool operator==(const FlexBool&) const = default;
};

// A list of texts read from one JSON string or from an array of strings.
struct FlexStringSlice : std::vector<std::string> {
  using std::vector<std::string>::vector;
};

// A JSON value carried unread, as its text.
using RawJson = common::json::RawJson;

}  // namespace solver::payload

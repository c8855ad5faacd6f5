// Decoding arbitrary bytes into records through the field-table binding, then encoding them back.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace fuzzrec {

// Together the two records take the binding through text, signed and unsigned integers, optionals,
// a list of records, a map and raw JSON.
struct Item {
  std::string Name;
  int64_t Count = 0;
  std::optional<double> Ratio;
  bool Flag = false;
};
OSTREL_JSON_FIELDS(Item, field("Name", &Item::Name), field("Count", &Item::Count),
                   field("Ratio", &Item::Ratio), field("Flag", &Item::Flag, omitEmpty))

struct Root {
  std::string Id;
  uint32_t Small = 0;
  std::vector<Item> Items;
  std::map<std::string, std::string> Labels;
  common::json::RawJson Extra;
  std::optional<std::vector<int16_t>> Codes;
};
OSTREL_JSON_FIELDS(Root, field("Id", &Root::Id), field("Small", &Root::Small),
                   field("Items", &Root::Items), field("Labels", &Root::Labels),
                   field("Extra", &Root::Extra, omitEmpty), field("Codes", &Root::Codes))

}  // namespace fuzzrec

// The view borrows the fuzzer's buffer, which has no terminating zero and may be empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  fuzzrec::Root root;
  // A refused text ends the run quietly; only an accepted one is held to the round trip.
  if (common::json::decodeInto(text, root).ok()) {
    // What decoded must encode and decode again.
    const std::string encoded = common::json::encode(root);
    // A fresh record for the second decode, which has only to succeed: its values are not compared
    // with root's.
    fuzzrec::Root again;
    if (!common::json::decodeInto(encoded, again).ok()) __builtin_trap();
  }
  return 0;
}

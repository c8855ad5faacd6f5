// decode()'s direct reader against the full decoder on arbitrary bytes: where the direct reader
// reads a text, the full decoder must read the same value, and decode() must always give the full
// decoder's value or error.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace fuzzdirect {

struct Item {
  std::string Name;
  int64_t Count = 0;
  std::optional<double> Ratio;
  float Small = 0;
  bool Flag = false;
};
OSTREL_JSON_FIELDS(Item, field("Name", &Item::Name), field("Count", &Item::Count),
                   field("Ratio", &Item::Ratio), field("Small", &Item::Small),
                   field("Flag", &Item::Flag, omitEmpty))

struct Root {
  std::string Id;
  uint32_t Small = 0;
  int8_t Tiny = 0;
  std::vector<Item> Items;
  std::map<std::string, std::string> Labels;
  std::map<std::string, std::vector<int64_t>> Lists;
  std::optional<std::vector<int16_t>> Codes;
  std::vector<std::vector<double>> Grid;
};
OSTREL_JSON_FIELDS(Root, field("Id", &Root::Id), field("Small", &Root::Small),
                   field("Tiny", &Root::Tiny), field("Items", &Root::Items),
                   field("Labels", &Root::Labels), field("Lists", &Root::Lists),
                   field("Codes", &Root::Codes), field("Grid", &Root::Grid))

}  // namespace fuzzdirect

// Stops the build if Root gains a field that fastDecodes does not accept, as the comparison below
// needs a record type the direct reader takes.
static_assert(common::json::detail::fastDecodes<fuzzdirect::Root>());

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  common::json::DecodeOptions options;
  // Limits this low are within reach of short inputs: a few dozen opening brackets go past a depth
  // of 16. All three decodes get the same options, so their outcomes can be compared.
  options.maxDepth = 16;
  options.maxValues = 4096;
  fuzzdirect::Root direct;
  const bool read = common::json::detail::decodeFast(text, options, direct);
  // A record of its own, so nothing the direct reader wrote before giving up can show in the full
  // decoder's result.
  fuzzdirect::Root full;
  const common::Status status = common::json::decodeInto(text, full, options);
  // One direction only: a false read proves nothing, since the direct reader may decline a text
  // the full decoder accepts. The records define no equality, so their encoded texts are compared.
  if (read && (!status.ok() || common::json::encode(direct) != common::json::encode(full)))
    __builtin_trap();
  const auto decoded = common::json::decode<fuzzdirect::Root>(text, options);
  if (decoded.ok() != status.ok()) __builtin_trap();
  if (decoded.ok() && common::json::encode(*decoded) != common::json::encode(full))
    __builtin_trap();
  // On failure the message must match too, not just the fact of failing.
  if (!decoded.ok() && decoded.error().text() != status.error().text()) __builtin_trap();
  return 0;
}

/*
 * Ties controller product ids to their lists of identifiers and sorts component kinds into two
 * nested sets. The tables are constant and live as long as the program, so the spans and pointers
 * handed out stay valid. Matching is exact and case-sensitive, so callers convert case first.
 */
#include "common/bundle_identifiers.hpp"

#include <array>

namespace common::bundle_ids {

namespace {

constexpr std::array<std::string_view, 1> kMorva4 = {"AEEC3229-69CC-43D8-BD0E-61DC3406F71B"};
constexpr std::array<std::string_view, 3> kMorva5 = {"C0BCF2B9-1141-49AF-AAB8-C73791F0349C",
                                                     "C5B14ABD-6D2F-41D7-B665-0447DFDAC3A7",
                                                     "9C057A7A-0D48-4260-B033-558F22EF7C6A"};
// The size must follow the list: an extra entry fails to compile, while too large a size adds
// empty views.
constexpr std::array<std::string_view, 5> kMorva6 = {
    "E6D3C844-14A6-4F1F-84A3-C06013910406", "E6D3C844-14A6-4F1F-84A3-C06013910306",
    "E6D3C844-14A6-4F1F-84A3-C06013910206", "E6D3C844-14A6-4F1F-84A3-C06013910106",
    "E6D3C844-14A6-4F1F-84A3-C06013910006"};
// These differ from kMorva8 only in the last digit, so comparing prefixes would mix the two.
constexpr std::array<std::string_view, 6> kMorva7 = {
    "FB2B2F91-C952-4288-8389-21DEE30EFF07", "FB2B2F91-C952-4288-8389-21DEE30E0007",
    "FB2B2F91-C952-4288-8389-21DEE30E0107", "FB2B2F91-C952-4288-8389-21DEE30E0207",
    "FB2B2F91-C952-4288-8389-21DEE30E0307", "FB2B2F91-C952-4288-8389-21DEE30E0407"};
constexpr std::array<std::string_view, 6> kMorva8 = {
    "FB2B2F91-C952-4288-8389-21DEE30EFF08", "FB2B2F91-C952-4288-8389-21DEE30E0008",
    "FB2B2F91-C952-4288-8389-21DEE30E0108", "FB2B2F91-C952-4288-8389-21DEE30E0208",
    "FB2B2F91-C952-4288-8389-21DEE30E0308", "FB2B2F91-C952-4288-8389-21DEE30E0408"};

constexpr std::array<ControllerGeneration, 5> kGenerations = {{
    {"MORVA4", kMorva4},
    {"MORVA5", kMorva5},
    {"MORVA6", kMorva6},
    {"MORVA7", kMorva7},
    {"MORVA8", kMorva8},
}};

}  // namespace

std::span<const ControllerGeneration> controllerGenerations() { return kGenerations; }

// Returns a pointer into the table, not to be freed: "MORVA6" finds the third entry, "morva6"
// gives nullptr.
const ControllerGeneration* findControllerGeneration(std::string_view upperProductId) {
  for (const ControllerGeneration& generation : kGenerations) {
    if (generation.productId == upperProductId) return &generation;
  }
  return nullptr;
}

// Compares whole strings, so "firmware:sd:sasexpander" does not pass as "firmware:sd:sas".
bool isFlashStorageKind(std::string_view lowerKind) {
  return lowerKind == "firmware:sd:sas" || lowerKind == "firmware:sd:sata" ||
         lowerKind == "firmware:sd:nvme" || lowerKind == "firmware:sd:ubm";
}

// A kind added to isFlashStorageKind counts here too.
bool isStorageKind(std::string_view lowerKind) {
  return isFlashStorageKind(lowerKind) || lowerKind == "firmware:sd:sasexpander" ||
         lowerKind == "firmware:sd:diskenclosure" || lowerKind == "firmware:sd:disk_enclosure";
}

}  // namespace common::bundle_ids

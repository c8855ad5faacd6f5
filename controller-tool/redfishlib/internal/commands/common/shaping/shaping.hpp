// Instance shaping shared by get and list: property paths and their selection, and the instance
// filter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "common/error.hpp"
#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/internal/model/request.hpp"

namespace morvarest::shaping {

inline constexpr const char* kInvalidFilterMessage =
    "Invalid filter parameter format [filter_attribute]=[filter_value]";

// The member of exactly that name, else one equal ignoring case; null when none.
const rapidjson::Value* caseInsensitiveLookup(const rapidjson::Value& object,
                                              std::string_view name);
// The value at a "/" path through objects; null when any step is missing.
const rapidjson::Value* navigate(const rapidjson::Value& object, std::string_view path);
// The found paths as one object, names as the resource writes them; later values replace earlier.
json::Value filterProps(const rapidjson::Value& object, const std::vector<std::string>& properties);

struct Filter {
  std::string attribute;  // empty: no filter
  std::string value;
};
// The "filter" argument; fails with kInvalidFilterMessage when it holds no "=".
common::Result<Filter> parseFilter(const model::Args& args);
// get's and list's match: a map stands for its first member, a list for its joined items.
bool matchesFilter(const rapidjson::Value& object, const Filter& filter);
// set's match: only a scalar has a text; null, a list and a map compare as the empty text.
bool matchesScalarFilter(const rapidjson::Value& object, const Filter& filter);
// The filter's comparison text of a value.
std::string valueToString(const rapidjson::Value& value);

// The "property" argument: a list of texts whole, the non-blank texts of a mixed list, or one
// non-blank text.
std::vector<std::string> stringArgs(const model::Args& args, const std::string& key);

// --- Key removal --------------------------------------------------------------------------------

// Metadata keys that get hides: links, actions, settings bookkeeping and every "@odata" key.
bool isReservedKey(std::string_view key);
// Drops reserved keys at every depth, then members left holding an empty object, and arrays whose
// elements are all null or empty objects.
void removeReserved(rapidjson::Value& object);
// Drops the extended reserved keys (and keys starting with "@") at every depth, nothing else.
void removeReadOnlyExtended(rapidjson::Value& object);

// BIOS attributes moved to the top level (replacing members of the same name), "Attributes"
// removed. Returns false when there was no "Attributes" object.
bool flattenBiosAttributes(json::Value& object);

// Any resolved type of the network-adapter family: objects sharing an "Id" are shown once.
bool networkAdapterSelected(const std::vector<helpers::InstanceRef>& instances);
// Indexes of the objects to keep: the first of each non-empty text "Id", and all without one.
std::vector<size_t> deduplicateByID(const std::vector<json::Value>& objects);

// Adds {"@odata.id": <Entries link>} of every log service and keeps one object per @odata.id
// (else per compact text), first position, last object.
std::vector<json::Value> mergeLogServiceEntries(std::vector<json::Value> objects,
                                                const model::CommandContext& context);

// --- Value texts --------------------------------------------------------------------------------

// Shortest form with an exponent of two digits at least when the decimal exponent is below -4 or
// at least 6 (1.2345675e+06, 1e-05).
std::string formatGeneral(double number);
// A number of a decoded reply: whole numbers within 64 bits as integers, others as formatGeneral.
std::string formatMapNumber(const rapidjson::Value& number);
// The bracketed, blank-separated form of values inside lists: "[a 1 true]".
std::string defaultText(const rapidjson::Value& value);

}  // namespace morvarest::shaping

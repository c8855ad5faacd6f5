/*
 * Turns request bodies and the package catalogue from JSON text into records, and holds the
 * reading rules that a plain field table cannot express. A decoder reads the text into an arena,
 * and a decoded request then keeps that arena alive. Values that may come in several shapes go
 * through the codecs here. A record's codec first decodes a wrapper type by its field table, and
 * three of them then look at the parsed object again for nulls or for mere presence. That order
 * matters, because the second look overwrites what the table stored. The number and list codecs
 * can fail, while the two flag codecs accept any value.
 */
#include "lib/payload/payload_json.hpp"

#include "common/text.hpp"
#include "lib/rules/common_rules.hpp"

#include <charconv>
#include <string>

namespace solver::payload {
namespace {

// The last member that the field table would read into `field` (names that differ from every other
// field's name only by case), or null.
const rapidjson::Value* lastMemberFor(const rapidjson::Value& object, std::string_view field) {
  // The scan does not stop at the first hit, so the last spelling wins: for "UpdatableBy":["a"]
  // followed by "updatableby":null, the null is returned.
  const rapidjson::Value* found = nullptr;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (common::text::equalsIgnoreCase(
            std::string_view(it->name.GetString(), it->name.GetStringLength()), field))
      found = &it->value;
  }
  return found;
}

// The last member named exactly `name`, or null.
const rapidjson::Value* lastExactMember(const rapidjson::Value& object, std::string_view name) {
  // Case counts here: an object with "mode" but no "Mode" gives null, although the field table
  // accepts both spellings.
  const rapidjson::Value* found = nullptr;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (std::string_view(it->name.GetString(), it->name.GetStringLength()) == name)
      found = &it->value;
  }
  return found;
}

// Compact text with members in their own order and characters such as < left unescaped. Strings
// keep their surrounding quotes, which the FlexBool reader has to strip.
std::string rawText(const rapidjson::Value& value) {
  return common::json::encode(
      value, common::json::EncodeOptions{.indent = {}, .escapeHtml = false, .sortKeys = false});
}

// Wrapper has a field table but no codec, so decoding it does not lead back into the codec of
// Record that called this.
template <class Wrapper, class Record>
common::Status decodeThrough(const rapidjson::Value& value, Record& out) {
  Wrapper wrapper;
  // Starting from what out holds lets members that the JSON does not name keep their earlier
  // values.
  static_cast<Record&>(wrapper) = std::move(out);
  common::Status status = common::json::decodeValue(value, wrapper);
  // Moved back even after a failure, since out was emptied above; a failed read can therefore
  // leave it partly filled.
  out = std::move(static_cast<Record&>(wrapper));
  return status;
}

template <class Wrapper, class Record>
void writeThrough(common::json::Writer& writer, const Record& value) {
  // The writer needs a real Wrapper object, so the whole record is copied for each write. The
  // wrappers add no members, so nothing is lost in the casts.
  Wrapper wrapper;
  static_cast<Record&>(wrapper) = value;
  writer.write(wrapper);
}

// A lenient list member that is present as null reads as one empty text.
void nullListAsOneEmptyText(const rapidjson::Value& object, std::string_view field,
                            FlexStringSlice& list) {
  // An absent member or an empty array leaves the list alone, so callers can tell [] (size 0) from
  // null (size 1).
  const rapidjson::Value* member = lastMemberFor(object, field);
  if (member != nullptr && member->IsNull()) list = FlexStringSlice{std::string()};
}

}  // namespace

namespace {

template <class Request>
common::Result<Request> decodeRequest(std::string_view body,
                                      const common::json::DecodeOptions& options) {
  // Shared ownership lets the arena outlive this call together with the records placed in it.
  auto arena = std::make_shared<common::Arena>(body.size());
  common::Result<Request> decoded = common::json::decodeWithArena<Request>(body, *arena, options);
  // The records live in the arena, so it must be attached before the result leaves. After an error
  // there is no payload to hold it, and it is freed on return.
  if (decoded.ok()) decoded->KeepArena(std::move(arena));
  return decoded;
}

}  // namespace

common::Result<CalculateISPayload>
DecodeCalculateISPayload(std::string_view body, const common::json::DecodeOptions& options) {
  return decodeRequest<CalculateISPayload>(body, options);
}

common::Result<AnalyzeInstallSetPayload>
DecodeAnalyzeInstallSetPayload(std::string_view body, const common::json::DecodeOptions& options) {
  return decodeRequest<AnalyzeInstallSetPayload>(body, options);
}

common::Result<common::json::InArena<PackagesInfo>> DecodePackagesInfo(std::string_view text) {
  return common::json::decodeInArena<PackagesInfo>(text);
}

}  // namespace solver::payload

using solver::payload::DeniedListEntry;
using solver::payload::DeniedListInstallationOptions;
using solver::payload::FlexBool;
using solver::payload::FlexInt;
using solver::payload::FlexStringSlice;
using solver::payload::InstallationDependency;
using solver::payload::Keld;
using solver::payload::PlatformsFlag;

common::Status common::json::Codec<FlexInt>::read(const rapidjson::Value& value, FlexInt& out) {
  // Only whole numbers within int64 pass: 3.0 and 9223372036854775808 fail this test, are not
  // strings either, and reach the error at the end.
  if (value.IsInt64()) {
    out.value = value.GetInt64();
    return common::okStatus();
  }
  if (value.IsString()) {
    const std::string_view text(value.GetString(), value.GetStringLength());
    if (text.empty()) {
      out.value = 0;
      return common::okStatus();
    }
    std::string_view digits = text;
    // std::from_chars accepts a leading minus but no plus, so one plus is removed by hand.
    if (digits.front() == '+') digits.remove_prefix(1);
    int64_t parsed = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // Without this test "+-5" would lose its plus and parse as -5. It also catches "+" and "++5",
    // and checking for empty first keeps front() off an empty view.
    const bool signAlone =
        digits.empty() || (text.front() == '+' && (digits.front() == '-' || digits.front() == '+'));
    // from_chars stops at the first character it cannot use, so "12ab" yields 12 with end short of
    // the text; comparing end rejects it.
    if (!signAlone && error == std::errc() && end == digits.data() + digits.size()) {
      out.value = parsed;
      return common::okStatus();
    }
    // Only text that is a number throughout is called out of range: "9223372036854775808" is, but
    // the same digits followed by a letter are invalid syntax.
    const std::string reason = !signAlone && error == std::errc::result_out_of_range &&
                                       end == digits.data() + digits.size()
                                   ? "value out of range"
                                   : "invalid syntax";
    return common::Error("FlexInt: cannot convert " + common::text::quote(text) +
                         " to int: parsing " + common::text::quote(text) + ": " + reason);
  }
  return common::Error("FlexInt: cannot unmarshal " + solver::payload::rawText(value));
}

void common::json::Codec<FlexInt>::write(common::json::Writer& writer, const FlexInt& value) {
  writer.int64(value.value);
}

common::Status common::json::Codec<FlexBool>::read(const rapidjson::Value& value, FlexBool& out) {
  std::string text = solver::payload::rawText(value);
  const size_t first = text.find_first_not_of('"');
  const size_t last = text.find_last_not_of('"');
  // The JSON text of an empty string is nothing but quotes, so no first character is found and the
  // result is empty, hence false.
  text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  out.value = text == "true";
  return common::okStatus();
}

void common::json::Codec<FlexBool>::write(common::json::Writer& writer, const FlexBool& value) {
  writer.boolean(value.value);
}

common::Status common::json::Codec<FlexStringSlice>::read(const rapidjson::Value& value,
                                                          FlexStringSlice& out) {
  if (value.IsString()) {
    out = FlexStringSlice{std::string(value.GetString(), value.GetStringLength())};
    return common::okStatus();
  }
  std::vector<std::string> list;
  // Decoded into a local list so that out keeps its old content when the value is not a list of
  // texts.
  common::Status status = common::json::decodeValue(value, list);
  if (!status.ok()) return status;
  out.assign(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  return common::okStatus();
}

bool common::json::Codec<FlexStringSlice>::open(common::json::Container& container,
                                                FlexStringSlice& out) {
  return container.read(static_cast<std::vector<std::string>&>(out));
}

void common::json::Codec<FlexStringSlice>::write(common::json::Writer& writer,
                                                 const FlexStringSlice& value) {
  writer.write(static_cast<const std::vector<std::string>&>(value));
}

common::Status common::json::Codec<Keld>::read(const rapidjson::Value& value, Keld& out) {
  common::Status status = solver::payload::decodeThrough<solver::payload::KeldFields>(value, out);
  if (!status.ok() || !value.IsObject()) return status;
  // Second look, by exact member names only.
  const rapidjson::Value* queued =
      solver::payload::lastExactMember(value, "EnableMorvaQueuedUpdates");
  if (queued != nullptr && queued->IsNull()) out.EnableMorvaQueuedUpdates = false;
  const rapidjson::Value* maintenance =
      solver::payload::lastExactMember(value, "IsMaintenanceModeSet");
  if (maintenance != nullptr && maintenance->IsNull()) out.IsMaintenanceModeSet = false;
  // Presence alone counts, so "Mode":null raises the flag too. Nothing here lowers it again.
  if (solver::payload::lastExactMember(value, "Mode") != nullptr) out.IsModePresent = true;
  return common::okStatus();
}

void common::json::Codec<Keld>::write(common::json::Writer& writer, const Keld& value) {
  solver::payload::writeThrough<solver::payload::KeldFields>(writer, value);
}

common::Status common::json::Codec<DeniedListEntry>::read(const rapidjson::Value& value,
                                                          DeniedListEntry& out) {
  common::Status status =
      solver::payload::decodeThrough<solver::payload::DeniedListEntryFields>(value, out);
  if (!status.ok() || !value.IsObject()) return status;
  // Must follow the table's read, which would otherwise write over the one empty text.
  solver::payload::nullListAsOneEmptyText(value, "UpdatableBy", out.UpdatableBy);
  return common::okStatus();
}

void common::json::Codec<DeniedListEntry>::write(common::json::Writer& writer,
                                                 const DeniedListEntry& value) {
  solver::payload::writeThrough<solver::payload::DeniedListEntryFields>(writer, value);
}

common::Status
common::json::Codec<DeniedListInstallationOptions>::read(const rapidjson::Value& value,
                                                         DeniedListInstallationOptions& out) {
  common::Status status =
      solver::payload::decodeThrough<solver::payload::DeniedListInstallationOptionsFields>(value,
                                                                                           out);
  if (!status.ok() || !value.IsObject()) return status;
  solver::payload::nullListAsOneEmptyText(value, "UpdateType", out.UpdateType);
  return common::okStatus();
}

void common::json::Codec<DeniedListInstallationOptions>::write(
    common::json::Writer& writer, const DeniedListInstallationOptions& value) {
  solver::payload::writeThrough<solver::payload::DeniedListInstallationOptionsFields>(writer,
                                                                                      value);
}

common::Status common::json::Codec<InstallationDependency>::read(const rapidjson::Value& value,
                                                                 InstallationDependency& out) {
  // Anything but an object (false above all) means the package has no dependencies.
  if (!value.IsObject()) {
    // Reset rather than left alone, so that dependencies already in out do not survive a false.
    out = InstallationDependency{};
    return common::okStatus();
  }
  return solver::payload::decodeThrough<solver::payload::InstallationDependencyFields>(value, out);
}

bool common::json::Codec<InstallationDependency>::open(common::json::Container& container,
                                                       InstallationDependency& out) {
  if (!container.isObject()) {
    out = InstallationDependency{};
    // The list's content is not wanted, but it still has to be consumed for the reader to go on
    // after it.
    return container.skip();
  }
  return container.readFields<solver::payload::InstallationDependencyFields>(out);
}

void common::json::Codec<InstallationDependency>::write(common::json::Writer& writer,
                                                        const InstallationDependency& value) {
  solver::payload::writeThrough<solver::payload::InstallationDependencyFields>(writer, value);
}

common::Status common::json::Codec<PlatformsFlag>::read(const rapidjson::Value& value,
                                                        PlatformsFlag& out) {
  if (value.IsBool()) {
    out.value = value.GetBool();
  } else if (value.IsArray()) {
    out.value = !value.Empty();
  } else if (value.IsObject()) {
    out.value = value.MemberCount() != 0;
  } else if (value.IsString()) {
    // The text must be the word itself: "True" sets the flag, while "false" or a single platform
    // name does not.
    out.value = solver::commonrules::EqualFold(
        std::string_view(value.GetString(), value.GetStringLength()), "true");
  } else if (value.IsNumber()) {
    // 0 and 0.0 read as false. An integer that does not fit int64, such as 9223372036854775808,
    // cannot be zero, so it is true without calling GetInt64, which requires a value that fits.
    out.value = value.IsDouble() ? value.GetDouble() != 0.0
                                 : (value.IsInt64() ? value.GetInt64() != 0 : true);
  } else {
    out.value = false;
  }
  return common::okStatus();
}

void common::json::Codec<PlatformsFlag>::write(common::json::Writer& writer,
                                               const PlatformsFlag& value) {
  writer.write(value.value);
}

// Keep this list in step with the OSTREL_JSON_EXTERN list in payload_json.hpp: a type declared
// there but left out here would have its codec instantiated nowhere.
OSTREL_JSON_INSTANTIATE(solver::payload::PackagesInfo)
OSTREL_JSON_INSTANTIATE(solver::payload::ManifestEntry)
OSTREL_JSON_INSTANTIATE(solver::payload::ManifestBundle)
OSTREL_JSON_INSTANTIATE(solver::payload::ManifestFile)
OSTREL_JSON_INSTANTIATE(solver::payload::FirmwareImage)
OSTREL_JSON_INSTANTIATE(solver::payload::SupportedOS)
OSTREL_JSON_INSTANTIATE(solver::payload::SupportedOSInfo)
OSTREL_JSON_INSTANTIATE(solver::payload::SWKeyEntry)
OSTREL_JSON_INSTANTIATE(solver::payload::DeviceEntry)
OSTREL_JSON_INSTANTIATE(solver::payload::ManifestFileChecksum)
OSTREL_JSON_INSTANTIATE(solver::payload::ManifestVIB)
OSTREL_JSON_INSTANTIATE(solver::payload::ManifestDevices)
OSTREL_JSON_INSTANTIATE(solver::payload::ProductFamilyGroup)
OSTREL_JSON_INSTANTIATE(solver::payload::ServerModelEntry)
OSTREL_JSON_INSTANTIATE(solver::payload::BundlePrerequisiteOSAndPlatformInformation)
OSTREL_JSON_INSTANTIATE(solver::payload::CalculateISPayload)
OSTREL_JSON_INSTANTIATE(solver::payload::AnalyzeInstallSetPayload)

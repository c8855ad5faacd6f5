/*
 * Turns the package-details document into JSON text and maps bundle kinds to their index. The
 * codec for the optional prerequisite record writes a fixed set of nulls when the record is
 * absent, so its keys still appear in the output.
 */
#include "lib/core/pkgdetails/pkg_details_output.hpp"

#include <array>
#include <utility>

namespace solver::pkgdetails {

int64_t BundleIndexForKind(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, int64_t>, 6> kKinds{{
      {"servicepack", 0},
      {"supportpack", 0},
      {"hotfix", 1},
      {"ossupplement", 2},
      {"patch", 3},
      {"additionalsupplement", 4},
  }};
  for (const auto& [name, index] : kKinds) {
    // The match is exact and case-sensitive: "patch" gives 3, but "Patch" falls through to 0,
    // which callers cannot tell from a service pack.
    if (name == kind) return index;
  }
  return 0;
}

std::string EncodePkgDetails(const PkgDetailsOutput& document) {
  return common::json::encode(document, {.indent = "  "});
}

}  // namespace solver::pkgdetails

common::Status common::json::Codec<solver::pkgdetails::PrerequisiteInfoSlot>::read(
    const rapidjson::Value& value, solver::pkgdetails::PrerequisiteInfoSlot& out) {
  // Decoding goes into a local first, so a failed read leaves the caller's slot as it was.
  solver::payload::BundlePrerequisiteOSAndPlatformInformation info;
  common::Status status = common::json::decodeValue(value, info);
  if (!status.ok()) return status;
  out.info = std::move(info);
  return common::okStatus();
}

void common::json::Codec<solver::pkgdetails::PrerequisiteInfoSlot>::write(
    common::json::Writer& writer, const solver::pkgdetails::PrerequisiteInfoSlot& value) {
  if (value.info) {
    writer.write(*value.info);
    return;
  }
  // Older bundles carry no such record: every member is written as null, TRESKGeneration not at
  // all.
  writer.startObject();
  // The array order is the order of the keys in the output.
  for (const char* key :
       {"SupportedOSInfo", "SupportedPlatforms", "PlatformToOSMapping", "SupportedProducts"}) {
    writer.key(key);
    writer.null();
  }
  writer.endObject();
}

// These instantiations pair with the extern declarations in the header; a type listed there needs
// its line here to link.
OSTREL_JSON_INSTANTIATE(solver::pkgdetails::PkgDetailsOutput)
OSTREL_JSON_INSTANTIATE(solver::pkgdetails::BundleOutput)
OSTREL_JSON_INSTANTIATE(solver::pkgdetails::ComponentDetails)
OSTREL_JSON_INSTANTIATE(solver::pkgdetails::FileDetails)
OSTREL_JSON_INSTANTIATE(solver::pkgdetails::DeviceEntry)

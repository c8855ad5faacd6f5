// The solver's requests' codecs, instantiated once for every deliverable.
#include "common/solver_request_records_json.hpp"

#include "common/text.hpp"

namespace common::zoltra {
namespace {

// The plain field table under the codec.
struct ZoltraOptionsFields : ZoltraOptions {};
OSTREL_JSON_FIELDS(ZoltraOptionsFields,
                   field("InstallationOptions", &ZoltraOptions::InstallationOptions),
                   field("AdditionalOptions", &ZoltraOptions::AdditionalOptions),
                   field("IncludeComponents", &ZoltraOptions::IncludeComponents),
                   field("ExcludeComponents", &ZoltraOptions::ExcludeComponents))

}  // namespace
}  // namespace common::zoltra

using common::zoltra::ZoltraOptions;
using common::zoltra::ZoltraOptionsFields;

common::Status common::json::Codec<ZoltraOptions>::read(const rapidjson::Value& value,
                                                        ZoltraOptions& out) {
  if (value.IsObject()) {
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
      if (common::text::equalsIgnoreCase(
              std::string_view(it->name.GetString(), it->name.GetStringLength()),
              "InstallationOptions")) {
        out.InstallationOptions.Software = true;
        out.InstallationOptions.Firmware = true;
        break;
      }
    }
  }
  ZoltraOptionsFields wrapper;
  static_cast<ZoltraOptions&>(wrapper) = std::move(out);
  common::Status status = common::json::decodeValue(value, wrapper);
  out = std::move(static_cast<ZoltraOptions&>(wrapper));
  return status;
}

void common::json::Codec<ZoltraOptions>::write(common::json::Writer& writer,
                                               const ZoltraOptions& value) {
  ZoltraOptionsFields wrapper;
  static_cast<ZoltraOptions&>(wrapper) = value;
  writer.write(wrapper);
}

OSTREL_JSON_INSTANTIATE(common::zoltra::CBLApplyFiltersRequest)
OSTREL_JSON_INSTANTIATE(common::zoltra::ResolveDependenciesRequest)
OSTREL_JSON_INSTANTIATE(common::zoltra::HubInventory)
OSTREL_JSON_INSTANTIATE(common::zoltra::HubSolveRequest)
OSTREL_JSON_INSTANTIATE(common::zoltra::HubComplianceRequest)

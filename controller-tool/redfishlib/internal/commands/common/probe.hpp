// What kind of controller a host is (service-root and systems probes) and which Redfish
// resources a type selector names.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "common/error.hpp"
#include "redfishlib/host_services.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::helpers {

inline constexpr std::string_view kDetectFailedMessage =
    "ERROR   : Failed to detect Morva version.";

// The unauthenticated service root: generation (absent when none is named) and UUID. Fails with
// 149, or 30 when the controller rejects the session.
RootProbe ProbeRootInfo(const model::CommandContext& context);
// The server's SKU and serial number from /redfish/v1/Systems/1.
SystemsProbe ProbeSystemsInfo(const model::CommandContext& context);

// The controller generation named in the service root's Oem section.
common::Result<int> ParseMorvaGeneration(const rapidjson::Value* root);

struct JSONOutcome {
  json::Value Body;  // an object; empty when the body was empty
  restclient::ResponseData Response;
  common::Status Err;
};
// A plain GET through the context's host; the error text is the client's description.
JSONOutcome DoGetJSON(const std::string& path, const model::CommandContext& context);

struct InstanceRef {
  std::string Path;  // @odata.id
  std::string Type;  // @odata.type as listed, "#" included
};
// The resource-directory instances whose type contains the selector; a pending-settings resource
// stands in for its parent of the same type.
common::Result<std::vector<InstanceRef>> ResolveInstances(std::string_view selector,
                                                          const model::CommandContext& context);

std::string TypeFamily(std::string_view odataType);
std::string NormalizeSelector(std::string_view selector);
std::string DisplayTypeFromOdata(std::string_view odataType);

// Attribute name -> its registry entry; empty on any failure.
std::map<std::string, json::Value> FetchBIOSAttributeRegistry(const std::string& registry,
                                                              const model::CommandContext& context);

}  // namespace morvarest::helpers

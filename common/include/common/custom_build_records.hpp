// The custom bundle build call as the firmware manager sends it and the custom-bundle service
// answers it: one definition, so the two ends cannot drift apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace common::custombuild {

struct BuildRequest {
  std::string serverGeneration;
  std::string baseBundleTreskLocation;
  std::string name;
  std::string description;
  std::string version;
  std::vector<std::string> baselineComponents;
  std::vector<std::string> componentPackages;
  bool bootable = false;
};
OSTREL_JSON_FIELDS(BuildRequest, field("serverGeneration", &BuildRequest::serverGeneration),
                   field("baseBundleTreskLocation", &BuildRequest::baseBundleTreskLocation),
                   field("name", &BuildRequest::name),
                   field("description", &BuildRequest::description),
                   field("version", &BuildRequest::version, omitEmpty),
                   field("baselineComponents", &BuildRequest::baselineComponents),
                   field("componentPackages", &BuildRequest::componentPackages),
                   field("bootable", &BuildRequest::bootable))

// One packed image of a build; the size is in whole MiB.
struct BuildArtifact {
  std::string format;
  std::string mountLocation;
  std::string fileName;
  std::string sha256Checksum;
  int64_t sizeInMb = 0;
};
OSTREL_JSON_FIELDS(BuildArtifact, field("format", &BuildArtifact::format),
                   field("mountLocation", &BuildArtifact::mountLocation),
                   field("fileName", &BuildArtifact::fileName),
                   field("sha256Checksum", &BuildArtifact::sha256Checksum),
                   field("sizeInMb", &BuildArtifact::sizeInMb))

struct BuildResponse {
  std::vector<BuildArtifact> artifacts;
};
OSTREL_JSON_FIELDS(BuildResponse, field("artifacts", &BuildResponse::artifacts))

}  // namespace common::custombuild

OSTREL_JSON_EXTERN(common::custombuild::BuildRequest)
OSTREL_JSON_EXTERN(common::custombuild::BuildResponse)

// The part of pkg_details.json that dependency resolution reads. Each record keeps only the members
// the resolve looks at, under the catalogue's own names; the decoder skips the others. A catalogue
// of thousands of entries then takes about a third of the memory the whole records take, which is
// what a long resolve spends its time on: writing, walking and freeing that memory.
#pragma once

#include <string>
#include <vector>

#include "common/json.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::cbl::resolve_dependencies::catalogue {

// Version belongs to the file as a whole, so all GUIDs in TargetGUIDs share it.
struct File {
  std::string Name;
  std::vector<std::string> TargetGUIDs;
  std::string Version;
};

// Unlike a file, a device pairs one target with one version.
struct Device {
  std::string Target;
  std::string Version;
};

// Mirrors the JSON nesting, where the list sits one level down under a "Device" key. The element
// type is written catalogue::Device because the member takes the same name inside this struct; the
// bare name would change meaning within it.
struct Devices {
  std::vector<catalogue::Device> Device;
};

// All members are plain text, versions included, so nothing is parsed or checked at decode time.
// On writing, an empty member is left out, which makes an absent member and an empty one the same
// thing after a round trip.
struct Requirement {
  std::string Description;
  std::string DeviceGUID;
  std::string Message;
  std::string RequirementGUID;
  std::string Type;
  std::string Version;
};

// The inner level of a dependency: requirements joined by one conditional. ListConditional is kept
// as the text found, with no check here that it names a known conditional.
struct SubRequirementGroup {
  std::string ListConditional;
  std::vector<catalogue::Requirement> Requirement;
};

// The outer level: its own conditional joins whole subgroups, so a rule such as "(A and B) or C"
// takes two subgroups, the first AND, under an OR.
struct DependencyRequirementGroup {
  std::string ListConditional;
  std::vector<SubRequirementGroup> SubRequirements;
};

// Has a codec of its own, declared below, because the JSON may hold something other than an object
// in this place. Its field table therefore belongs to a derived type in the source file and not to
// this struct.
struct InstallationDependency {
  std::vector<DependencyRequirementGroup> DependencyRequirement;
};

struct SupportedOS {
  std::vector<std::string> Names;
};

// Devices and InstallationDependency are written even when empty, since their fields carry no
// omitEmpty; the other members vanish from the output when they hold nothing.
struct Entry {
  std::string DeviceClass;
  catalogue::Devices Devices;
  std::vector<File> Files;
  catalogue::InstallationDependency InstallationDependency;
  std::string MinimumActiveVersion;
  std::vector<SupportedOS> SupportedOperatingSystems;
  std::vector<std::string> SupportedProducts;
};

// Manifest and Prerequisites share one entry type, so the list an entry sits in is the sole mark
// of a prerequisite. The platform information reuses the payload type whole instead of a trimmed
// copy.
struct Bundle {
  std::string BundleId;
  std::vector<Entry> Manifest;
  std::vector<Entry> Prerequisites;
  payload::BundlePrerequisiteOSAndPlatformInformation PrerequisiteOSAndPlatformInformation;
};

struct PackagesInfo {
  std::vector<Bundle> Manifests;
};

}  // namespace solver::cbl::resolve_dependencies::catalogue

// Read as the whole record reads it: anything but an object (a package's `false` above all) means
// no dependencies.
template <>
struct common::json::Codec<solver::cbl::resolve_dependencies::catalogue::InstallationDependency> {
  using Record = solver::cbl::resolve_dependencies::catalogue::InstallationDependency;
  // A value that is not an object resets out and still returns an ok status, so callers can't tell
  // that case from an empty dependency.
  static common::Status read(const rapidjson::Value& value, Record& out);
  static bool open(common::json::Container& container, Record& out);
  static void write(common::json::Writer& writer, const Record& value);
};

namespace solver::cbl::resolve_dependencies::catalogue {

// These tables must follow the codec specialization above: the entry's table uses
// InstallationDependency, and a specialization has to be declared before anything would
// instantiate the general template for that type.
OSTREL_JSON_FIELDS(File, field("Name", &File::Name, omitEmpty),
                   field("TargetGUIDs", &File::TargetGUIDs, omitEmpty),
                   field("Version", &File::Version, omitEmpty))

OSTREL_JSON_FIELDS(Device, field("Target", &Device::Target, omitEmpty),
                   field("Version", &Device::Version, omitEmpty))

OSTREL_JSON_FIELDS(Devices, field("Device", &Devices::Device, omitEmpty))

OSTREL_JSON_FIELDS(Requirement, field("Description", &Requirement::Description, omitEmpty),
                   field("DeviceGUID", &Requirement::DeviceGUID, omitEmpty),
                   field("Message", &Requirement::Message, omitEmpty),
                   field("RequirementGUID", &Requirement::RequirementGUID, omitEmpty),
                   field("Type", &Requirement::Type, omitEmpty),
                   field("Version", &Requirement::Version, omitEmpty))

OSTREL_JSON_FIELDS(SubRequirementGroup,
                   field("ListConditional", &SubRequirementGroup::ListConditional, omitEmpty),
                   field("Requirement", &SubRequirementGroup::Requirement, omitEmpty))

OSTREL_JSON_FIELDS(DependencyRequirementGroup,
                   field("ListConditional", &DependencyRequirementGroup::ListConditional,
                         omitEmpty),
                   field("SubRequirements", &DependencyRequirementGroup::SubRequirements,
                         omitEmpty))

OSTREL_JSON_FIELDS(SupportedOS, field("Names", &SupportedOS::Names, omitEmpty))

OSTREL_JSON_FIELDS(Entry, field("DeviceClass", &Entry::DeviceClass, omitEmpty),
                   field("Devices", &Entry::Devices), field("Files", &Entry::Files, omitEmpty),
                   field("InstallationDependency", &Entry::InstallationDependency),
                   field("MinimumActiveVersion", &Entry::MinimumActiveVersion, omitEmpty),
                   field("SupportedOperatingSystems", &Entry::SupportedOperatingSystems, omitEmpty),
                   field("SupportedProducts", &Entry::SupportedProducts, omitEmpty))

OSTREL_JSON_FIELDS(Bundle, field("BundleId", &Bundle::BundleId, omitEmpty),
                   field("Manifest", &Bundle::Manifest, omitEmpty),
                   field("Prerequisites", &Bundle::Prerequisites, omitEmpty),
                   field("PrerequisiteOSAndPlatformInformation",
                         &Bundle::PrerequisiteOSAndPlatformInformation))

OSTREL_JSON_FIELDS(PackagesInfo, field("Manifests", &PackagesInfo::Manifests, omitEmpty))

}  // namespace solver::cbl::resolve_dependencies::catalogue

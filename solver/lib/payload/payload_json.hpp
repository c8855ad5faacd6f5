// JSON field tables of the request and catalogue records, and the lenient readers.
#pragma once

#include <string_view>

#include "common/json.hpp"
#include "common/json_arena.hpp"
#include "common/solver_records_json.hpp"
#include "common/solver_request_records_json.hpp"
#include "lib/logger/log_value.hpp"
#include "lib/payload/flex_types.hpp"
#include "lib/payload/host_os.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/inventory.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::payload {

// Wrappers carrying the plain field tables of records whose codec adds rules on top (their codecs
// name them, so dropping the records with their arena can see every member).
struct KeldFields : Keld {};
// The table belongs to KeldFields but points at members of Keld, its base; the codec passes a Keld
// through this wrapper to read and write it. Some keys differ from the member's name, such as
// "@odata.id" for OdataID and "@odata.context" for OdataContext. No field is marked omitEmpty, so
// a written record carries every key listed here. IsModePresent is left out on purpose of the
// format: the codec derives it while reading. A member added to Keld is neither read nor written
// until it gets a field here.
OSTREL_JSON_FIELDS(
    KeldFields, field("ID", &Keld::ID), field("Mode", &Keld::Mode), field("Verify", &Keld::Verify),
    field("QXOSTRELPID", &Keld::QXOSTRELPID), field("@odata.id", &Keld::OdataID),
    field("@odata.type", &Keld::OdataType), field("KeldCompName", &Keld::KeldCompName),
    field("Capabilities", &Keld::Capabilities), field("IsSelfUpdate", &Keld::IsSelfUpdate),
    field("ServiceState", &Keld::ServiceState), field("@odata.context", &Keld::OdataContext),
    field("LastBootUptime", &Keld::LastBootUptime), field("ServiceVersion", &Keld::ServiceVersion),
    field("IsFirewallLoaded", &Keld::IsFirewallLoaded),
    field("SelfUpdateStatus", &Keld::SelfUpdateStatus),
    field("StagingDirectory", &Keld::StagingDirectory),
    field("IsFirewallEnabled", &Keld::IsFirewallEnabled),
    field("LastOperationTime", &Keld::LastOperationTime),
    field("IsStagingPathValid", &Keld::IsStagingPathValid),
    field("OperationRequestor", &Keld::OperationRequestor),
    field("IsMaintenanceModeSet", &Keld::IsMaintenanceModeSet),
    field("LastUpdatedMorvaTimeStamp", &Keld::LastUpdatedMorvaTimeStamp),
    field("PollingIntervalInMinutes", &Keld::PollingIntervalInMinutes),
    field("EnableMorvaQueuedUpdates", &Keld::EnableMorvaQueuedUpdates))

struct DeniedListEntryFields : DeniedListEntry {};
// Each field is dropped when empty, so an entry that holds just a file name is written with that
// one key. The flags default to false, so a dropped flag reads back unchanged. Devices and
// SupportedPlatforms are RawJson in this record, whereas ManifestEntry reads the same two keys
// into device records and a single flag; code moving between the two records cannot treat them
// alike.
OSTREL_JSON_FIELDS(DeniedListEntryFields, field("BlockAll", &DeniedListEntry::BlockAll, omitEmpty),
                   field("BlockedFor", &DeniedListEntry::BlockedFor, omitEmpty),
                   field("BundleGeneration", &DeniedListEntry::BundleGeneration, omitEmpty),
                   field("BundleId", &DeniedListEntry::BundleId, omitEmpty),
                   field("CustomerAdvisories", &DeniedListEntry::CustomerAdvisories, omitEmpty),
                   field("DeviceClass", &DeniedListEntry::DeviceClass, omitEmpty),
                   field("Devices", &DeniedListEntry::Devices, omitEmpty),
                   field("Filename", &DeniedListEntry::Filename, omitEmpty),
                   field("IsAllowed", &DeniedListEntry::IsAllowed, omitEmpty),
                   field("Reason", &DeniedListEntry::Reason, omitEmpty),
                   field("SWKeys", &DeniedListEntry::SWKeys, omitEmpty),
                   field("SupportedOperatingSystems", &DeniedListEntry::SupportedOperatingSystems,
                         omitEmpty),
                   field("SupportedPlatforms", &DeniedListEntry::SupportedPlatforms, omitEmpty),
                   field("SupportedProducts", &DeniedListEntry::SupportedProducts, omitEmpty),
                   field("UpdatableBy", &DeniedListEntry::UpdatableBy, omitEmpty),
                   field("InstallationOptions", &DeniedListEntry::InstallationOptions, omitEmpty))

struct InstallationDependencyFields : InstallationDependency {};
// The one list is dropped when empty, so a package without dependencies is written as {}. That
// reads back as the same empty record, and so does the false that some packages carry; once read,
// the two forms cannot be told apart.
OSTREL_JSON_FIELDS(InstallationDependencyFields,
                   field("DependencyRequirement", &InstallationDependency::DependencyRequirement,
                         omitEmpty))

struct DeniedListInstallationOptionsFields : DeniedListInstallationOptions {};
// UpdateType is the lenient member: "x" and ["x"] both give a list of one. As each field is
// dropped when empty, options with all four flags false and no update type are written as {}.
OSTREL_JSON_FIELDS(DeniedListInstallationOptionsFields,
                   field("UpdateType", &DeniedListInstallationOptions::UpdateType, omitEmpty),
                   field("Software", &DeniedListInstallationOptions::Software, omitEmpty),
                   field("Firmware", &DeniedListInstallationOptions::Firmware, omitEmpty),
                   field("Downgrade", &DeniedListInstallationOptions::Downgrade, omitEmpty),
                   field("Rewrite", &DeniedListInstallationOptions::Rewrite, omitEmpty))

}  // namespace solver::payload

// For numbers that may arrive as a JSON number or as text, such as the delay, duration and order
// of a FirmwareImage. C++ requires an explicit specialisation to be declared before the first use
// that would instantiate the template for that type. This one and those below therefore stand
// ahead of the catalogue and request tables, and should stay there.
template <> struct common::json::Codec<solver::payload::FlexInt> {
  // Accepts 5, "5", "+5" and "-5", and takes "" as 0. Blanks are not trimmed, so " 5" is an error,
  // as are "5s", 5.0, true and a list. The value is stored on success alone, so after an error out
  // still holds what it had before.
  static common::Status read(const rapidjson::Value& value, solver::payload::FlexInt& out);
  // Writes a JSON number whichever form was read: "+5" comes out as 5, and "" comes out as 0.
  static void write(common::json::Writer& writer, const solver::payload::FlexInt& value);
  // Zero counts as empty for a field marked omitEmpty. The three FlexInt fields of FirmwareImage
  // have no such mark, so their zeros are written.
  static bool isEmpty(const solver::payload::FlexInt& value) { return value.value == 0; }
};

// A flag that may arrive as a JSON boolean or as text. Unlike the FlexInt and FlexStringSlice
// readers, this one has no failing input: a mistyped value does not stop the decode but silently
// becomes false.
template <> struct common::json::Codec<solver::payload::FlexBool> {
  // Compares the value's JSON text, stripped of its outer quotes and lower-cased, with the word
  // true. So true, "true" and "TRUE" set the flag, while 1, "1", "yes", " true" and null clear it.
  // The flag is overwritten on each call, so an earlier true does not survive an unknown value.
  static common::Status read(const rapidjson::Value& value, solver::payload::FlexBool& out);
  // The form that was read is not kept: a flag read from "TRUE" is written as the plain boolean
  // true.
  static void write(common::json::Writer& writer, const solver::payload::FlexBool& value);
  // False is the empty value, so a field marked omitEmpty leaves no key behind when the flag is
  // clear.
  static bool isEmpty(const solver::payload::FlexBool& value) { return !value.value; }
};

// For a list of texts that may also arrive as one bare text. There are two ways in: read works on
// a parsed value and open works on a container directly. Both have to give the same result for the
// same list.
template <> struct common::json::Codec<solver::payload::FlexStringSlice> {
  // "a" gives ["a"], and "" gives [""], which is a list of one and not an empty list. Text is not
  // split, so "a,b" stays one element. Any other value must decode as a list of texts; if it does
  // not, the error is passed on and out is unchanged.
  static common::Status read(const rapidjson::Value& value, solver::payload::FlexStringSlice& out);
  // Fills the list in place through its std::vector base, without the temporary that read uses, so
  // do not count on the old content of out after a failure. The bare text form is handled by read
  // alone.
  static bool open(common::json::Container& container, solver::payload::FlexStringSlice& out);
  // Writes an array whatever the length, so a bare "a" goes out as ["a"]. Reading that again gives
  // the same list.
  static void write(common::json::Writer& writer, const solver::payload::FlexStringSlice& value);
  // A list holding one empty text is not empty. This preserves what a null turns into in
  // DeniedListEntry::UpdatableBy: it is written as [""] instead of being dropped, and reads back
  // with size 1.
  static bool isEmpty(const solver::payload::FlexStringSlice& value) { return value.empty(); }
};

// Records whose reading goes beyond the field table: the agent's present-but-null members and the
// null form of the lenient lists.
template <> struct common::json::Codec<solver::payload::Keld> {
  using Fields = solver::payload::KeldFields;
  // Runs the table first, then goes over the object again by exact key. A null
  // EnableMorvaQueuedUpdates or IsMaintenanceModeSet ends as false, and "Mode" with any value sets
  // IsModePresent. So {"Mode":null} raises that flag, {} leaves it as it was, and {"mode":"x"}
  // fills Mode without raising it. If the table's read fails, or the value is not an object, the
  // second look does not happen.
  static common::Status read(const rapidjson::Value& value, solver::payload::Keld& out);
  // IsModePresent is not written, but the Mode key is, even when the record came without one. A
  // Keld that is written and read back therefore has IsModePresent set, whatever it was before; do
  // not rely on the flag after such a round trip.
  static void write(common::json::Writer& writer, const solver::payload::Keld& value);
};

// The reader searches the entry's members for a null after the table has run, so it needs the
// whole parsed object. That is why this codec has a read but no open, unlike the one for
// InstallationDependency.
template <> struct common::json::Codec<solver::payload::DeniedListEntry> {
  using Fields = solver::payload::DeniedListEntryFields;
  // {"UpdatableBy":null} gives [""], {"UpdatableBy":[]} gives an empty list, and leaving the key
  // out keeps the list as it was. The search for the null ignores the key's case and goes by the
  // last match, so it judges the same member that the table read. InstallationOptions within the
  // entry has its own codec, with the same rule for UpdateType.
  static common::Status read(const rapidjson::Value& value, solver::payload::DeniedListEntry& out);
  // Works on a copy of the entry, because the table belongs to DeniedListEntryFields. The copy
  // includes the RawJson members, which matters when long lists are written or logged.
  static void write(common::json::Writer& writer, const solver::payload::DeniedListEntry& value);
};

// A bundle's package-detail writer copies these members as the metadata held them, so a package
// may carry `false` (or another type) where the catalogue expects an object or a flag.
template <> struct common::json::Codec<solver::payload::InstallationDependency> {
  using Fields = solver::payload::InstallationDependencyFields;
  // Reads an object by the table and takes anything else, such as false, null, a text or a list,
  // as no dependencies with an ok status. An error can therefore come only from inside an object.
  // For a non-object out is cleared, while for an object the read starts from what out already
  // held.
  static common::Status read(const rapidjson::Value& value,
                             solver::payload::InstallationDependency& out);
  // Applies the same rule to a container: an object is read field by field straight into out, and
  // a list is skipped and gives an empty record. A change to the rule for non-objects has to be
  // made both in read and here, or the outcome would depend on which way the value came in.
  static bool open(common::json::Container& container,
                   solver::payload::InstallationDependency& out);
  // ManifestEntry does not mark this member omitEmpty, so an entry is written with the key even
  // when it has no dependencies, and a false in the package goes out as an object.
  static void write(common::json::Writer& writer,
                    const solver::payload::InstallationDependency& value);
};

// Reduces any JSON value to one flag, by rules that depend on the shape: lists and objects are
// judged by their size, texts by their content. The list ["false"] therefore sets the flag, while
// the text "false" clears it.
template <> struct common::json::Codec<solver::payload::PlatformsFlag> {
  // Set by true, ["p1"], {"a":0}, "TRUE", 2 and 0.5; cleared by false, [], {}, "p1", 0 and null.
  // Elements and members are counted but not looked at. The status is ok in each case, so an
  // unexpected type in this place does not make the catalogue unreadable.
  static common::Status read(const rapidjson::Value& value, solver::payload::PlatformsFlag& out);
  // Writes the flag and not the value it came from: ["p1","p2"] goes out as true. The platform
  // names are gone once the entry has been read, so they cannot be recovered from a ManifestEntry
  // or from its log form.
  static void write(common::json::Writer& writer, const solver::payload::PlatformsFlag& value);
  // ManifestEntry marks the field omitEmpty, so a cleared flag drops the key, and the absent key
  // leaves the default of false when the entry is read again.
  static bool isEmpty(const solver::payload::PlatformsFlag& value) { return !value.value; }
};

// Needed for the null form of UpdateType; the four flags come from the table unchanged.
// DeniedListEntry holds these options in a std::optional, which keeps an entry without options
// distinct from one whose options are all false.
template <> struct common::json::Codec<solver::payload::DeniedListInstallationOptions> {
  using Fields = solver::payload::DeniedListInstallationOptionsFields;
  // "UpdateType":null becomes [""], "x" becomes ["x"], and [] stays empty. The null is looked for
  // after the table has succeeded; on an error the status is returned at once, and out may then
  // hold a partial read.
  static common::Status read(const rapidjson::Value& value,
                             solver::payload::DeniedListInstallationOptions& out);
  // An UpdateType that was null is written as [""] and not as null, because a list of one is not
  // empty. The next read gives the same list, so the distinction from an absent key survives.
  static void write(common::json::Writer& writer,
                    const solver::payload::DeniedListInstallationOptions& value);
};

namespace solver::payload {

// The records from here on are described by their tables alone, while members of a type with a
// codec above, such as FlexInt, still go through that codec. Keys are part of the JSON format and
// need not match the member: "VibList" fills VIBList, "major" fills OSVersionInfo::Major, and
// "morvaDateTime" fills MorvaDateTime. Renaming a member is harmless, but changing a key breaks
// the exchange. The omitEmpty mark concerns writing; MaximumBuild and MinimumBuild lack it here,
// so their keys are written even when the optionals are unset.
OSTREL_JSON_FIELDS(SupportedOSInfo, field("Major", &SupportedOSInfo::Major),
                   field("MaximumBuild", &SupportedOSInfo::MaximumBuild),
                   field("Minor", &SupportedOSInfo::Minor), field("Id", &SupportedOSInfo::Id),
                   field("Name", &SupportedOSInfo::Name),
                   field("OsShortName", &SupportedOSInfo::OsShortName),
                   field("MinimumBuild", &SupportedOSInfo::MinimumBuild))

OSTREL_JSON_FIELDS(ServerModelEntry, field("PlatformId", &ServerModelEntry::PlatformId),
                   field("Model", &ServerModelEntry::Model))

OSTREL_JSON_FIELDS(ProductFamilyGroup, field("ServerModels", &ProductFamilyGroup::ServerModels),
                   field("Family", &ProductFamilyGroup::Family),
                   field("ServerCount", &ProductFamilyGroup::ServerCount))

OSTREL_JSON_FIELDS(
    BundlePrerequisiteOSAndPlatformInformation,
    field("SupportedOSInfo", &BundlePrerequisiteOSAndPlatformInformation::SupportedOSInfo),
    field("SupportedPlatforms", &BundlePrerequisiteOSAndPlatformInformation::SupportedPlatforms),
    field("PlatformToOSMapping", &BundlePrerequisiteOSAndPlatformInformation::PlatformToOSMapping),
    field("SupportedProducts", &BundlePrerequisiteOSAndPlatformInformation::SupportedProducts),
    field("TRESKGeneration", &BundlePrerequisiteOSAndPlatformInformation::TRESKGeneration,
          omitEmpty))

OSTREL_JSON_FIELDS(SupportedOS, field("OS", &SupportedOS::OS),
                   field("Names", &SupportedOS::Names, omitEmpty),
                   field("Version", &SupportedOS::Version, omitEmpty))

OSTREL_JSON_FIELDS(FirmwareImage,
                   field("DelayAfterInstallSec", &FirmwareImage::DelayAfterInstallSec),
                   field("DirectFlashOk", &FirmwareImage::DirectFlashOk),
                   field("FileName", &FirmwareImage::FileName),
                   field("InstallDurationSec", &FirmwareImage::InstallDurationSec),
                   field("Order", &FirmwareImage::Order),
                   field("PLDMImage", &FirmwareImage::PLDMImage, omitEmpty),
                   field("ResetRequired", &FirmwareImage::ResetRequired),
                   field("ServerPowerOff", &FirmwareImage::ServerPowerOff, omitEmpty),
                   field("SysPowerON", &FirmwareImage::SysPowerON, omitEmpty),
                   field("Type", &FirmwareImage::Type),
                   field("UefiFlashable", &FirmwareImage::UefiFlashable, omitEmpty))

OSTREL_JSON_FIELDS(DeviceEntry, field("DeviceName", &DeviceEntry::DeviceName),
                   field("FirmwareImages", &DeviceEntry::FirmwareImages, omitEmpty),
                   field("Target", &DeviceEntry::Target, omitEmpty),
                   field("Version", &DeviceEntry::Version, omitEmpty))

OSTREL_JSON_FIELDS(ManifestDevices, field("Device", &ManifestDevices::Device, omitEmpty))

OSTREL_JSON_FIELDS(OSVersionRequirement, field("Name", &OSVersionRequirement::Name, omitEmpty),
                   field("Value", &OSVersionRequirement::Value, omitEmpty))

OSTREL_JSON_FIELDS(Requirement, field("Condition", &Requirement::Condition, omitEmpty),
                   field("Description", &Requirement::Description, omitEmpty),
                   field("DeviceGUID", &Requirement::DeviceGUID, omitEmpty),
                   field("Message", &Requirement::Message, omitEmpty),
                   field("OSVersion", &Requirement::OSVersion, omitEmpty),
                   field("RequirementGUID", &Requirement::RequirementGUID, omitEmpty),
                   field("SWKey", &Requirement::SWKey, omitEmpty),
                   field("ServerModel", &Requirement::ServerModel, omitEmpty),
                   field("TargetGUIDs", &Requirement::TargetGUIDs, omitEmpty),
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

OSTREL_JSON_FIELDS(SWKeyEntry, field("Name", &SWKeyEntry::Name),
                   field("SWKeyExpectedPath", &SWKeyEntry::SWKeyExpectedPath))

OSTREL_JSON_FIELDS(ManifestFileChecksum, field("Filename", &ManifestFileChecksum::Filename),
                   field("SHA1Sum", &ManifestFileChecksum::SHA1Sum),
                   field("SHA256Sum", &ManifestFileChecksum::SHA256Sum),
                   field("SHA512Sum", &ManifestFileChecksum::SHA512Sum))

OSTREL_JSON_FIELDS(ManifestVIB, field("Name", &ManifestVIB::Name, omitEmpty),
                   field("Version", &ManifestVIB::Version, omitEmpty))

OSTREL_JSON_FIELDS(ManifestFile, field("Checksum", &ManifestFile::Checksum, omitEmpty),
                   field("ComponentSizeInKB", &ManifestFile::ComponentSizeInKB, omitEmpty),
                   field("CompsigList", &ManifestFile::CompsigList, omitEmpty),
                   field("FileList", &ManifestFile::FileList, omitEmpty),
                   field("Name", &ManifestFile::Name, omitEmpty),
                   field("SHA1Sum", &ManifestFile::SHA1Sum, omitEmpty),
                   field("SHA256Sum", &ManifestFile::SHA256Sum, omitEmpty),
                   field("SHA512Sum", &ManifestFile::SHA512Sum, omitEmpty),
                   field("SoftwarePlatforms", &ManifestFile::SoftwarePlatforms, omitEmpty),
                   field("TargetGUIDs", &ManifestFile::TargetGUIDs, omitEmpty),
                   field("TypeOfChange", &ManifestFile::TypeOfChange, omitEmpty),
                   field("Version", &ManifestFile::Version, omitEmpty),
                   field("VibList", &ManifestFile::VIBList, omitEmpty))

OSTREL_JSON_FIELDS(
    ManifestEntry, field("BundleIndex", &ManifestEntry::BundleIndex, omitEmpty),
    field("Category", &ManifestEntry::Category, omitEmpty),
    field("ComponentLocation", &ManifestEntry::ComponentLocation, omitEmpty),
    field("CompsigCount", &ManifestEntry::CompsigCount, omitEmpty),
    field("DeviceClass", &ManifestEntry::DeviceClass, omitEmpty),
    field("DisplayCategory", &ManifestEntry::DisplayCategory, omitEmpty),
    field("Devices", &ManifestEntry::Devices), field("Enhancements", &ManifestEntry::Enhancements),
    field("Files", &ManifestEntry::Files, omitEmpty), field("Fixes", &ManifestEntry::Fixes),
    field("InstallationDependency", &ManifestEntry::InstallationDependency),
    field("MinimumActiveVersion", &ManifestEntry::MinimumActiveVersion, omitEmpty),
    field("Name", &ManifestEntry::Name, omitEmpty),
    field("PackageFormat", &ManifestEntry::PackageFormat, omitEmpty),
    field("PerDeviceInstallTimeSeconds", &ManifestEntry::PerDeviceInstallTimeSeconds, omitEmpty),
    field("RebootRequired", &ManifestEntry::RebootRequired, omitEmpty),
    field("SWKeys", &ManifestEntry::SWKeys, omitEmpty),
    field("SupportURL", &ManifestEntry::SupportURL, omitEmpty),
    field("SupportedDevices", &ManifestEntry::SupportedDevices, omitEmpty),
    field("SupportedOperatingSystems", &ManifestEntry::SupportedOperatingSystems, omitEmpty),
    field("SupportedPlatforms", &ManifestEntry::SupportedPlatforms, omitEmpty),
    field("SupportedProducts", &ManifestEntry::SupportedProducts, omitEmpty),
    field("Type", &ManifestEntry::Type, omitEmpty),
    field("UpdatableBy", &ManifestEntry::UpdatableBy, omitEmpty))

OSTREL_JSON_FIELDS(ManifestBundle, field("AffectedList", &ManifestBundle::AffectedList, omitEmpty),
                   field("AuthenticationDetails", &ManifestBundle::AuthenticationDetails),
                   field("AuthenticationMethod", &ManifestBundle::AuthenticationMethod, omitEmpty),
                   field("BundleISOLocation", &ManifestBundle::BundleISOLocation, omitEmpty),
                   field("BundleId", &ManifestBundle::BundleId, omitEmpty),
                   field("CompLocation", &ManifestBundle::CompLocation, omitEmpty),
                   field("ComponentDownloadServer", &ManifestBundle::ComponentDownloadServer,
                         omitEmpty),
                   field("DefaultComponentDownloadServer",
                         &ManifestBundle::DefaultComponentDownloadServer, omitEmpty),
                   field("DeniedList", &ManifestBundle::DeniedList, omitEmpty),
                   field("Manifest", &ManifestBundle::Manifest, omitEmpty),
                   field("Prerequisites", &ManifestBundle::Prerequisites, omitEmpty),
                   field("PrerequisiteOSAndPlatformInformation",
                         &ManifestBundle::PrerequisiteOSAndPlatformInformation),
                   field("SupplementBundleLocation", &ManifestBundle::SupplementBundleLocation,
                         omitEmpty),
                   field("VMwareAddonInfo", &ManifestBundle::VMwareAddonInfo, omitEmpty))

OSTREL_JSON_FIELDS(PackagesInfo, field("Manifests", &PackagesInfo::Manifests, omitEmpty),
                   field("SchemaVersion", &PackagesInfo::SchemaVersion, omitEmpty))

// ---- request records ----

OSTREL_JSON_FIELDS(Component, field("ComponentName", &Component::ComponentName),
                   field("ComponentVersion", &Component::ComponentVersion))

OSTREL_JSON_FIELDS(HostOS, field("OsName", &HostOS::OsName), field("OsType", &HostOS::OsType),
                   field("OsVersion", &HostOS::OsVersion),
                   field("OsSysDescription", &HostOS::OsSysDescription))

OSTREL_JSON_FIELDS(Capabilities, field("PLDMFirmwareUpdate", &Capabilities::PLDMFirmwareUpdate),
                   field("UpdateFWPKG", &Capabilities::UpdateFWPKG),
                   field("OfflineRuntimeBundleUpdate", &Capabilities::OfflineRuntimeBundleUpdate),
                   field("BundleDowngradeSupport", &Capabilities::BundleDowngradeSupport),
                   field("BrantisVCSupport", &Capabilities::BrantisVCSupport),
                   field("BrantisBootToUefiShellSupport",
                         &Capabilities::BrantisBootToUefiShellSupport),
                   field("HostPoweroffSupport", &Capabilities::HostPoweroffSupport),
                   field("BrantisHostPoweroffSupport", &Capabilities::BrantisHostPoweroffSupport),
                   field("StageBundleUpdateSupport", &Capabilities::StageBundleUpdateSupport))

OSTREL_JSON_FIELDS(Qvx, field("Targets", &Qvx::Targets), field("@odata.type", &Qvx::OdataType),
                   field("DeviceClass", &Qvx::DeviceClass),
                   field("DeviceContext", &Qvx::DeviceContext),
                   field("@odata.context", &Qvx::OdataContext),
                   field("DeviceInstance", &Qvx::DeviceInstance, omitEmpty),
                   field("DeviceSlotLocation", &Qvx::DeviceSlotLocation, omitEmpty))

OSTREL_JSON_FIELDS(Oem, field("Qvx", &Oem::Qvx))

OSTREL_JSON_FIELDS(ItemStatus, field("State", &ItemStatus::State),
                   field("Health", &ItemStatus::Health))

OSTREL_JSON_FIELDS(FWInventoryItem, field("Id", &FWInventoryItem::Id),
                   field("Oem", &FWInventoryItem::Oem), field("Name", &FWInventoryItem::Name),
                   field("Status", &FWInventoryItem::Status),
                   field("Version", &FWInventoryItem::Version),
                   field("@odata.id", &FWInventoryItem::OdataId),
                   field("Updateable", &FWInventoryItem::Updateable),
                   field("@odata.type", &FWInventoryItem::OdataType),
                   field("Description", &FWInventoryItem::Description),
                   field("@odata.context", &FWInventoryItem::OdataContext))

OSTREL_JSON_FIELDS(SWInventoryItem, field("@odata.context", &SWInventoryItem::OdataContext),
                   field("@odata.id", &SWInventoryItem::OdataId),
                   field("@odata.type", &SWInventoryItem::OdataType),
                   field("Id", &SWInventoryItem::Id),
                   field("Description", &SWInventoryItem::Description),
                   field("Name", &SWInventoryItem::Name), field("Oem", &SWInventoryItem::Oem),
                   field("Updateable", &SWInventoryItem::Updateable),
                   field("Version", &SWInventoryItem::Version))

OSTREL_JSON_FIELDS(DeviceInfo, field("Name", &DeviceInfo::Name),
                   field("Version", &DeviceInfo::Version),
                   field("DeviceContext", &DeviceInfo::DeviceContext),
                   field("SlotLocation", &DeviceInfo::SlotLocation),
                   field("HealthStatus", &DeviceInfo::HealthStatus),
                   field("Targets", &DeviceInfo::Targets),
                   field("Description", &DeviceInfo::Description),
                   field("Updateable", &DeviceInfo::Updateable))

OSTREL_JSON_FIELDS(OSVersionInfo, field("major", &OSVersionInfo::Major),
                   field("minor", &OSVersionInfo::Minor),
                   field("build", &OSVersionInfo::Build, omitEmpty),
                   field("maxBuild", &OSVersionInfo::MaxBuild, omitEmpty),
                   field("minBuild", &OSVersionInfo::MinBuild, omitEmpty))

OSTREL_JSON_FIELDS(VibInfo, field("name", &VibInfo::Name),
                   field("available_version", &VibInfo::AvailableVersion),
                   field("installed_version", &VibInfo::InstalledVersion),
                   field("update_required", &VibInfo::UpdateRequired))

OSTREL_JSON_FIELDS(DependentCompDetails, field("Name", &DependentCompDetails::Name),
                   field("FileName", &DependentCompDetails::FileName),
                   field("SWKey", &DependentCompDetails::SWKey),
                   field("MatchRule", &DependentCompDetails::MatchRule),
                   field("RequiredVersion", &DependentCompDetails::RequiredVersion),
                   field("AvailableVersion", &DependentCompDetails::AvailableVersion),
                   field("PresentInInstallset", &DependentCompDetails::PresentInInstallset),
                   field("FoundInBundle", &DependentCompDetails::FoundInBundle),
                   field("InstalledVersion", &DependentCompDetails::InstalledVersion),
                   field("Description", &DependentCompDetails::Description))

OSTREL_JSON_FIELDS(DependentComponents, field("Relation", &DependentComponents::Relation),
                   field("Details", &DependentComponents::Details))

OSTREL_JSON_FIELDS(DependentComponentsInfo, field("Relation", &DependentComponentsInfo::Relation),
                   field("Groups", &DependentComponentsInfo::Groups))

OSTREL_JSON_FIELDS(DeniedComponentDetails, field("Reason", &DeniedComponentDetails::Reason),
                   field("CustomerAdvisories", &DeniedComponentDetails::CustomerAdvisories),
                   field("Filename", &DeniedComponentDetails::Filename),
                   field("ComponentName", &DeniedComponentDetails::ComponentName),
                   field("ComplianceLevel", &DeniedComponentDetails::ComplianceLevel),
                   field("Description", &DeniedComponentDetails::Description),
                   field("ComponentVersion", &DeniedComponentDetails::ComponentVersion),
                   field("InstalledVersion", &DeniedComponentDetails::InstalledVersion),
                   field("DependsOn", &DeniedComponentDetails::DependsOn))

// The places of the inventory's lists, which only it writes otherwise.
struct ServerInventoryFields {
  // The list is declared in ServerInventoryLists, a base of ServerInventory, so its address has
  // the base's pointer type. The cast turns it into a pointer to a member of ServerInventory, a
  // conversion that C++ allows from base to derived class. It is done at compile time, and a
  // changed element type in the base stops the build here.
  static constexpr auto kFirmware =
      static_cast<List<FWInventoryItem> ServerInventory::*>(&ServerInventoryLists::FWInventory);
  // Software and firmware items are separate types with separate tables; the firmware table has a
  // Status field that the software one lacks. The element type spelled out in the cast keeps the
  // two lists from being swapped by mistake.
  static constexpr auto kSoftware =
      static_cast<List<SWInventoryItem> ServerInventory::*>(&ServerInventoryLists::SWInventory);
  // Plain texts and not records. The table neither trims them nor changes their case, so code that
  // needs a uniform form has to produce it: HasPCIDeviceGUIDInSet, for one, expects a set of
  // trimmed, upper-cased identifiers.
  static constexpr auto kPciList =
      static_cast<List<Text> ServerInventory::*>(&ServerInventoryLists::PCIList);
};
// Decoding fills the three lists directly through these pointers, not through a member function of
// ServerInventory, so the read by itself does not refresh anything derived from them. None of the
// fields is marked omitEmpty, so an inventory with nothing in it is still written with all three
// keys.
OSTREL_JSON_FIELDS(ServerInventory, field("FWInventory", ServerInventoryFields::kFirmware),
                   field("SWInventory", ServerInventoryFields::kSoftware),
                   field("PCIList", ServerInventoryFields::kPciList))

OSTREL_JSON_FIELDS(Inventory, field("HostOS", &Inventory::HostOS), field("Bios", &Inventory::Bios),
                   field("Model", &Inventory::Model),
                   field("ProcessorVendor", &Inventory::ProcessorVendor),
                   field("ServerInventory", &Inventory::ServerInventory),
                   field("Keld", &Inventory::Keld), field("Capabilities", &Inventory::Capabilities),
                   field("morvaDateTime", &Inventory::MorvaDateTime))

OSTREL_JSON_FIELDS(ExtraOptions, field("LogsPath", &ExtraOptions::LogsPath),
                   field("RebootTimeout", &ExtraOptions::RebootTimeout),
                   field("PendingResetTimeoutInMinutes",
                         &ExtraOptions::PendingResetTimeoutInMinutes),
                   field("VMwareVibPrefixes", &ExtraOptions::VMwareVibPrefixes),
                   field("VMwareVibSuffixes", &ExtraOptions::VMwareVibSuffixes),
                   field("MorvaForceUpdate", &ExtraOptions::MorvaForceUpdate),
                   field("ClientID", &ExtraOptions::ClientID),
                   field("RequestID", &ExtraOptions::RequestID),
                   field("SystemState", &ExtraOptions::SystemState),
                   field("TypeOfInstallset", &ExtraOptions::TypeOfInstallset),
                   field("IncludeAffectedComponents", &ExtraOptions::IncludeAffectedComponents),
                   field("IncludeDeniedComponents", &ExtraOptions::IncludeDeniedComponents),
                   field("IncludeCumulativeCA", &ExtraOptions::IncludeCumulativeCA),
                   field("IncludeProbablyCumulativeCA", &ExtraOptions::IncludeProbablyCumulativeCA),
                   field("SkipCompsigCheck", &ExtraOptions::SkipCompsigCheck),
                   field("EnableMorvaExclusionFilters", &ExtraOptions::EnableMorvaExclusionFilters),
                   field("IncludeKeldForTypeDUpdates", &ExtraOptions::IncludeKeldForTypeDUpdates),
                   field("StageBundleOverallExecutionTimeoutMinutes",
                         &ExtraOptions::StageBundleOverallExecutionTimeoutMinutes),
                   field("SupportedOSInfo", &ExtraOptions::SupportedOSInfo),
                   field("SupportedPlatforms", &ExtraOptions::SupportedPlatforms),
                   field("MorvaVersionsToForceUpdate", &ExtraOptions::MorvaVersionsToForceUpdate),
                   field("PlatformToOSMapping", &ExtraOptions::PlatformToOSMapping),
                   field("SchemaVersion", &ExtraOptions::SchemaVersion))

OSTREL_JSON_FIELDS(CompSigInfoEntry, field("Filename", &CompSigInfoEntry::Filename),
                   field("SHA1Sum", &CompSigInfoEntry::SHA1Sum),
                   field("SHA256Sum", &CompSigInfoEntry::SHA256Sum),
                   field("SHA512Sum", &CompSigInfoEntry::SHA512Sum))

OSTREL_JSON_FIELDS(RuntimePrereqEntry, field("Command", &RuntimePrereqEntry::Command),
                   field("CompSigInfo", &RuntimePrereqEntry::CompSigInfo, omitEmpty),
                   field("ComponentLocation", &RuntimePrereqEntry::ComponentLocation, omitEmpty),
                   field("ExecutionTimeoutMinutes", &RuntimePrereqEntry::ExecutionTimeoutMinutes,
                         omitEmpty),
                   field("Filename", &RuntimePrereqEntry::Filename, omitEmpty),
                   field("Name", &RuntimePrereqEntry::Name, omitEmpty),
                   field("SHA1Sum", &RuntimePrereqEntry::SHA1Sum, omitEmpty),
                   field("SHA256Sum", &RuntimePrereqEntry::SHA256Sum, omitEmpty),
                   field("SHA512Sum", &RuntimePrereqEntry::SHA512Sum, omitEmpty),
                   field("Size", &RuntimePrereqEntry::Size, omitEmpty),
                   field("BufferTime", &RuntimePrereqEntry::BufferTime, omitEmpty),
                   field("SubCommands", &RuntimePrereqEntry::SubCommands, omitEmpty))

#define SOLVER_PAYLOAD_FIELDS(Type)                                                                \
  OSTREL_JSON_FIELDS(Type, field("RequestorType", &Payload::RequestorType),                        \
                     field("Inventory", &Payload::Inventory),                                      \
                     field("RuntimeUpdatePrerequisites", &Payload::RuntimeUpdatePrerequisites),    \
                     field("ZoltraOptions", &Payload::ZoltraOptions),                              \
                     field("PackagesInfo", &Payload::PackagesInfo),                                \
                     field("ExtraOptions", &Payload::ExtraOptions),                                \
                     field("SchemaVersion", &Payload::SchemaVersion),                              \
                     field("SystemState", &Payload::SystemState),                                  \
                     field("PkgJsonPath", &Payload::PkgJsonPath, omitEmpty),                       \
                     field("ComponentList", &Type::ComponentList))

SOLVER_PAYLOAD_FIELDS(CalculateISPayload)
SOLVER_PAYLOAD_FIELDS(AnalyzeInstallSetPayload)
#undef SOLVER_PAYLOAD_FIELDS

// The log form of any record with a field table: its JSON, with credentials masked by the encoder.
template <class T>
requires(common::json::detail::HasFields<T> || common::json::detail::HasCodec<T>) logger::LogValue
    ToLogValue(const T& record) {
  // Encodes the whole record on each call, so logging a full catalogue costs as much as writing
  // it. The log shows the written form and not the input: empty fields marked omitEmpty are
  // missing, and a platform list appears as true. The constraint accepts a codec as well as a
  // table, which lets in Keld and the denied-list records, whose tables belong to their wrapper
  // types.
  return logger::LogValue::Json(common::json::encode(record));
}

}  // namespace solver::payload

// The answer records shared with the callers are logged the same way; the declaration here is what
// lets the log's lookup by argument find it for them.
namespace common::zoltra {
using ::solver::payload::ToLogValue;
}  // namespace common::zoltra

namespace solver::payload {

// Decoders used at the edges (request bodies, pkg_details.json).
// Request bodies are decoded within the door's limits (`options`) in the same single read. The
// request's records live in an arena the payload keeps (and its catalogue handle with it), so they
// last as long as the payload, or the catalogue handle, whichever goes last.
common::Result<CalculateISPayload>
DecodeCalculateISPayload(std::string_view body, const common::json::DecodeOptions& options = {});
// Follows the same path as the decoder above with another result type. The tables of both payloads
// come from one macro and share the fields of Payload, but ComponentList is taken from the payload
// type itself, so its type may differ between the two. When no options are passed, the defaults of
// DecodeOptions apply. On failure the result carries an error instead of a payload, so check ok()
// before using it.
common::Result<AnalyzeInstallSetPayload>
DecodeAnalyzeInstallSetPayload(std::string_view body,
                               const common::json::DecodeOptions& options = {});
// The catalogue in an arena of its own, valid as long as the holder (see common/json_arena.hpp).
common::Result<common::json::InArena<PackagesInfo>> DecodePackagesInfo(std::string_view text);

}  // namespace solver::payload

// The catalogue and request records read or logged whole in several units; payload_json.cpp
// instantiates their codecs.
OSTREL_JSON_EXTERN(solver::payload::PackagesInfo)
OSTREL_JSON_EXTERN(solver::payload::ManifestEntry)
OSTREL_JSON_EXTERN(solver::payload::ManifestBundle)
OSTREL_JSON_EXTERN(solver::payload::ManifestFile)
OSTREL_JSON_EXTERN(solver::payload::FirmwareImage)
OSTREL_JSON_EXTERN(solver::payload::SupportedOS)
OSTREL_JSON_EXTERN(solver::payload::SupportedOSInfo)
OSTREL_JSON_EXTERN(solver::payload::SWKeyEntry)
OSTREL_JSON_EXTERN(solver::payload::DeviceEntry)
OSTREL_JSON_EXTERN(solver::payload::ManifestFileChecksum)
OSTREL_JSON_EXTERN(solver::payload::ManifestVIB)
OSTREL_JSON_EXTERN(solver::payload::ManifestDevices)
OSTREL_JSON_EXTERN(solver::payload::ProductFamilyGroup)
OSTREL_JSON_EXTERN(solver::payload::ServerModelEntry)
OSTREL_JSON_EXTERN(solver::payload::BundlePrerequisiteOSAndPlatformInformation)
OSTREL_JSON_EXTERN(solver::payload::CalculateISPayload)
OSTREL_JSON_EXTERN(solver::payload::AnalyzeInstallSetPayload)

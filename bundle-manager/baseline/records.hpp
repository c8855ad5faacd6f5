// The bundle manager's records: those kept by the firmware manager, the bundle catalogue
// (manifest/metadata.json), the inspection result, error values and state names.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/bundle_records.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace signature {
class HandedDigests;
}

namespace baseline {

// ----- records kept by the firmware manager; every field is always written -----

using Bundle = common::bundles::Bundle;
using Component = common::bundles::Component;
using PaginatedBundles = common::bundles::PaginatedBundles;

struct ActivityEvent {
  std::string Title, Message, ResourceName, BundleURI, JobURI;
};

// ----- bundle catalogue (manifest/metadata.json) -----

struct LocalizedText {
  std::string Lang, Value;
};

struct TreskBundleID {
  std::string Product, Version;
  std::optional<bool> Custom;
};

struct ReleaseDateParts {
  std::string Day, Hours, Minutes, Month, Seconds, Year;
};

struct VersionValue {
  std::string Value;
};

struct ReleaseNote {
  std::string Enhancements, Fixes, Lang;
};

struct RevisionHistory {
  std::vector<ReleaseNote> ReleaseNotes;
};

struct OperatingSystemName {
  std::string Name;
};

struct BundlePrerequisites {
  std::vector<OperatingSystemName> SupportedOperatingSystems;
};

struct TreskBundle {
  TreskBundleID ID;
  std::string BundleXML;
  std::vector<LocalizedText> Name, Description, LangList;
  std::vector<std::string> TRESKGeneration;
  VersionValue Version;
  ReleaseDateParts Released;
  RevisionHistory History;
  BundlePrerequisites Prerequisites;
  std::vector<LocalizedText> DocumentationNotes;
};

struct TreskComponentFile {
  std::string Name, Bytes, SHA256Sum, Version;
  std::vector<std::string> FileList;
};

struct TreskComponentPackage {
  std::vector<LocalizedText> Name, Category;
  std::vector<TreskComponentFile> Files;
  std::string UpgradeRequirements;
};

struct TreskComponentVersion {
  TreskComponentPackage Package;
};

struct TreskComponent {
  std::string ProductID;
  std::vector<TreskComponentVersion> Versions;
};

struct TreskMetadata {
  std::vector<TreskBundle> Bundles;
  std::vector<TreskComponent> Components, Prerequisites;
};

// Inspection result, completed by the copy into the depot.
struct ProcessISOResult {
  std::string treskID;
  std::string baseTreskID;
  TreskBundle bundle;
  std::vector<TreskComponent> components, prerequisites;
  int packageCount = 0;
  bool isCustom = false;
  bool allowHashlessPrerequisites = false;
  std::set<std::string> missingFiles;
  // A catalogue the generator wrote for this bundle, in a private folder of its own that goes
  // when the last copy of the result does; empty when the bundle brought its own.
  std::string generatedCatalogue;
  std::shared_ptr<const std::string> generatedFolder;
  // The generated catalogue still lacks its package checksums: the copy into the depot takes them
  // from its own read of the files and writes them in, so each file is read once.
  bool checksumsPending = false;
  // Signature digests the copy into the depot took, by component file name.
  std::map<std::string, std::shared_ptr<signature::HandedDigests>> handedDigests;
  // Why pkg_details.json could not be made; the bundle is onboarded without it, as INVALID.
  std::string detailsFailure;
};

// ----- error values; test with error.is(ErrNotFound()) -----

const common::Error& ErrCapacityLimitReached();
const common::Error& ErrDuplicate();
const common::Error& ErrHasActiveJobs();
const common::Error& ErrInsufficientDiskSpace();
const common::Error& ErrInvalidFile();
const common::Error& ErrInvalidFilter();
const common::Error& ErrNotFound();
const common::Error& ErrNotReadyForDeletion();

// An error of the sentinel's kind whose text reads "<sentinel>: <detail>".
common::Error failWith(const common::Error& sentinel, std::string detail);

// ----- state names and job templates -----

inline constexpr const char* kStateProcessing = "PROCESSING";
inline constexpr const char* kStateValidatingSignatures = "VALIDATING_SIGNATURES";
inline constexpr const char* kStateSignatureValidationFailed = "SIGNATURE_VALIDATION_FAILED";
inline constexpr const char* kStateInventoryCompleted = "INVENTORY_COMPLETED";
inline constexpr const char* kStateDeleting = "DELETING";
inline constexpr const char* kStateDeleteFailed = "DELETE_FAILED";
inline constexpr const char* kStateUploading = "UPLOADING";
inline constexpr const char* kStateInvalid = "INVALID";

inline constexpr const char* kJobRunning = "RUNNING";
inline constexpr const char* kJobComplete = "COMPLETE";
inline constexpr const char* kJobError = "ERROR";

inline constexpr const char* kTemplateUpload = "FirmwareBundleUpload.New";
inline constexpr const char* kTemplateDelete = "FirmwareBundleDelete.New";

// Reads a catalogue Id: an object {Product, Version, Custom} or a plain text standing for Version.
common::Result<TreskBundleID> parseTreskBundleID(std::string_view json);

OSTREL_JSON_FIELDS(ActivityEvent, field("Title", &ActivityEvent::Title),
                   field("Message", &ActivityEvent::Message),
                   field("ResourceName", &ActivityEvent::ResourceName),
                   field("BundleURI", &ActivityEvent::BundleURI),
                   field("JobURI", &ActivityEvent::JobURI))

}  // namespace baseline

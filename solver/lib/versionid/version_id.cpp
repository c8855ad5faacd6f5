/*
 * Picks the comparison rules that fit a device class and runs them on an installed and an
 * available version. CompareVersions goes through a VersionComparer, whose constructor chooses the
 * route once: VIB texts are compared directly, most firmware through a prepared class order, and
 * the remaining cases through a PackageInfo handed to CreateVersionID. That factory sends the
 * software class to a kind chosen by file extension and other classes to a kind chosen by
 * firmwareKindOf. Each kind shares ownership of the PackageInfo and reads it through
 * PackageInfoView. Two text helpers at the end format and split version strings.
 */
#include "lib/versionid/version_id.hpp"

#include <array>

#include "lib/versionid/class_version_order.hpp"
#include "lib/versionid/firmware_version_ids.hpp"
#include "lib/versionid/gpu_version_id.hpp"
#include "lib/versionid/package_version_ids.hpp"
#include "lib/versionid/rpm_version_id.hpp"
#include "lib/versionid/version_text.hpp"

namespace solver::versionid {
namespace {

constexpr std::string_view kSoftwareClass = "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B";
constexpr std::string_view kControllerClass = "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952";
constexpr std::string_view kSystemRomClass = "AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4";
constexpr std::string_view kFchbaClass = "fchba";
constexpr std::string_view kScsiDriveClass = "F6DE0320-2E0F-489A-B238-6DD8AE7C3811";
constexpr std::string_view kNetworkAdapterClass = "79F0C163-0C13-4662-9DEA-09235FEF90CB";
constexpr std::string_view kUbmBackplaneClass = "58EDF963-9038-4E01-80C5-59B770E09E25";
constexpr std::string_view kGpuClass = "C008FC1B-7F48-46D6-9560-345641734697";

// Classes whose versions follow the plain major/minor rules.
constexpr std::array<std::string_view, 14> kCommonClasses = {
    "3653AA90-7089-453A-899C-792827A50D67", "9E48A28A-586C-4519-8405-A04F84E27F0F",
    "757378B9-0016-4DEB-97DB-02BF1CD0B86A", "B1AD439A-9DD1-41C1-A496-2DA9313F1F07",
    "907BF452-0F78-4311-AB8A-4FC6F1C1688E", "79F0C163-0C13-4662-9DEA-09235FEF90CB",
    "384C894B-D05A-4931-88F6-52E42B37CDA2", "5727E0D6-F37B-447D-A9E4-5A7FB0B9DC8A",
    "F194A1DB-B25E-DD42-8CCF-187944662E49", "6BB86077-0275-4614-AAE1-86618E8B1C27",
    "B34E5677-21DC-45D3-872B-42F76FEE9053", "C734E171-8721-48C9-9ED6-D5BC7DA5EF8D",
    "AC963EEB-ED78-4F36-8CC1-29D85F34A0AC", "8E59D79D-AE28-4E35-8D63-3C0D75BEE62E",
};

// firmwareKindOf refuses a class by its length: every known class is a GUID but one.
constexpr bool knownLengthsHold() {
  for (std::string_view known : kCommonClasses)
    if (known.size() != kControllerClass.size()) return false;
  // The fchba class is left out because firmwareKindOf admits its length separately.
  for (std::string_view known : {kSoftwareClass, kSystemRomClass, kScsiDriveClass,
                                 kNetworkAdapterClass, kUbmBackplaneClass, kGpuClass})
    if (known.size() != kControllerClass.size()) return false;
  return true;
}
// A class of another length, say a GUID written with braces, stops the build here; otherwise
// firmwareKindOf would turn it away as Unknown before comparing it.
static_assert(knownLengthsHold());

// The getters return references, so the value they give without a PackageInfo must outlive the
// call; a function-local static does.
const std::string& emptyText() {
  static const std::string empty;
  return empty;
}

const std::vector<std::string>& emptyList() {
  static const std::vector<std::string> empty;
  return empty;
}

std::string formatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

}  // namespace

// This getter and those below return a reference into the shared PackageInfo, valid while some
// owner keeps it alive. Without a PackageInfo they give an empty value, so a null pointer is not
// dereferenced.
const std::string& PackageInfoView::GetDeviceGUID() const {
  return info_ ? info_->DeviceGUID : emptyText();
}
const std::string& PackageInfoView::GetInstalledVersion() const {
  return info_ ? info_->InstalledVersion : emptyText();
}
const std::string& PackageInfoView::GetAvailableVersion() const {
  return info_ ? info_->AvailableVersion : emptyText();
}
const std::string& PackageInfoView::GetROMFamily() const {
  return info_ ? info_->ROMFamily : emptyText();
}
const std::vector<std::string>& PackageInfoView::GetTargetsGUIDs() const {
  return info_ ? info_->TargetsGUIDs : emptyList();
}
const std::vector<std::string>& PackageInfoView::GetSWKeyNames() const {
  return info_ ? info_->SWKeyNames : emptyList();
}

// The software keys are the one PackageInfo member that does not appear in this text.
std::string PackageInfoView::describe(std::string_view label) const {
  std::string out(label);
  if (!info_) return out + ": No package information available";
  out += " - Device: " + info_->DeviceGUID;
  out += ", Installed: " + info_->InstalledVersion;
  out += ", Available: " + info_->AvailableVersion;
  out += ", ROM Family: " + info_->ROMFamily;
  out += ", Targets: " + formatList(info_->TargetsGUIDs);
  return out;
}

const common::Error& ErrPackageInfoNil() {
  static const common::Error error = common::Error::sentinel("packageInfo cannot be nil");
  return error;
}

const common::Error& ErrUnsupportedExtension() {
  static const common::Error error = common::Error::sentinel("unsupported component extension");
  return error;
}

// An empty list gives false, which keeps a network adapter on the common rules in firmwareKindOf.
bool hasGPUSWKey(payload::TextsView swKeyNames) {
  for (const std::string_view key : swKeyNames) {
    if (containsIgnoreCase(key, "GPU")) return true;
  }
  return false;
}

namespace {

enum class SoftwareKind { Rpm, Vib, Exe, Unsupported };

// The extension is read with or without its dot, ignoring case and blanks around it.
SoftwareKind softwareKindOf(std::string_view fileExtension) {
  // Blanks go first, since the dot is looked for only at the front: " .RPM " becomes ".RPM", then
  // "RPM", and matches. One dot is removed at most, so "..rpm" is unsupported.
  std::string_view extension = trimBlanks(fileExtension);
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (equalsIgnoreCase(extension, "rpm") || equalsIgnoreCase(extension, "deb"))
    return SoftwareKind::Rpm;
  if (equalsIgnoreCase(extension, "zip")) return SoftwareKind::Vib;
  if (equalsIgnoreCase(extension, "exe")) return SoftwareKind::Exe;
  return SoftwareKind::Unsupported;
}

}  // namespace

common::Result<std::unique_ptr<SoftwareVersionID>>
CreateSoftwareVersionID(std::shared_ptr<const PackageInfo> info, std::string_view fileExtension) {
  if (!info) return ErrPackageInfoNil();
  switch (softwareKindOf(fileExtension)) {
  case SoftwareKind::Rpm:
    return std::unique_ptr<SoftwareVersionID>(std::make_unique<RpmVersionId>(std::move(info)));
  case SoftwareKind::Vib:
    return std::unique_ptr<SoftwareVersionID>(
        std::make_unique<VMwareVibVersionId>(std::move(info)));
  case SoftwareKind::Exe:
    return std::unique_ptr<SoftwareVersionID>(std::make_unique<ExeVersionId>(std::move(info)));
  // Leaves the switch for the error below, whose message quotes the extension as it was passed in.
  case SoftwareKind::Unsupported: break;
  }
  return ErrUnsupportedExtension().withMessage("unsupported component extension: " +
                                               std::string(fileExtension));
}

bool isSoftwareClass(std::string_view deviceClass) {
  const std::string_view trimmed = trimBlanks(deviceClass);
  // The exact comparison is a shortcut for text already in the constant's letter case; the second
  // test alone would give the same answer.
  return trimmed == kSoftwareClass || equalsIgnoreCase(trimmed, kSoftwareClass);
}

// Blanks around the class and its letter case do not matter. A class that matches nothing, an
// empty one included, gives Unknown rather than an error.
FirmwareKind firmwareKindOf(std::string_view deviceClass, payload::TextsView swKeyNames) {
  const std::string_view trimmed = trimBlanks(deviceClass);
  // Every version comparison asks this, so a class is refused on its length or first letter
  // before its letters are compared.
  if (trimmed.size() != kControllerClass.size() && trimmed.size() != kFchbaClass.size())
    return FirmwareKind::Unknown;
  // The length test above has already turned away an empty text, so there is a first character to
  // read.
  const char first = toLowerAscii(trimmed.front());
  auto is = [trimmed, first](std::string_view known) {
    return known.size() == trimmed.size() && toLowerAscii(known.front()) == first &&
           (trimmed == known || equalsIgnoreCase(trimmed, known));
  };
  // The known classes are distinct texts, so the first one matched decides. The network adapter
  // class is also a common one.
  if (is(kControllerClass)) return FirmwareKind::Morva;
  if (is(kSystemRomClass)) return FirmwareKind::Uefi;
  if (is(kFchbaClass)) return FirmwareKind::Fchba;
  if (is(kScsiDriveClass)) return FirmwareKind::Scsi;
  // This test must stay ahead of the loop over the common classes, which also lists this class and
  // would return Common without looking at the software keys.
  if (is(kNetworkAdapterClass))
    return hasGPUSWKey(swKeyNames) ? FirmwareKind::Gpu : FirmwareKind::Common;
  for (std::string_view known : kCommonClasses) {
    if (is(known)) return FirmwareKind::Common;
  }
  if (is(kUbmBackplaneClass)) return FirmwareKind::Ubm;
  if (is(kGpuClass)) return FirmwareKind::Gpu;
  return FirmwareKind::Unknown;
}

common::Result<std::unique_ptr<FirmwareVersionID>>
CreateFirmwareVersionID(std::shared_ptr<const PackageInfo> info,
                        std::string_view /*fileExtension*/) {
  if (!info) return ErrPackageInfoNil();
  // Both texts are read before the switch because its cases move info into the new object, after
  // which the pointer here is null.
  MajorMinorVersion majorMinor{info->InstalledVersion, info->AvailableVersion};
  std::unique_ptr<FirmwareVersionID> kind;
  switch (firmwareKindOf(info->DeviceGUID, info->SWKeyNames)) {
  case FirmwareKind::Morva:
    kind = std::make_unique<MORVAVersionId>(std::move(info), std::move(majorMinor));
    break;
  case FirmwareKind::Uefi: kind = std::make_unique<UefiVersionId>(std::move(info)); break;
  case FirmwareKind::Fchba:
    kind = std::make_unique<FchbaVersionId>(std::move(info), std::move(majorMinor));
    break;
  case FirmwareKind::Scsi: kind = std::make_unique<ScsiVersionId>(std::move(info)); break;
  case FirmwareKind::Gpu: kind = std::make_unique<GPUVersionId>(std::move(info)); break;
  case FirmwareKind::Common:
    kind = std::make_unique<CommonVersionId>(std::move(info), std::move(majorMinor));
    break;
  case FirmwareKind::Ubm:
    kind = std::make_unique<UbmVersionId>(std::move(info), std::move(majorMinor));
    break;
  // An unrecognised class still gets an object to compare with, so a null info is the only error
  // this factory returns itself.
  case FirmwareKind::Unknown:
    kind = std::make_unique<UnknownVersionId>(std::move(info), std::move(majorMinor));
    break;
  }
  return kind;
}

common::Result<std::unique_ptr<VersionId>> CreateVersionID(std::shared_ptr<const PackageInfo> info,
                                                           std::string_view fileExtension) {
  if (!info) return ErrPackageInfoNil();
  // The class must be read before info is moved into either factory.
  if (isSoftwareClass(info->DeviceGUID)) {
    auto kind = CreateSoftwareVersionID(std::move(info), fileExtension);
    if (!kind.ok()) return std::move(kind).error();
    // Ownership passes from the software pointer to one of the base type; VersionId's virtual
    // destructor lets the object be deleted through it.
    return std::unique_ptr<VersionId>(std::move(kind).value());
  }
  auto kind = CreateFirmwareVersionID(std::move(info), fileExtension);
  if (!kind.ok()) return std::move(kind).error();
  return std::unique_ptr<VersionId>(std::move(kind).value());
}

// For the software class only the zip extension sets vib_; rpm, deb, exe and unsupported
// extensions leave order_ empty, so Compare takes the PackageInfo route. Another class gets order_
// unless it is a Mellanox class that also has a Mellanox target.
VersionComparer::VersionComparer(std::string_view deviceClass, std::string_view romFamily,
                                 payload::TextsView targetGUIDs, std::string_view fileExtension,
                                 payload::TextsView swKeyNames)
    : deviceClass_(deviceClass), romFamily_(romFamily), targetGUIDs_(targetGUIDs),
      fileExtension_(fileExtension), swKeyNames_(swKeyNames) {
  // Firmware kinds read nothing but the class, the two texts, the software keys (to choose the
  // kind) and, for the Mellanox rule, the targets: compare those without building a PackageInfo
  // unless that rule may apply.
  if (isSoftwareClass(deviceClass)) {
    // A VIB bundle's kind reads nothing but the two texts.
    vib_ = softwareKindOf(fileExtension) == SoftwareKind::Vib;
  } else if (!isMellanoxClass(deviceClass) || !hasMellanoxTarget(targetGUIDs)) {
    // Built once per comparer, so repeated Compare calls parse only the two version texts.
    order_.emplace(deviceClass, swKeyNames);
  }
}

common::Result<VersionComparisonResult>
VersionComparer::Compare(std::string_view installedVersion,
                         std::string_view availableVersion) const {
  if (vib_) return compareVibVersions(installedVersion, availableVersion);
  if (order_) {
    // The order may give no result for a pair of texts; control then falls through to the full
    // route below.
    if (auto result =
            order_->Compare(order_->Parse(installedVersion), order_->Parse(availableVersion)))
      return *result;
  }
  // The texts are copied into owned strings because the kind created from them holds on to the
  // PackageInfo.
  auto info = std::make_shared<const PackageInfo>(PackageInfo{
      std::string(deviceClass_), std::string(installedVersion), std::string(availableVersion),
      std::string(romFamily_), std::vector<std::string>(targetGUIDs_.begin(), targetGUIDs_.end()),
      std::vector<std::string>(swKeyNames_.begin(), swKeyNames_.end())});
  auto kind = CreateVersionID(std::move(info), fileExtension_);
  // The pointer passed in is never null, so what can fail here is a software class with an
  // unsupported extension.
  if (!kind.ok())
    return common::Error::wrap("failed to create version ID", std::move(kind).error());
  return (*kind)->CompareVersionID();
}

common::Result<VersionComparisonResult>
CompareVersions(std::string_view deviceClass, std::string_view installedVersion,
                std::string_view availableVersion, std::string_view romFamily,
                payload::TextsView targetGUIDs, std::string_view fileExtension,
                payload::TextsView swKeyNames) {
  // The comparer lives for this one call. Code that compares many versions for the same device can
  // keep a VersionComparer instead and choose the route once.
  return VersionComparer(deviceClass, romFamily, targetGUIDs, fileExtension, swKeyNames)
      .Compare(installedVersion, availableVersion);
}

std::string GetVersionDisplayString(std::string_view deviceClass, std::string_view version,
                                    std::string_view romFamily, payload::TextsView /*targetGUIDs*/,
                                    std::string_view /*componentName*/) {
  if (!equalsIgnoreCase(trimBlanks(deviceClass), kSystemRomClass)) return std::string(version);
  // A version that already has a parenthesis is taken as worded and only gets the family in front.
  if (version.find('(') != std::string_view::npos)
    return std::string(romFamily) + " " + std::string(version);

  // The parts below are views into this string, so it has to stay alive until the result is built.
  const std::string dashed = replaceAll(version, "_", "-");
  std::vector<std::string_view> parts = splitAll(dashed, "-");
  if (parts.size() < 4) return std::string(version);
  // 2.54_2021_12_03 writes the year first.
  if (parts[1].size() == 4) parts = {parts[0], parts[2], parts[3], parts[1]};
  // With the family "U30", both "2.54_12_03_2021" and "2.54_2021_12_03" come out as "U30 2.54 -
  // (12/03/2021)": in the second, the four-character part after the version is moved to the end.
  // Parts after the fourth are not shown.
  return std::string(romFamily) + " " + std::string(parts[0]) + " - (" + std::string(parts[1]) +
         "/" + std::string(parts[2]) + "/" + std::string(parts[3]) + ")";
}

std::pair<std::string, std::string> ParseMinimumActiveVersion(std::string_view text) {
  // The last dash splits the text, so the prefix may contain dashes itself: "A-B-2.54" gives "A-B"
  // and "2.54".
  const size_t dash = text.rfind('-');
  if (text.empty() || dash == std::string_view::npos) return {};
  std::string_view version = text.substr(dash + 1);
  if (const size_t paren = version.find('('); paren != std::string_view::npos)
    version = version.substr(0, paren);
  return {std::string(text.substr(0, dash)), std::string(version)};
}

}  // namespace solver::versionid

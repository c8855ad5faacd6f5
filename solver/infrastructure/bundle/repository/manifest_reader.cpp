#include "infrastructure/bundle/repository/manifest_reader.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "common/files.hpp"
#include "common/json_list_member.hpp"
#include "common/text.hpp"
#include "infrastructure/bundle/repository/combine.hpp"
#include "lib/payload/payload_json.hpp"

// tresk-metagen writes a list here instead of the object when the bundle names no supported
// operating system, so a list reads as no operating systems rather than a bad catalogue.
template <> struct common::json::Codec<solver::bundle::TreskPrerequisites> {
  static common::Status read(const rapidjson::Value& value,
                             solver::bundle::TreskPrerequisites& out) {
    return readListMemberOrList(value, "SupportedOperatingSystems", out.SupportedOperatingSystems);
  }
  static void write(common::json::Writer& writer, const solver::bundle::TreskPrerequisites& value) {
    writeListMember(writer, "SupportedOperatingSystems", value.SupportedOperatingSystems);
  }
};

namespace solver::bundle {

struct ReleaseDateParts {
  std::string Year;
  std::string Month;
  std::string Day;
  std::string Hours;
  std::string Minutes;
  std::string Seconds;
};

OSTREL_JSON_FIELDS(ReleaseDateParts, field("Year", &ReleaseDateParts::Year),
                   field("Month", &ReleaseDateParts::Month), field("Day", &ReleaseDateParts::Day),
                   field("Hours", &ReleaseDateParts::Hours),
                   field("Minutes", &ReleaseDateParts::Minutes),
                   field("Seconds", &ReleaseDateParts::Seconds))

OSTREL_JSON_FIELDS(LangValue, field("Lang", &LangValue::Lang), field("Value", &LangValue::Value))
OSTREL_JSON_FIELDS(TreskMetadataId, field("Product", &TreskMetadataId::Product),
                   field("Version", &TreskMetadataId::Version))
OSTREL_JSON_FIELDS(TreskMetadataVersion, field("Value", &TreskMetadataVersion::Value))
OSTREL_JSON_FIELDS(TreskRevisionHistory, field("Version", &TreskRevisionHistory::Version))
OSTREL_JSON_FIELDS(TreskSupportedProduct, field("Family", &TreskSupportedProduct::Family),
                   field("Model", &TreskSupportedProduct::Model))
OSTREL_JSON_FIELDS(TreskProductOperatingSystems,
                   field("Family", &TreskProductOperatingSystems::Family),
                   field("SupportedOperatingSystemIDs",
                         &TreskProductOperatingSystems::SupportedOperatingSystemIDs))
OSTREL_JSON_FIELDS(TreskPrerequisiteOS, field("Id", &TreskPrerequisiteOS::Id),
                   field("Major", &TreskPrerequisiteOS::Major),
                   field("Minor", &TreskPrerequisiteOS::Minor),
                   field("Name", &TreskPrerequisiteOS::Name),
                   field("Platform", &TreskPrerequisiteOS::Platform),
                   field("MaximumBuild", &TreskPrerequisiteOS::MaximumBuild),
                   field("MinimumBuild", &TreskPrerequisiteOS::MinimumBuild))
OSTREL_JSON_FIELDS(
    treskMetadata, field("Id", &treskMetadata::Id), field("Version", &treskMetadata::Version),
    field("RevisionHistory", &treskMetadata::RevisionHistory), field("Name", &treskMetadata::Name),
    field("Description", &treskMetadata::Description),
    field("DocumentationNotes", &treskMetadata::DocumentationNotes),
    field("ReleaseDate", &treskMetadata::ReleaseDate),
    field("AnnouncementDate", &treskMetadata::AnnouncementDate),
    field("BundleType", &treskMetadata::BundleType),
    field("TRESKGeneration", &treskMetadata::TRESKGeneration),
    field("SupportedProducts", &treskMetadata::SupportedProducts),
    field("ProductSupportedOperatingSystems", &treskMetadata::ProductSupportedOperatingSystems),
    field("Prerequisites", &treskMetadata::Prerequisites))

namespace {

struct MetadataFile {
  std::vector<treskMetadata> Bundles;
};
OSTREL_JSON_FIELDS(MetadataFile, field("Bundles", &MetadataFile::Bundles))

// Month, day and time parts of one character get a leading zero; empty time parts read "00".
std::string TwoDigits(const std::string& part) {
  if (part.empty()) return "00";
  if (part.size() == 1) return "0" + part;
  return part;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string FirstEnglish(const std::vector<LangValue>& values) {
  for (const LangValue& value : values) {
    if (value.Lang == "en") return value.Value;
  }
  return {};
}

common::Error FileError(std::string_view operation, const std::filesystem::path& path,
                        const std::error_code& ec) {
  return common::Error(std::string(operation) + " " + path.string() + ": " + ec.message());
}

}  // namespace
}  // namespace solver::bundle

template <> struct common::json::Codec<solver::bundle::ReleaseDateValue> {
  static common::Status read(const rapidjson::Value& value, solver::bundle::ReleaseDateValue& out) {
    if (value.IsString()) {
      out.text.assign(value.GetString(), value.GetStringLength());
      return common::okStatus();
    }
    solver::bundle::ReleaseDateParts parts;
    common::Status status = common::json::decodeValue(value, parts);
    if (!status.ok()) return status;
    if (parts.Year.empty() || parts.Month.empty() || parts.Day.empty()) {
      out.text.clear();
      return common::okStatus();
    }
    using solver::bundle::TwoDigits;
    out.text = parts.Year + "-" + TwoDigits(parts.Month) + "-" + TwoDigits(parts.Day) + "T" +
               TwoDigits(parts.Hours) + ":" + TwoDigits(parts.Minutes) + ":" +
               TwoDigits(parts.Seconds) + "+00:00";
    return common::okStatus();
  }
  static void write(common::json::Writer& writer, const solver::bundle::ReleaseDateValue& value) {
    writer.string(value.text);
  }
};

namespace solver::bundle {

std::string StripMarkupTags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '<') {
      const size_t close = text.find('>', i + 1);
      if (close != std::string_view::npos && close > i + 1) {
        i = close + 1;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::string BundleTypeFromName(std::string_view name) {
  const std::string lower = common::text::asciiLower(name);
  std::string line = "palvane";
  if (Contains(lower, "dravik")) {
    line = "dravik";
  } else if (Contains(lower, "brenmar")) {
    line = "brenmar";
  } else if (Contains(lower, "kaldera") || Contains(lower, "varrow server")) {
    line = "kalderaflex";
  }
  if (Contains(lower, "hot fix") || Contains(lower, "hotfix")) return "hotfix";
  if (Contains(lower, "revision") || Contains(lower, "patch")) return "patch";
  if (Contains(lower, "supplement")) return "ossupplement";
  return line;  // a service pack or a support pack takes the product line
}

std::string OSShortName(std::string_view name) {
  const std::string lower = common::text::asciiLower(name);
  if (Contains(lower, "azure")) return "azure";
  if (Contains(lower, "ubuntu")) return "ubuntu";
  if (Contains(lower, "suse") || Contains(lower, "sles")) return "sles";
  if (Contains(lower, "red hat") || Contains(lower, "rhel")) return "rhel";
  if (Contains(lower, "vmware") || Contains(lower, "esxi")) return "vmware";
  if (Contains(lower, "windows")) return "windows";
  return lower;
}

bundle::BundleInfo BuildBundleInfo(const treskMetadata& metadata) {
  bundle::BundleInfo info;
  info.TRESKId = metadata.Id.Version;
  info.BundleId = metadata.RevisionHistory.Version;
  info.Name = FirstEnglish(metadata.Name);
  info.Description = StripMarkupTags(FirstEnglish(metadata.Description));
  info.BundleType = BundleTypeFromName(info.Name);
  for (const std::string& generation : metadata.TRESKGeneration) {
    info.BundleGeneration.push_back(common::text::asciiLower(generation));
  }
  info.ReleaseDate = metadata.ReleaseDate.text;
  info.AnnouncementDate =
      metadata.AnnouncementDate.empty() ? info.ReleaseDate : metadata.AnnouncementDate;

  std::set<std::string> families;
  for (const TreskSupportedProduct& product : metadata.SupportedProducts) {
    if (!product.Family.empty() && families.insert(product.Family).second) {
      info.SupportedPlatforms.push_back(product.Family);
    }
  }

  std::set<std::string> osNames;
  for (const TreskPrerequisiteOS& os : metadata.Prerequisites.SupportedOperatingSystems) {
    if (!os.Name.empty()) osNames.insert(os.Name);
    OSInfo entry;
    entry.Id = common::text::parseInt64(os.Id).value_or(0);
    entry.OsShortName = OSShortName(os.Name);
    entry.Major = os.Major;
    entry.Minor = os.Minor;
    entry.MaximumBuild = os.MaximumBuild;
    entry.MinimumBuild = os.MinimumBuild;
    info.SupportedOSInfo.push_back(std::move(entry));
  }
  info.SupportedOS.assign(osNames.begin(), osNames.end());  // std::set keeps byte order

  for (const TreskProductOperatingSystems& mapping : metadata.ProductSupportedOperatingSystems) {
    if (mapping.Family.empty()) continue;
    std::vector<int64_t> ids;
    for (const std::string& id : mapping.SupportedOperatingSystemIDs) {
      if (auto number = common::text::parseInt64(id)) ids.push_back(*number);
    }
    info.PlatformToOSMapping[mapping.Family] = std::move(ids);
  }
  return info;
}

common::Result<const treskMetadata*> BundleManifestReader::metadata() {
  if (metadata_) return &*metadata_;
  auto text = common::readWholeFile(ManifestPath / "metadata.json");
  if (!text.ok()) return common::Error::wrap("read metadata.json", std::move(text).error());
  auto parsed = common::json::decode<MetadataFile>(*text);
  if (!parsed.ok()) return common::Error::wrap("parse metadata.json", std::move(parsed).error());
  if (parsed->Bundles.empty()) return common::Error("metadata.json: no bundles found");
  metadata_ = std::move(parsed->Bundles.front());
  return &*metadata_;
}

common::Result<bundle::BundleInfo> BundleManifestReader::BundleInfo() {
  auto loaded = metadata();
  if (!loaded.ok()) return std::move(loaded).error();
  return BuildBundleInfo(**loaded);
}

common::Result<std::string> BundleManifestReader::GetTRESKID() {
  auto loaded = metadata();
  if (!loaded.ok()) return std::move(loaded).error();
  if ((*loaded)->Id.Version.empty()) return common::Error("metadata.json: missing Id.Version");
  return (*loaded)->Id.Version;
}

common::Status BundleManifestReader::EnsurePackageDetails() const {
  const std::filesystem::path file = ManifestPath / "pkg_details.json";
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  if (!ec && status.type() == std::filesystem::file_type::not_found) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  }
  if (ec) {
    return common::Error::wrap("pkg_details.json not found for bundle at " + ManifestPath.string(),
                               FileError("stat", file, ec));
  }
  return common::okStatus();
}

common::Result<PackagesInfoPtr> BundleManifestReader::PackageDetails() {
  if (packages_) return packages_;
  auto text = common::readWholeFile(ManifestPath / "pkg_details.json");
  if (!text.ok()) return common::Error::wrap("read pkg_details.json", std::move(text).error());
  auto parsed = DecodeSharedPackagesInfo(*text);
  if (!parsed.ok()) return common::Error::wrap("parse pkg_details.json", std::move(parsed).error());
  packages_ = std::move(parsed).value();
  return packages_;
}

}  // namespace solver::bundle

// Synthesised unpacked bundle folders (metadata.json and pkg_details.json) for the repository
// tests and benchmarks. Header-only so both can use the one generator.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace solver::testing {

enum class ReleaseDateForm {
  kObject,      // {"Year": "2024", "Month": "9", "Day": "5"} (texts, no time parts)
  kText,        // one JSON text taken unchanged
  kNumberYear,  // a year written as a JSON number: the file is unreadable
  // Leaves the ReleaseDate key out altogether.
  kAbsent,
};

// The defaults describe a complete bundle with both files, so a test sets only the fields it is
// about.
struct BundleDef {
  std::string folder;                 // under the root; empty for the root itself
  std::string treskId = "2024.09.0";  // empty: "Id" without "Version"
  // Goes into both files: the version and revision in metadata.json, and the BundleId and
  // CompLocation in pkg_details.json.
  std::string bundleId = "2024.09.0.01";
  std::string name = "Palvane Service Pack for Kyr11";
  std::string description = "<p>Firmware and <b>drivers</b></p>";
  ReleaseDateForm releaseDate = ReleaseDateForm::kObject;
  // When empty, the key is still written, with an empty text as its value.
  std::string announcementDate;
  std::vector<std::string> generations = {"Kyr11"};
  bool metadata = true;
  // Has an effect only while metadata is true.
  bool truncatedMetadata = false;  // a copy still being written
  bool pkgDetails = true;
  // Zero gives an empty Manifest array; the other parts of the file stay.
  size_t manifestEntries = 3;
};

// The result brings its own quotation marks and escapes, so templates place it at a bare {}
// without quotes around it.
inline std::string Quoted(std::string_view text) { return common::json::encode(std::string(text)); }

inline std::string MetadataJson(const BundleDef& def) {
  // Holds the whole ReleaseDate member with its trailing comma, or nothing, so the JSON stays
  // valid when the date is absent. Its single braces are fine because fmt does not parse inserted
  // arguments again.
  std::string release;
  switch (def.releaseDate) {
  case ReleaseDateForm::kObject:
    release = R"("ReleaseDate": {"Year": "2024", "Month": "9", "Day": "5"},)";
    break;
  case ReleaseDateForm::kText: release = R"("ReleaseDate": "2024-09-05T10:00:00Z",)"; break;
  case ReleaseDateForm::kNumberYear:
    release = R"("ReleaseDate": {"Year": 2024, "Month": "9", "Day": "5"},)";
    break;
  case ReleaseDateForm::kAbsent: break;
  }
  std::string generations;
  for (const std::string& generation : def.generations) {
    // The separator goes before each entry except the first, so no trailing comma can appear; an
    // empty list becomes [].
    generations += (generations.empty() ? "" : ", ") + Quoted(generation);
  }
  // The first form is a plain literal with single braces; the second passes through fmt::format,
  // where literal braces must be doubled.
  const std::string id =
      def.treskId.empty()
          ? std::string(R"({"Product": "TRESK"})")
          : fmt::format(R"({{"Product": "TRESK", "Version": {}}})", Quoted(def.treskId));
  // The fixed parts include a French name ahead of the English one, a product with an empty
  // family, Palvane DL listed twice with another family between, and the system ids "x" and "n/a",
  // which are not numbers. Expected values in tests depend on these entries, so changing them here
  // changes those too.
  return fmt::format(R"({{
  "SchemaVersion": "2.0",
  "Bundles": [{{
    "Id": {},
    "Version": {{"Value": {}}},
    "RevisionHistory": {{"Version": {}}},
    "Name": [{{"Lang": "fr", "Value": "Pack"}}, {{"Lang": "en", "Value": {}}}],
    "Description": [{{"Lang": "en", "Value": {}}}],
    {}
    "AnnouncementDate": {},
    "BundleType": "servicepack",
    "TRESKGeneration": [{}],
    "SupportedProducts": [{{"Family": "Palvane DL", "Model": "DL380"}}, {{"Family": "", "Model": "X"}},
                          {{"Family": "Palvane ML", "Model": "ML350"}}, {{"Family": "Palvane DL", "Model": "DL360"}}],
    "ProductSupportedOperatingSystems": [{{"Family": "Palvane DL", "SupportedOperatingSystemIDs": ["12", "x", "7"]}},
                                         {{"Family": "", "SupportedOperatingSystemIDs": ["1"]}}],
    "Prerequisites": {{"SupportedOperatingSystems": [
      {{"Id": "12", "Major": "9", "Minor": "2", "Name": "Red Hat Enterprise Linux", "Platform": "x64", "MaximumBuild": "", "MinimumBuild": ""}},
      {{"Id": "7", "Major": "8", "Minor": "0", "Name": "VMware ESXi", "Platform": "x64", "MaximumBuild": "1", "MinimumBuild": "0"}},
      {{"Id": "n/a", "Major": "", "Minor": "", "Name": "Acme OS", "Platform": "", "MaximumBuild": "", "MinimumBuild": ""}}
    ]}}
  }}]
}}
)",
                     id, Quoted(def.bundleId), Quoted(def.bundleId), Quoted(def.name),
                     Quoted(def.description), release, Quoted(def.announcementDate), generations);
}

inline std::string PkgDetailsJson(const BundleDef& def) {
  std::string entries;
  for (size_t i = 0; i < def.manifestEntries; ++i) {
    // The index runs through the whole entry, so file and device agree: entry 2 has
    // cp000002.fwpkg, version 1.2.0 and target G2 in both places. The first argument is the
    // separator, left empty for entry 0.
    entries += fmt::format(
        R"({}{{"Name": "Component {}", "Category": "Firmware - System", "DeviceClass": "D{}",
      "Files": [{{"Name": "cp{:06}.fwpkg", "Version": "1.{}.0", "TargetGUIDs": ["G{}"]}}],
      "Devices": {{"Device": [{{"DeviceName": "Device {}", "Target": "G{}", "Version": "1.{}.0"}}]}}}})",
        i == 0 ? "" : ",\n      ", i, i, i, i, i, i, i, i);
  }
  // bundleId is inserted a second time without escaping, inside the CompLocation text, so it has
  // to be plain like the default.
  return fmt::format(R"({{
  "Manifests": [{{
    "BundleId": {},
    "CompLocation": "/depot/{}",
    "AuthenticationDetails": {{"UserName": "depot", "Password": "s3cret", "Token": "t0ken"}},
    "Manifest": [
      {}
    ],
    "Prerequisites": [{{"Name": "Prerequisite", "Files": [{{"Name": "pre.fwpkg", "Version": "1.0"}}]}}],
    "AffectedList": [{{"Filename": "cp000000.fwpkg", "Reason": "advisory"}}],
    "VMwareAddonInfo": [{{"Name": "addon"}}]
  }}],
  "SchemaVersion": "2.0"
}}
)",
                     Quoted(def.bundleId), def.bundleId, entries);
}

// Writes the bundle's files under root/def.folder (made as needed).
inline void WriteBundle(const std::filesystem::path& root, const BundleDef& def) {
  const std::filesystem::path folder = def.folder.empty() ? root : root / def.folder;
  // An existing folder is accepted, and files written again replace the old ones. Switching
  // metadata or pkgDetails off only skips the writing; a file from an earlier call stays.
  std::filesystem::create_directories(folder);
  if (def.metadata) {
    std::string text = MetadataJson(def);
    // Half the text ends before the closing braces, so what is left cannot parse as whole JSON.
    if (def.truncatedMetadata) text.resize(text.size() / 2);
    // The temporary stream closes at the end of the statement, so the file can be read as soon as
    // the function returns.
    std::ofstream(folder / "metadata.json", std::ios::binary) << text;
  }
  if (def.pkgDetails)
    std::ofstream(folder / "pkg_details.json", std::ios::binary) << PkgDetailsJson(def);
}

}  // namespace solver::testing

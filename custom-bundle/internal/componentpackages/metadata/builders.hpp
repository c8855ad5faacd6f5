// The builders that turn one validated package into its catalogue entry, per package type, and the
// ZIP and digest routines they share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "internal/componentpackages/metadata/document.hpp"
#include "internal/componentpackages/metadata/readers.hpp"
#include "internal/componentpackages/validation.hpp"

namespace pendrall::componentpackages::metadata {

// Turns a validated component into its entry through the builder for its package type; every
// failure carries a BuildError payload.
common::Result<Entry> Build(const componentpackages::Component& component,
                            const ReaderLimits& limits = {});

common::Result<Entry> buildFromZip(const componentpackages::Component& component);
common::Result<Entry> buildFromExe(const componentpackages::Component& component);
common::Result<Entry> buildFwpkg(const componentpackages::Component& component);
common::Result<Entry> buildFromRPM(const componentpackages::Component& component,
                                   const ReaderLimits& limits = {});
common::Result<Entry> buildFromDeb(const componentpackages::Component& component,
                                   const ReaderLimits& limits = {});

struct FileHashes {
  std::string md5;
  std::string sha1;
  std::string sha256;
  int64_t bytes = 0;
};
// The three digests in lower-case hexadecimal, from one read of the file.
common::Result<FileHashes> fileHashes(const std::filesystem::path& path);

// The file-not-found condition of the ZIP look-ups.
const common::Error& errEntryNotFound();

struct ZipEntryData {
  std::string bytes;
  std::string name;  // the entry's full name
};
// The first entry whose base name `accept` takes, read whole.
common::Result<ZipEntryData> readZipEntryMatch(const std::filesystem::path& path,
                                               const std::function<bool(std::string_view)>& accept);
// The first entry whose full name is exactly `name`, read whole.
common::Result<std::string> readZipEntryNamed(const std::filesystem::path& path,
                                              std::string_view name);
// Every entry name as stored, folders included.
common::Result<std::vector<std::string>> zipNamelist(const std::filesystem::path& path);
// File entries as "<prefix>/<name>", nested ZIP archives listed after their parent's entries.
std::vector<std::string> recursiveFileList(std::string_view bytes, const std::string& prefix);

// A VMware installation bundle named by a component's vmware.xml.
struct Vib {
  std::string Name;
  std::string Version;
  bool operator==(const Vib&) const = default;
};
using StringMap = std::map<std::string, std::string>;
struct VMwareLists {
  std::vector<StringMap> vibs;       // {Name, Version}
  std::vector<StringMap> platforms;  // {ProductLineID, Version}
};
// Never fails: an unreadable file or one without VMware metadata gives an empty list.
std::vector<Vib> ParseVMwareVibs(const std::filesystem::path& path);
VMwareLists parseVMwareMeta(const std::filesystem::path& path);
VMwareLists parseVMwareXML(std::string_view xml);
std::vector<StringMap> dedupeMaps(const std::vector<StringMap>& list);

}  // namespace pendrall::componentpackages::metadata

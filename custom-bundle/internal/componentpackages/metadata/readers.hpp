// Readers that learn a package's name, version and category, and the walkers under them: an RPM
// header skipper, a cpio reader, an ar reader, a compression sniffer and the component XML reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "internal/componentpackages/validation.hpp"

namespace pendrall::componentpackages {

// The input ended where a record should begin, or inside one.
const common::Error& errEOF();
const common::Error& errUnexpectedEOF();
// A package exceeds one of the readers' bounds.
const common::Error& errTooLarge();

struct ComponentMetadata {
  std::string name;
  std::string version;
  std::string category;
  bool operator==(const ComponentMetadata&) const = default;
  bool any() const { return !name.empty() || !version.empty() || !category.empty(); }
};

// Decompressed bytes an RPM or Debian reader may draw from one package: a payload entry may
// declare at most maxEntryBytes, and all entries with their headers at most maxPackageBytes. The
// defaults are a few times the largest real firmware or driver package; past them the reader
// stops with errTooLarge instead of inflating whatever a small file claims to hold.
struct ReaderLimits {
  uint64_t maxEntryBytes = uint64_t{1} << 30;
  uint64_t maxPackageBytes = uint64_t{2} << 30;
};

// Never fails: whatever cannot be read comes back empty.
ComponentMetadata ExtractComponentMetadata(const Component& component,
                                           const ReaderLimits& limits = {});

struct ComponentXMLAndFiles {
  std::string xml;                 // the first component XML entry, whole; empty when none
  std::vector<std::string> files;  // payload entries in archive order, each starting "./"
};
common::Result<ComponentXMLAndFiles> RPMComponentXMLAndFiles(const std::filesystem::path& path,
                                                             const ReaderLimits& limits = {});
common::Result<ComponentXMLAndFiles> DebComponentXMLAndFiles(const std::filesystem::path& path,
                                                             const ReaderLimits& limits = {});

// A byte stream; read returns 0 only at the end of the data.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual common::Result<size_t> read(char* buffer, size_t size) = 0;
};

// Opens a regular file for reading without following a link in its last element.
common::Result<std::unique_ptr<Stream>> openFileStream(const std::filesystem::path& path);
// Reads `size` bytes of `source`; fewer give errUnexpectedEOF (errEOF when none were there).
common::Status readFull(Stream& source, char* buffer, size_t size);

// The stream decoded by the compressor its first bytes name (gzip, XZ, Zstandard, LZMA), or the
// bytes unchanged. The result reads from `source`, which must outlive it.
common::Result<std::unique_ptr<Stream>> sniffAndDecompress(Stream& source);

// Leaves `source` at the payload of an RPM package.
common::Status skipRPMLeadAndHeaders(Stream& source);
// Leaves `source` at the data of the first "data.tar" member; the result is limited to it.
common::Result<std::unique_ptr<Stream>> findARDataTarMember(Stream& source);

struct cpioEntry {
  std::string Name;
  int64_t Size = 0;
};

// An SVR4 portable ("070701"/"070702") cpio archive read as a stream.
class cpioReader : public Stream {
 public:
  explicit cpioReader(Stream& source, const ReaderLimits& limits = {})
      : source_(source), limits_(limits) {}
  // The next entry, or errEOF at the trailer or a clean end of input.
  common::Result<cpioEntry> Next();
  // At most the rest of the current entry's data; 0 at its end.
  common::Result<size_t> read(char* buffer, size_t size) override;

 private:
  common::Status skip(uint64_t count);
  Stream& source_;
  ReaderLimits limits_;
  uint64_t total_ = 0;
  uint64_t pending_ = 0;
};

bool isOstrelComponentXML(std::string_view entryName);
// One pass over the XML; stops at the first malformed token with what it has found.
ComponentMetadata extractComponentMetadataFromXML(std::string_view xml);

struct LangValue {
  std::string Lang;
  std::string Value;
};
std::string pickLangValue(const std::vector<LangValue>& items);

ComponentMetadata metadataFromSidecarJSON(const std::filesystem::path& path);
ComponentMetadata metadataFromEmbeddedArchiveXML(const std::filesystem::path& path);
ComponentMetadata metadataFromRPMComponentXML(const std::filesystem::path& path,
                                              const ReaderLimits& limits = {});
ComponentMetadata metadataFromDebComponentXML(const std::filesystem::path& path,
                                              const ReaderLimits& limits = {});

}  // namespace pendrall::componentpackages

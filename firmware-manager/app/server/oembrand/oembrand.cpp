/*
 * Decides which branding the web UI's oem directory holds. FetchFromServer reads the BIOS vendor
 * from the SMBIOS tables and, unless it names QVX, turns to the ACPI OEMX table. The data after
 * that table's header either contains a debrand marker, which yields an empty theme, or is a zip
 * whose company folder is unpacked. Both ways of writing take their path from resolveOEMDestPath.
 * Each outcome that reports false also tries to remove the oem directory, so that half-written or
 * earlier assets do not stay.
 */
#include "app/server/oembrand/oembrand.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "app/server/logger/logger.hpp"
#include "app/server/web.hpp"
#include "common/text.hpp"

namespace fm::oembrand {

namespace fs = std::filesystem;
using common::Error;
using common::Result;
using common::Status;

namespace {

// Kept in lower case because extractOEMZip compares it with lower-cased entry names.
constexpr std::string_view kCompanyFolder = "ostrel/company/";
constexpr std::string_view kDebrandMarker = "_DEBRAND";
constexpr size_t kACPIHeaderSize = 36;

// Lets ArchivePtr release the reader on each early return.
struct ArchiveFree {
  void operator()(struct archive* reader) const { archive_read_free(reader); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

// A missing file is "absent"; other failures are errors.
Result<std::optional<std::string>> readWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // errno has to be read straight after the failed open, before another call can change it.
    // ENOTDIR means that a parent in the path is not a directory, which also counts as absent.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return Error(fmt::format("open {}: {}", file.string(), std::strerror(errno)));
  }
  std::ostringstream bytes;
  // For an empty file this sets the fail bit on the output stream, which is not tested, so the
  // result is present but empty. Callers therefore check for both absent and empty.
  bytes << in.rdbuf();
  if (in.bad()) return Error(fmt::format("read {}: I/O error", file.string()));
  return std::optional<std::string>(bytes.str());
}

// Errors that are set, one per line.
Status joined(const Status& first, const Status& second) {
  if (first.ok()) return second;
  if (second.ok()) return first;
  return Error(first.error().text() + "\n" + second.error().text());
}

// libarchive reads from the caller's memory without copying it, so the bytes must stay alive and
// unchanged for as long as the reader is used.
Result<ArchivePtr> openZip(const std::string& bytes) {
  ArchivePtr reader(archive_read_new());
  if (!reader) return Error("out of memory");
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return Error(archive_error_string(reader.get()) ? archive_error_string(reader.get())
                                                    : "not a zip archive");
  }
  return reader;
}

std::string lowerAscii(std::string text) {
  // The cast is needed because tolower is undefined for negative char values. The length does not
  // change, so an offset found in the lowered text also fits the original.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The name must stand alone or be followed by a space: " qvx corp " matches, "Qvxtron" does not.
bool isQVXManufacturer(std::string_view text) {
  std::string upper(common::text::trimSpace(text));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper = std::string(common::text::trimSpace(upper));
  return upper == "QX" || upper == "QVX" || upper.starts_with("QX ") || upper.starts_with("QVX ");
}

// Strings are numbered from 1, each ends in a zero byte, and an empty one closes the set; number 0
// means that the field has no string. With "Acme\0 1.0 \0\0", number 2 gives "1.0" and number 3
// meets the empty string and is unavailable. A blank string counts as unavailable too.
Result<std::string> smbiosString(std::string_view bytes, int number) {
  if (number <= 0) return kErrSMBIOSUnavailable;
  size_t position = 0;
  for (int index = 1;; ++index) {
    size_t end = bytes.find('\0', position);
    if (end == std::string_view::npos) return kErrSMBIOSUnavailable;
    std::string_view text = bytes.substr(position, end - position);
    if (index == number) {
      text = common::text::trimSpace(text);
      if (text.empty()) return kErrSMBIOSUnavailable;
      return std::string(text);
    }
    if (text.empty()) return kErrSMBIOSUnavailable;  // end of the string set
    position = end + 1;
  }
}

Result<std::string> parseSMBIOSBIOSVendor(std::string_view table) {
  size_t p = 0;
  while (p + 4 <= table.size()) {
    const auto type = static_cast<unsigned char>(table[p]);
    const auto length = static_cast<unsigned char>(table[p + 1]);
    // Byte 4 is read below, so a structure must have at least five bytes and lie within the table.
    // The four-byte end-of-table structure stops the walk here as well.
    if (length < 5 || p + length > table.size()) break;
    // Type 0 is the BIOS information structure, whose byte 4 holds the number of the vendor
    // string. The first such structure decides, even when it names no vendor.
    if (type == 0)
      return smbiosString(table.substr(p + length), static_cast<unsigned char>(table[p + 4]));
    // The search starts after the formatted part, whose own zero bytes would otherwise match. With
    // a structure at 0 of length 24 and the strings "A\0B\0\0", the pair is found at 27 and the
    // next structure starts at 29. The explicit length 2 is needed because a bare literal would be
    // read as empty.
    size_t end = table.find(std::string_view("\0\0", 2), p + length);
    if (end == std::string_view::npos) return kErrSMBIOSUnavailable;
    p = end + 2;
  }
  return kErrSMBIOSUnavailable;
}

// Returns an eight-byte header followed by the raw table: a zero byte, major, minor, revision,
// then the table's length in four bytes. readPlatformBIOSManufacturer relies on this layout.
Result<std::string> readSMBIOSData() {
  const fs::path tables = firmwareRoot() / "dmi" / "tables";
  auto table = readWhole(tables / "DMI");
  if (!table) return Error::wrap("get SMBIOS size", table.error());
  if (!table->has_value() || (*table)->empty()) return kErrSMBIOSUnavailable;
  // The entry point carries the version: "_SM_" (2.x) or "_SM3_" (3.x).
  unsigned char major = 0;
  unsigned char minor = 0;
  unsigned char revision = 0;
  // The entry point is optional: if it is absent, unreadable or too short, the version bytes stay
  // zero and the table is still returned.
  if (auto entry = readWhole(tables / "smbios_entry_point"); entry && entry->has_value()) {
    const std::string& bytes = **entry;
    if (bytes.starts_with("_SM3_") && bytes.size() >= 10) {
      major = static_cast<unsigned char>(bytes[7]);
      minor = static_cast<unsigned char>(bytes[8]);
      revision = static_cast<unsigned char>(bytes[9]);
    } else if (bytes.starts_with("_SM_") && bytes.size() >= 8) {
      major = static_cast<unsigned char>(bytes[6]);
      minor = static_cast<unsigned char>(bytes[7]);
    }
  }
  const std::string& structures = **table;
  const auto length = static_cast<std::uint32_t>(structures.size());
  std::string data{static_cast<char>(0), static_cast<char>(major), static_cast<char>(minor),
                   static_cast<char>(revision)};
  // Lowest byte first: a length of 0x1234 is written as 34 12 00 00.
  for (int shift = 0; shift < 32; shift += 8)
    data.push_back(static_cast<char>((length >> shift) & 0xFF));
  return data + structures;
}

Result<std::string> readPlatformBIOSManufacturer() {
  auto data = readSMBIOSData();
  if (!data) return data.error();
  if (data->size() < 8) return kErrSMBIOSUnavailable;
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i)
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>((*data)[4 + i])) << (8 * i);
  // The earlier size check keeps this unsigned subtraction from wrapping round.
  if (length > data->size() - 8) return kErrSMBIOSUnavailable;
  return parseSMBIOSBIOSVendor(std::string_view(*data).substr(8, length));
}

Result<std::string> readOEMXTable() {
  auto table = readWhole(firmwareRoot() / "acpi" / "tables" / "OEMX");
  if (!table) return Error::wrap("read OEMX table", table.error());
  if (!table->has_value() || (*table)->empty()) return kErrOEMXNotFound;
  return std::move(**table);
}

Result<std::string> readOEMXPayload() {
  // The function variable, when set, replaces the real table read.
  auto table = readOEMXTableFunc ? readOEMXTableFunc() : readOEMXTable();
  if (!table) return table.error();
  if (table->empty()) return kErrOEMXNotFound;
  // A table of exactly 36 bytes passes and gives an empty payload, which openOEMXPayload then
  // reports as not found.
  if (table->size() < kACPIHeaderSize)
    return Error(fmt::format("OEMX payload too short: {} bytes", table->size()));
  return table->substr(kACPIHeaderSize);
}

// Walks the headers of the whole archive before anything is written, so a damaged directory is
// noticed while the oem directory is still untouched. Entry data is not read here and can still
// fail during extraction.
Result<ZipPayload> openOEMXPayload(std::string payload) {
  if (payload.size() <= 3 || !payload.starts_with(std::string_view("PK\x03\x04", 4)))
    return kErrOEMXNotFound;
  auto reader = openZip(payload);
  if (!reader) return Error::wrap("open OEMX zip", reader.error());
  long entries = 0;
  struct archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader->get(), &entry)) == ARCHIVE_OK) ++entries;
  if (status != ARCHIVE_EOF) {
    const char* why = archive_error_string(reader->get());
    return Error::wrap("open OEMX zip", Error(why ? why : "damaged archive"));
  }
  logger::Info("# OEMX zip opened  entries={}", entries);
  // Only the bytes and the count are handed on. The reader moves forward only and is already at
  // the end, so extractOEMZip opens its own.
  return ZipPayload{std::move(payload), entries};
}

std::string normalizeZipEntryName(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// Accepts only a clean relative path and places it under uiRoot/oem: "img/logo.png" becomes
// oem/img/logo.png, while "a/../b" is refused. Backslashes are converted first, so that "..\x" is
// judged as "../x". The parent directory is created as a side effect.
Result<fs::path> resolveOEMDestPath(const fs::path& uiRoot, const std::string& relText) {
  const std::string rel = normalizeZipEntryName(relText);
  if (rel.starts_with("/") || server::cleanPath(rel) != rel ||
      rel.find("../") != std::string::npos || rel == "..") {
    return Error(fmt::format("invalid OEM asset path {}", common::text::quote(rel)));
  }
  fs::path destination = uiRoot / "oem" / rel;
  std::error_code error;
  fs::create_directories(destination.parent_path(), error);
  if (error) return Error::wrap("create OEM destination dir", Error(error.message()));
  // create_directories is subject to the umask, so the mode is set again, on the immediate parent
  // only. A failure here does not stop the write.
  fs::permissions(destination.parent_path(), fs::perms(0755), error);
  return destination;
}

// The reader must stand on the entry's header; its data is consumed from there. A failure may
// leave a partial file, which FetchFromServer removes together with the directory.
Status writeOEMEntry(const fs::path& uiRoot, const std::string& rel, const std::string& entryName,
                     struct archive* reader) {
  auto destination = resolveOEMDestPath(uiRoot, rel);
  if (!destination) return destination.error();
  const std::string where = destination->string();
  int fd = ::open(destination->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    return Error::wrap(fmt::format("create OEM destination file {}", where),
                       Error(std::strerror(errno)));
  std::array<char, 64 * 1024> buffer{};
  while (true) {
    la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
    if (got < 0) {
      ::close(fd);
      const char* why = archive_error_string(reader);
      return Error::wrap(fmt::format("open zip entry {}", entryName),
                         Error(why ? why : "read failed"));
    }
    if (got == 0) break;
    for (la_ssize_t done = 0; done < got;) {
      // write may take fewer bytes than offered, so the loop continues from what was done. An
      // interrupted call is simply repeated.
      ssize_t wrote = ::write(fd, buffer.data() + done, static_cast<size_t>(got - done));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        // The text is copied before close, which may change errno.
        std::string why = std::strerror(errno);
        ::close(fd);
        return Error::wrap(fmt::format("write OEM destination file {}", where), Error(why));
      }
      done += wrote;
    }
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (::close(fd) != 0) {
    return Error::wrap(fmt::format("close OEM destination file {}", where),
                       Error(std::strerror(errno)));
  }
  return common::okStatus();
}

Status extractOEMZip(const fs::path& uiRoot, const ZipPayload& zip) {
  auto reader = openZip(zip.bytes);
  if (!reader) return Error::wrap("open OEMX zip", reader.error());
  struct archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader->get(), &entry)) == ARCHIVE_OK) {
    const char* rawName = archive_entry_pathname(entry);
    std::string name = normalizeZipEntryName(rawName ? rawName : "");
    // Directory entries are skipped because resolveOEMDestPath creates the parents that files
    // need.
    if (archive_entry_filetype(entry) == AE_IFDIR || name.ends_with("/")) continue;
    if (name.starts_with("./")) name.erase(0, 2);
    const std::string lower = lowerAscii(name);
    // The folder matches in any letter case, but the rest of the name keeps its own:
    // "OSTREL/Company/Img/Logo.png" is written as "Img/Logo.png". Data of skipped entries need not
    // be read, as the next header call passes over it.
    if (!lower.starts_with(kCompanyFolder) || lower.size() == kCompanyFolder.size()) continue;
    if (Status written =
            writeOEMEntry(uiRoot, name.substr(kCompanyFolder.size()), name, reader->get());
        !written) {
      return written;
    }
  }
  // Any status other than OK ends the loop, including a warning; only the end of the archive
  // counts as success.
  if (status != ARCHIVE_EOF) {
    const char* why = archive_error_string(reader->get());
    return Error::wrap("read OEMX zip", Error(why ? why : "damaged archive"));
  }
  return common::okStatus();
}

Status writeOEMBytes(const fs::path& uiRoot, const std::string& rel, std::string_view bytes) {
  auto destination = resolveOEMDestPath(uiRoot, rel);
  if (!destination) return destination.error();
  std::ofstream out(*destination, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Stream errors stick, so this one test after close covers a failed open, write or flush.
  if (!out)
    return Error(fmt::format("write OEM destination file {}: write failed", destination->string()));
  std::error_code ignored;
  fs::permissions(*destination, fs::perms(0644), ignored);
  return common::okStatus();
}

// True means that the oem directory now holds content to use. If the theme cannot be written, the
// directory is cleared and both errors are reported together.
std::pair<bool, Status> writeDebrandTheme(const fs::path& uiRoot) {
  Status written = writeOEMBytes(uiRoot, "theme.json", "{}");
  if (written) return {true, common::okStatus()};
  return {false, joined(written, clearOEMDirectory(uiRoot))};
}

Status clearOEMDirectory(const fs::path& uiRoot) {
  std::error_code error;
  // Removing a directory that does not exist is no error, so this can be called repeatedly.
  fs::remove_all(uiRoot / "oem", error);
  if (error) return Error::wrap("clear OEM destination", Error(error.message()));
  return common::okStatus();
}

// The flag tells whether OEM content was put in place, and the status whether something failed.
// False with an ok status is the normal result for default branding.
std::pair<bool, Status> FetchFromServer(std::stop_token, const fs::path& uiRoot) {
  logger::Info("OEM server check ENTER  uiRoot={}", uiRoot.string());
  auto vendor = readPlatformBIOSManufacturerFunc ? readPlatformBIOSManufacturerFunc()
                                                 : readPlatformBIOSManufacturer();
  std::string manufacturer;
  if (!vendor) {
    logger::Warn("# OEM server BIOS manufacturer unavailable  defaulting to QVX  err={}",
                 vendor.error().text());
    // An unknown vendor takes the QVX path, so the OEMX table is not consulted.
    manufacturer = "QVX";
  } else {
    manufacturer = *vendor;
  }
  logger::Info("OEM server BIOS manufacturer  manufacturer={}", common::text::quote(manufacturer));
  if (isQVXManufacturer(manufacturer)) {
    logger::Info("OEM server BIOS manufacturer identifies QVX  leaving default branding");
    return {false, clearOEMDirectory(uiRoot)};
  }
  auto payload = readOEMXPayload();
  if (!payload) {
    logger::Info("OEM server OEMX unavailable  err={}", payload.error().text());
    return {false, clearOEMDirectory(uiRoot)};
  }
  // The marker may stand anywhere in the payload and is looked for before the zip is opened, so it
  // wins over an archive.
  if (payload->find(kDebrandMarker) != std::string::npos) {
    logger::Info("OEM server OEMX debrand marker found");
    return writeDebrandTheme(uiRoot);
  }
  auto zip = openOEMXPayload(std::move(*payload));
  if (!zip) {
    logger::Warn("OEM server OEMX zip invalid  err={}", zip.error().text());
    // Unlike an unavailable table, a payload that is present but cannot be opened as a zip is
    // returned as an error.
    return {false, joined(zip.error(), clearOEMDirectory(uiRoot))};
  }
  if (Status extracted = extractOEMZip(uiRoot, *zip); !extracted) {
    return {false, joined(extracted, clearOEMDirectory(uiRoot))};
  }
  logger::Info("OEM server OEMX content extracted  destination={}/oem", uiRoot.string());
  return {true, common::okStatus()};
}

}  // namespace fm::oembrand

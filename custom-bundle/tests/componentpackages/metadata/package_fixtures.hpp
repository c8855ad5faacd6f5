// Small packages built at test time: ZIP, cpio and tar archives through libarchive, RPM and ar
// (Debian) containers by hand.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

namespace fixtures {

// When folder is set, data is ignored and the entry is written with size 0.
struct ArchiveEntry {
  std::string name;
  std::string data;
  bool folder = false;
  std::time_t modified = 1709820300;  // 2024-03-07 14:05:00 UTC
};

enum class Format { kZip, kCpioNewc, kTar };
enum class Filter { kNone, kGzip, kXz, kZstd, kLzma, kBzip2 };

// Write callback for libarchive. Returning the full size reports that everything was taken; a
// smaller count would make libarchive offer the remainder again.
inline la_ssize_t appendTo(struct archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// Runs the entries, in the order given, through one libarchive writer whose output callback
// appends to a string. The order is kept because readers that stop at the first match depend on
// it.
inline std::string archiveBytes(Format format, Filter filter,
                                const std::vector<ArchiveEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  switch (format) {
  case Format::kZip: archive_write_set_format_zip(a); break;
  case Format::kCpioNewc: archive_write_set_format_cpio_newc(a); break;
  case Format::kTar: archive_write_set_format_pax_restricted(a); break;
  }
  switch (filter) {
  case Filter::kNone: break;
  case Filter::kGzip: archive_write_add_filter_gzip(a); break;
  case Filter::kXz: archive_write_add_filter_xz(a); break;
  case Filter::kZstd: archive_write_add_filter_zstd(a); break;
  case Filter::kLzma: archive_write_add_filter_lzma(a); break;
  case Filter::kBzip2: archive_write_add_filter_bzip2(a); break;
  }
  // A last block size of 1 turns off padding, so the result ends where the archive data ends.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, &appendTo, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const ArchiveEntry& item : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_filetype(entry, item.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, item.folder ? 0755 : 0644);
    // Cpio and tar store the size ahead of the data, so it has to be set before the header is
    // written.
    archive_entry_set_size(entry, item.folder ? 0 : static_cast<la_int64_t>(item.data.size()));
    archive_entry_set_mtime(entry, item.modified, 0);
    if (archive_write_header(a, entry) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error_string(a));
    }
    if (!item.folder && !item.data.empty()) {
      archive_write_data(a, item.data.data(), item.data.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the format's end records and flushes the compressor, so out is complete only
  // after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// High byte first: 0x01020304 gives the bytes 01 02 03 04. The braces build the string from four
// characters, so zero bytes are kept.
inline std::string be32(uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// An RPM header of n index entries and d data bytes (contents are never read).
inline std::string rpmHeader(uint32_t n, uint32_t d) {
  // The explicit length keeps the four NUL bytes, at which a plain C string would end.
  std::string header("\x8E\xAD\xE8\x01\0\0\0\0", 8);
  header += be32(n) + be32(d);
  // An index entry takes 16 bytes, so rpmHeader(3, 11) is 16 + 48 + 11 = 75 bytes long.
  header.append(16 * n + d, '\x07');
  return header;
}

// Lead, signature header (padded to 8), main header, payload.
inline std::string rpmBytes(const std::string& payload, uint32_t sigEntries = 1,
                            uint32_t sigData = 5) {
  std::string out(96, '\0');
  out.replace(0, 4, "\xED\xAB\xEE\xDB");
  std::string signature = rpmHeader(sigEntries, sigData);
  out += signature;
  // The default signature header has 16 + 16 + 5 = 37 bytes and gets 3 more. The outer modulo
  // turns a padding of 8 into 0 when the size, such as 40, already fits.
  out.append((8 - signature.size() % 8) % 8, '\0');
  out += rpmHeader(3, 11);
  out += payload;
  return out;
}

struct ArMember {
  std::string name;
  std::string data;
};

// Member names may have at most 15 characters, since the slash takes one of the 16 in the name
// field.
inline std::string arBytes(const std::vector<ArMember>& members) {
  std::string out = "!<arch>\n";
  for (const ArMember& member : members) {
    // The fields add up to 58 characters and the end mark to 2; the 61st byte holds snprintf's
    // NUL, which is not copied.
    char header[61];
    std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n",
                  (member.name + "/").c_str(), "0", "0", "0", "100644", member.data.size());
    out.append(header, 60);
    out += member.data;
    // Members start at even offsets, so odd data gets a filler byte that the size field does not
    // count.
    if (member.data.size() % 2 == 1) out += '\n';
  }
  return out;
}

}  // namespace fixtures

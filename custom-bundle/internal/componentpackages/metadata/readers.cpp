/*
 * Pulls component metadata and file lists out of rpm, deb, zip, exe and fwpkg packages. Data flows
 * through stacked Streams: a file, then the part that holds the payload, then libarchive's
 * decoder, then a cpio or tar reader positioned on one entry. The streams only move forward and
 * the upper ones borrow the lower ones, so a source must outlive all that reads from it, and
 * entries have to be used in the order they come. The walkers hand each entry to a visitor, which
 * may stop the walk. Functions that return ComponentMetadata turn any failure into an empty
 * result, while the XMLAndFiles pair reports it.
 */
#include "internal/componentpackages/metadata/readers.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <pugixml.hpp>

#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "internal/componentpackages/metadata/zip.hpp"
#include "internal/xmlutil/xmlutil.hpp"

namespace pendrall::componentpackages {

// Means that the data ended at a boundary, before any byte of the next item. Callers test for it
// with is() to tell a normal end from a broken one.
const common::Error& errEOF() {
  static const common::Error error = common::Error::sentinel("EOF");
  return error;
}
// Means that the data ended inside an item, or where an item had to follow.
const common::Error& errUnexpectedEOF() {
  static const common::Error error = common::Error::sentinel("unexpected EOF");
  return error;
}
const common::Error& errTooLarge() {
  static const common::Error error =
      common::Error::sentinel("componentpackages: package exceeds the readers' bounds");
  return error;
}

namespace {

constexpr size_t kDrainBuffer = 32768;
// A cpio name and a component XML are held in memory whole, so both are bounded.
constexpr uint64_t kMaxCpioNameSize = uint64_t{64} * 1024;
constexpr size_t kMaxComponentXMLBytes = size_t{16} << 20;
constexpr size_t kMaxPayloadEntries = 500000;
constexpr size_t kMaxSidecarBytes = size_t{16} << 20;

// Owns the descriptor and closes it on destruction. A result of 0 bytes means end of file, the
// convention that all Streams here share.
class FileStream : public Stream {
 public:
  explicit FileStream(int fd) : fd_(fd) {}
  ~FileStream() override { ::close(fd_); }
  common::Result<size_t> read(char* buffer, size_t size) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return common::Error(std::string("read: ") + std::strerror(errno));
    }
  }

 private:
  int fd_;
};

class LimitedStream : public Stream {
 public:
  LimitedStream(Stream& source, uint64_t left) : source_(source), left_(left) {}
  common::Result<size_t> read(char* buffer, size_t size) override {
    // Reports an end at the limit even though the source has more, so a decoder on top does not
    // run into the archive member that follows.
    if (left_ == 0) return size_t{0};
    auto n = source_.read(buffer, static_cast<size_t>(std::min<uint64_t>(size, left_)));
    if (n.ok()) left_ -= *n;
    return n;
  }

 private:
  Stream& source_;
  uint64_t left_;
};

// Skips by reading. An end before `count` bytes is always unexpected, even when nothing was read;
// a count of 0 touches nothing.
common::Status discard(Stream& source, uint64_t count) {
  char buffer[kDrainBuffer];
  while (count > 0) {
    auto n = source.read(buffer, static_cast<size_t>(std::min<uint64_t>(count, sizeof buffer)));
    if (!n.ok()) return n.error();
    if (*n == 0) return errUnexpectedEOF();
    count -= *n;
  }
  return common::okStatus();
}

// Feeds libarchive from a Stream; the first bytes are read ahead so an empty stream is told apart.
struct ArchiveFeed {
  Stream* source = nullptr;
  // The bytes that open() read ahead; they are handed over first, as the source cannot be rewound.
  std::string head;
  bool headGiven = false;
  // A member and not a local, because libarchive goes on using the memory after the callback
  // returns.
  char buffer[kDrainBuffer];
  // The original error is kept here, since libarchive stores only its number and text and is()
  // could not work on those.
  std::optional<common::Error> failure;

  // Callback contract: a positive count is data, 0 is the end of the input and -1 a failure.
  static la_ssize_t read(struct archive* a, void* self, const void** out) {
    auto* feed = static_cast<ArchiveFeed*>(self);
    if (!feed->headGiven) {
      feed->headGiven = true;
      *out = feed->head.data();
      return static_cast<la_ssize_t>(feed->head.size());
    }
    auto n = feed->source->read(feed->buffer, sizeof feed->buffer);
    if (!n.ok()) {
      feed->failure = n.error();
      archive_set_error(a, EIO, "%s", n.error().text().c_str());
      return -1;
    }
    *out = feed->buffer;
    return static_cast<la_ssize_t>(*n);
  }
};

enum class Decoders { kRawOnly, kTar };

// A libarchive reader over `source` with the four known decoders; bzip2 stays undecoded.
class DecodedArchive {
 public:
  // The archive is freed in the destructor's body, while the feed it refers to is still alive.
  ~DecodedArchive() {
    if (archive_ != nullptr) archive_read_free(archive_);
  }
  // libarchive keeps the address of feed_, so the object is created on the heap and handed out by
  // pointer; it must not be moved.
  static common::Result<std::unique_ptr<DecodedArchive>> open(Stream& source, Decoders kind) {
    std::unique_ptr<DecodedArchive> out(new DecodedArchive());
    out->feed_.source = &source;
    out->feed_.head.resize(6);
    size_t have = 0;
    // A source may return fewer bytes than asked, so the loop goes on until six are there or the
    // data ends.
    while (have < 6) {
      auto n = source.read(out->feed_.head.data() + have, 6 - have);
      if (!n.ok()) return n.error();
      if (*n == 0) break;
      have += *n;
    }
    if (have == 0) return errEOF();
    // Cut to what was read; otherwise a stream of three bytes would be fed with three zero bytes
    // added.
    out->feed_.head.resize(have);
    out->archive_ = archive_read_new();
    if (out->archive_ == nullptr) return common::Error("componentpackages: out of memory");
    // Only the filters enabled here are tried. Data that none of them recognises reaches the
    // format reader unchanged, which is also how an uncompressed payload gets through.
    archive_read_support_filter_gzip(out->archive_);
    archive_read_support_filter_xz(out->archive_);
    archive_read_support_filter_zstd(out->archive_);
    archive_read_support_filter_lzma(out->archive_);
    if (kind == Decoders::kRawOnly) {
      archive_read_support_format_raw(out->archive_);
    } else {
      archive_read_support_format_tar(out->archive_);
      archive_read_support_format_gnutar(out->archive_);
    }
    if (archive_read_open(out->archive_, &out->feed_, nullptr, &ArchiveFeed::read, nullptr) !=
        ARCHIVE_OK) {
      return out->error();
    }
    return out;
  }
  struct archive* get() {
    return archive_;
  }
  common::Error error() const {
    // The stream's own error goes first, as it says more than libarchive's text for the same
    // failure.
    if (feed_.failure) return *feed_.failure;
    const char* text = archive_error_string(archive_);
    return common::Error(text != nullptr ? text : "componentpackages: archive read failed");
  }

 private:
  DecodedArchive() = default;
  struct archive* archive_ = nullptr;
  ArchiveFeed feed_;
};

// Owns the archive, but the archive still reads from the borrowed source. Each read continues the
// current entry, and 0 marks its end.
class DecodedStream : public Stream {
 public:
  explicit DecodedStream(std::unique_ptr<DecodedArchive> archive) : archive_(std::move(archive)) {}
  common::Result<size_t> read(char* buffer, size_t size) override {
    la_ssize_t n = archive_read_data(archive_->get(), buffer, size);
    if (n < 0) return archive_->error();
    return static_cast<size_t>(n);
  }

 private:
  std::unique_ptr<DecodedArchive> archive_;
};

common::Result<std::string> readEntry(Stream& entry, size_t limit) {
  std::string out;
  char buffer[kDrainBuffer];
  for (;;) {
    auto n = entry.read(buffer, sizeof buffer);
    if (!n.ok()) return n.error();
    if (*n == 0) return out;
    // Checked before the append, so the string never grows past the limit; an entry of exactly
    // `limit` bytes is accepted.
    if (out.size() + *n > limit) {
      return errTooLarge().withCause(
          common::Error("component XML larger than " + std::to_string(limit) + " bytes"));
    }
    out.append(buffer, *n);
  }
}

// Takes exactly eight hex digits, without prefix or sign: "0000001A" gives 26. The value fits in
// 32 bits, so the 64-bit sums made with it by the cpio reader have ample room.
common::Result<uint64_t> parseHex8(std::string_view field) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 16);
  if (ec != std::errc() || end != field.data() + field.size() || field.size() != 8) {
    return common::Error("invalid hexadecimal " + common::text::quote(field));
  }
  return value;
}

std::string withDotSlash(std::string name) {
  if (name.rfind("./", 0) == 0) return name;
  return "./" + name;
}

// Drops a namespace prefix, so "xml:lang" compares as "lang".
std::string_view localName(std::string_view name) {
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// With no match it returns an empty handle, whose value() is "", so callers can read it without a
// test.
pugi::xml_attribute attributeLocal(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    if (localName(attribute.name()) == local) return attribute;
  }
  return {};
}

// The first text of any language fills an empty value, and an English one replaces it. For de
// "Treiber", en "Driver", fr "Pilote" the value goes from "Treiber" to "Driver" and stays there.
// Blank elements change nothing.
std::string preferEnglish(const std::string& current, const pugi::xml_node& element) {
  std::string text;
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  text = std::string(common::text::trimSpace(text));
  if (text.empty()) return current;
  if (common::text::equalsIgnoreCase(attributeLocal(element, "lang").value(), "en") ||
      current.empty())
    return text;
  return current;
}

// Goes through the tree depth first and collects all three values in one pass. The flags tell
// whether the walk is inside a name or category element, because the *_xlate elements count only
// there.
struct XMLWalk {
  ComponentMetadata found;
  bool inName = false;
  bool inCategory = false;

  void visit(const pugi::xml_node& node) {
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      std::string_view name = localName(child.name());
      if (name == "name") inName = true;
      if (name == "category") inCategory = true;
      // The first version element with a non-empty value wins; one without a value leaves the
      // search open.
      if (name == "version" && found.version.empty()) {
        found.version = attributeLocal(child, "value").value();
      }
      if (name == "name_xlate" && inName) {
        found.name = preferEnglish(found.name, child);
        continue;  // its content was read as its text
      }
      if (name == "category_xlate" && inCategory) {
        found.category = preferEnglish(found.category, child);
        continue;
      }
      // Recurses once per nesting level, so the depth must have been checked before the walk
      // starts.
      visit(child);
      if (name == "name") inName = false;
      if (name == "category") inCategory = false;
    }
  }
};

// Asks `next` for one XML text after another until one yields metadata. An error from `next` ends
// the search just as running out does.
template <class Next> ComponentMetadata firstComponentXML(Next&& next) {
  for (;;) {
    std::string xml;
    auto more = next(xml);
    if (!more.ok() || !*more) return {};
    ComponentMetadata found = extractComponentMetadataFromXML(xml);
    if (found.any()) {
      found.category = std::string(common::text::trimSpace(found.category));
      return found;
    }
  }
}

common::Result<std::unique_ptr<Stream>> decompressRPMPayload(Stream& file) {
  common::Status skipped = skipRPMLeadAndHeaders(file);
  if (!skipped.ok()) return skipped.error();
  return sniffAndDecompress(file);
}

// Walks the payload of an RPM; `visit` gets each entry with the reader at its data and returns
// false to stop.
template <class Visit>
common::Status walkRPM(const std::filesystem::path& path, const ReaderLimits& limits,
                       Visit&& visit) {
  // Declared before the payload and the cpio reader that borrow from it, so it is destroyed after
  // them.
  auto file = openFileStream(path);
  if (!file.ok()) return file.error();
  auto payload = decompressRPMPayload(**file);
  if (!payload.ok()) return payload.error();
  cpioReader cpio(**payload, limits);
  for (size_t count = 0;; ++count) {
    auto entry = cpio.Next();
    if (!entry.ok()) {
      // Next reports the regular end of the archive as errEOF, which is success here.
      if (entry.error().is(errEOF())) return common::okStatus();
      return entry.error();
    }
    // Tested once the entry has been read: 500000 entries pass and the next one stops the walk
    // before it is visited.
    if (count >= kMaxPayloadEntries) {
      return errTooLarge().withCause(common::Error("too many payload entries"));
    }
    // The folder flag is always false for an RPM, as the cpio reader does not report the entry
    // type. The visitor may leave data unread, because Next drains it.
    auto more = visit(entry->Name, false, static_cast<Stream&>(cpio));
    if (!more.ok()) return more.error();
    if (!*more) return common::okStatus();
  }
}

// Like DecodedStream but without owning the archive, because the tar walk keeps the same archive
// across all entries.
class TarEntryStream : public Stream {
 public:
  explicit TarEntryStream(DecodedArchive& archive) : archive_(archive) {}
  common::Result<size_t> read(char* buffer, size_t size) override {
    la_ssize_t n = archive_read_data(archive_.get(), buffer, size);
    if (n < 0) return archive_.error();
    return static_cast<size_t>(n);
  }

 private:
  DecodedArchive& archive_;
};

// The counterpart of walkRPM for the data.tar member of a deb. File, member, archive and entry
// stream each borrow from the one before, so their order of declaration matters.
template <class Visit>
common::Status walkDeb(const std::filesystem::path& path, const ReaderLimits& limits,
                       Visit&& visit) {
  auto file = openFileStream(path);
  if (!file.ok()) return file.error();
  auto member = findARDataTarMember(**file);
  if (!member.ok()) return member.error();
  auto tar = DecodedArchive::open(**member, Decoders::kTar);
  if (!tar.ok()) return tar.error();
  TarEntryStream data(**tar);
  for (size_t count = 0;; ++count) {
    struct archive_entry* header = nullptr;
    // Moves past whatever the visitor left unread of the previous entry. A warning still comes
    // with a usable header, so only worse results end the walk.
    int status = archive_read_next_header((*tar)->get(), &header);
    if (status == ARCHIVE_EOF) return common::okStatus();
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return (*tar)->error();
    if (count >= kMaxPayloadEntries) {
      return errTooLarge().withCause(common::Error("too many payload entries"));
    }
    const char* name = archive_entry_pathname(header);
    // Skipping an entry still inflates it, so a declared size is checked before any of it is read.
    const la_int64_t declared = archive_entry_size(header);
    // Filter 0 is the one next to the tar reader, so this counts decompressed bytes and not the
    // size of the file.
    const la_int64_t position = archive_filter_bytes((*tar)->get(), 0);
    const uint64_t size = declared > 0 ? static_cast<uint64_t>(declared) : 0;
    if (size > limits.maxEntryBytes) {
      return errTooLarge().withCause(
          common::Error("tar entry " + common::text::quote(name != nullptr ? name : "") + " of " +
                        std::to_string(size) + " bytes is over the " +
                        std::to_string(limits.maxEntryBytes) + "-byte entry limit"));
    }
    // Position plus declared size is where the entry would end: at position 900, an entry of 200
    // bytes breaks a limit of 1000 before any of it is inflated. Both terms come from non-negative
    // signed 64-bit values, so the sum cannot wrap.
    if ((position > 0 ? static_cast<uint64_t>(position) : 0) + size > limits.maxPackageBytes) {
      return errTooLarge().withCause(common::Error(
          "payload over the " + std::to_string(limits.maxPackageBytes) + "-byte package limit"));
    }
    bool folder = archive_entry_filetype(header) == AE_IFDIR;
    auto more = visit(std::string(name != nullptr ? name : ""), folder, static_cast<Stream&>(data));
    if (!more.ok()) return more.error();
    if (!*more) return common::okStatus();
  }
}

// Stops at the first component XML that yields some metadata and passes over those that yield
// none. An XML that is too large or cannot be read ends the whole walk with an empty result.
template <class Walk>
ComponentMetadata metadataFromPayload(const std::filesystem::path& path, const ReaderLimits& limits,
                                      Walk walk) {
  ComponentMetadata result;
  common::Status status =
      walk(path, limits, [&](const std::string& name, bool, Stream& data) -> common::Result<bool> {
        if (!isOstrelComponentXML(name)) return true;
        auto xml = readEntry(data, kMaxComponentXMLBytes);
        if (!xml.ok()) return xml.error();
        ComponentMetadata found = extractComponentMetadataFromXML(*xml);
        if (!found.any()) return true;
        found.category = std::string(common::text::trimSpace(found.category));
        result = found;
        return false;
      });
  if (!status.ok()) return {};
  return result;
}

// Always walks to the end, since the file list needs every entry, but reads only the first
// matching XML. That text is returned as it is, without checking that it holds metadata.
template <class Walk>
common::Result<ComponentXMLAndFiles> xmlAndFiles(const std::filesystem::path& path,
                                                 const ReaderLimits& limits, Walk walk,
                                                 bool listFolders) {
  ComponentXMLAndFiles out;
  bool haveXML = false;
  common::Status status =
      walk(path, limits,
           [&](const std::string& name, bool folder, Stream& data) -> common::Result<bool> {
             if (!folder || listFolders) out.files.push_back(withDotSlash(name));
             if (!haveXML && isOstrelComponentXML(name)) {
               auto xml = readEntry(data, kMaxComponentXMLBytes);
               if (!xml.ok()) return xml.error();
               out.xml = std::move(*xml);
               haveXML = true;
             }
             return true;
           });
  if (!status.ok()) return status.error();
  return out;
}

}  // namespace

common::Result<std::unique_ptr<Stream>> openFileStream(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return common::Error("open " + path.string() + ": " + std::strerror(errno));
  std::unique_ptr<Stream> stream = std::make_unique<FileStream>(fd);
  return stream;
}

// Keeps apart an end before the first byte (errEOF) and one in the middle (errUnexpectedEOF);
// loops over archive headers rely on this difference.
common::Status readFull(Stream& source, char* buffer, size_t size) {
  size_t have = 0;
  while (have < size) {
    auto n = source.read(buffer + have, size - have);
    if (!n.ok()) return n.error();
    if (*n == 0) return have == 0 ? errEOF() : errUnexpectedEOF();
    have += *n;
  }
  return common::okStatus();
}

common::Result<std::unique_ptr<Stream>> sniffAndDecompress(Stream& source) {
  auto archive = DecodedArchive::open(source, Decoders::kRawOnly);
  if (!archive.ok()) return archive.error();
  struct archive_entry* header = nullptr;
  // The raw format presents the decompressed data as a single entry, and its header has to be read
  // before any data can be.
  int status = archive_read_next_header((*archive)->get(), &header);
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return (*archive)->error();
  std::unique_ptr<Stream> out = std::make_unique<DecodedStream>(std::move(*archive));
  return out;
}

namespace {

common::Status skipRPMHeaderSection(Stream& source, uint64_t& length) {
  unsigned char intro[16];
  common::Status read = readFull(source, reinterpret_cast<char*>(intro), sizeof intro);
  // A header section is mandatory here, so even an end at its very start is a truncation.
  if (!read.ok()) return read.error().is(errEOF()) ? errUnexpectedEOF() : read;
  if (intro[0] != 0x8E || intro[1] != 0xAD || intro[2] != 0xE8 || intro[3] != 0x01) {
    return common::Error("componentpackages: not an RPM header (bad magic)");
  }
  // Widened to 64 bits before shifting, so a high top byte cannot run into a sign bit.
  auto be32 = [&](int at) {
    return (uint64_t{intro[at]} << 24) | (uint64_t{intro[at + 1]} << 16) |
           (uint64_t{intro[at + 2]} << 8) | uint64_t{intro[at + 3]};
  };
  // The section has 16 bytes per index entry plus the data store. With 5 entries and 100 bytes of
  // data the body is 180 and `length`, intro included, is 196.
  uint64_t body = 16 * be32(8) + be32(12);
  length = 16 + body;
  return discard(source, body);
}

}  // namespace

// Leaves the source at the first byte of the compressed payload. The order is fixed: lead,
// signature section, padding, main header.
common::Status skipRPMLeadAndHeaders(Stream& source) {
  common::Status lead = discard(source, 96);
  if (!lead.ok()) return lead;
  uint64_t length = 0;
  common::Status signature = skipRPMHeaderSection(source, length);
  if (!signature.ok()) return signature;
  // The signature section is padded to a multiple of 8: a length of 196 skips 4 bytes, and the
  // outer modulo turns 8 into 0 for a length that already fits. The main header has no such
  // padding.
  common::Status padding = discard(source, (8 - length % 8) % 8);
  if (!padding.ok()) return padding;
  return skipRPMHeaderSection(source, length);
}

// The returned stream borrows `source`, which stands at the member's first byte. If the archive
// ends without a data.tar member, readFull's errEOF comes back as the error.
common::Result<std::unique_ptr<Stream>> findARDataTarMember(Stream& source) {
  char magic[8];
  common::Status read = readFull(source, magic, sizeof magic);
  if (!read.ok()) return read.error();
  if (std::string_view(magic, 8) != "!<arch>\n") {
    return common::Error("componentpackages: not an ar archive");
  }
  for (;;) {
    char header[60];
    common::Status got = readFull(source, header, sizeof header);
    if (!got.ok()) return got.error();
    // Names fill 16 bytes with spaces and may end in a slash, so "data.tar.xz/" becomes
    // "data.tar.xz".
    std::string_view name(header, 16);
    while (!name.empty() && (name.back() == ' ' || name.back() == '/')) name.remove_suffix(1);
    std::string sizeText(common::text::trimSpace(std::string_view(header + 48, 10)));
    int64_t size = 0;
    auto [end, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
    if (ec != std::errc() || end != sizeText.data() + sizeText.size() || sizeText.empty()) {
      return common::Error("componentpackages: ar entry " + common::text::quote(name) +
                           " has invalid size: strconv.ParseInt: parsing " +
                           common::text::quote(sizeText) + ": invalid syntax");
    }
    // from_chars accepts a minus sign, and the casts below would turn a negative size into a huge
    // one.
    if (size < 0) {
      return common::Error("componentpackages: ar entry " + common::text::quote(name) +
                           " has invalid size: negative size");
    }
    // Matched by prefix, so any compression suffix will do; the decoder finds out the real format
    // from the data.
    if (name.rfind("data.tar", 0) == 0) {
      std::unique_ptr<Stream> member =
          std::make_unique<LimitedStream>(source, static_cast<uint64_t>(size));
      return member;
    }
    // Members start at even offsets, so one of 7 bytes takes up 8.
    common::Status skipped = discard(source, static_cast<uint64_t>(size) + (size % 2));
    if (!skipped.ok()) return skipped.error();
  }
}

// total_ must count every byte taken from the source, because both the padding and the package
// limit are worked out from it.
common::Status cpioReader::skip(uint64_t count) {
  common::Status done = discard(source_, count);
  if (done.ok()) total_ += count;
  return done;
}

// Moves to the next entry in a fixed order: rest of the old data, padding, header, limits, name,
// name padding. Only after it succeeds does read() give the new entry's data.
common::Result<cpioEntry> cpioReader::Next() {
  if (pending_ > 0) {
    common::Status drained = skip(pending_);
    if (!drained.ok()) return drained.error();
    pending_ = 0;
  }
  // Entries start at multiples of 4. When total_ leaves a remainder of 1, three bytes are skipped;
  // when it leaves none, the outer modulo gives 0.
  common::Status aligned = skip((4 - total_ % 4) % 4);
  if (!aligned.ok()) {
    // An archive without a trailer may also lack the last entry's padding: still a clean end.
    return aligned.error().is(errUnexpectedEOF()) ? errEOF() : aligned.error();
  }

  char header[110];
  common::Status read = readFull(source_, header, sizeof header);
  if (!read.ok()) return read.error();  // a clean end before a header is the end of the archive
  total_ += sizeof header;
  std::string_view magic(header, 6);
  if (magic != "070701" && magic != "070702") {
    return common::Error("componentpackages: unrecognised cpio magic " +
                         common::text::quote(magic));
  }
  // After the 6-byte magic come fields of 8 hex digits. The file size is the seventh, at 6 + 6 * 8
  // = 54, and the name size the twelfth, at 6 + 11 * 8 = 94.
  auto fileSize = parseHex8(std::string_view(header + 54, 8));
  if (!fileSize.ok()) return fileSize.error().wrap("componentpackages: cpio filesize");
  // Skipping an entry still inflates it, so a declared size is checked before any of it is read.
  if (*fileSize > limits_.maxEntryBytes) {
    return errTooLarge().withCause(
        common::Error("cpio entry of " + std::to_string(*fileSize) + " bytes is over the " +
                      std::to_string(limits_.maxEntryBytes) + "-byte entry limit"));
  }
  if (total_ + *fileSize > limits_.maxPackageBytes) {
    return errTooLarge().withCause(common::Error(
        "payload over the " + std::to_string(limits_.maxPackageBytes) + "-byte package limit"));
  }
  auto nameSize = parseHex8(std::string_view(header + 94, 8));
  if (!nameSize.ok()) return nameSize.error().wrap("componentpackages: cpio namesize");
  if (*nameSize > kMaxCpioNameSize) {
    return errTooLarge().withCause(
        common::Error("cpio name of " + std::to_string(*nameSize) + " bytes"));
  }
  std::string name(static_cast<size_t>(*nameSize), '\0');
  common::Status gotName = readFull(source_, name.data(), name.size());
  // The header promised a name, so an end here is a truncation and must not pass for the end of
  // the archive.
  if (!gotName.ok()) return gotName.error().is(errEOF()) ? errUnexpectedEOF() : gotName.error();
  total_ += name.size();
  // The stored size includes the closing zero byte, which is cut off so that names compare
  // cleanly.
  if (size_t zero = name.find('\0'); zero != std::string::npos) name.resize(zero);
  // Header and name are padded together: a name size of 11 gives 121 bytes, so 3 more are skipped.
  common::Status padded = skip((4 - (110 + *nameSize) % 4) % 4);
  if (!padded.ok()) return padded.error();
  if (name == "TRAILER!!!") return errEOF();
  pending_ = *fileSize;
  return cpioEntry{std::move(name), static_cast<int64_t>(*fileSize)};
}

// Never reads beyond the current entry: 0 means the entry is used up, while a source that ends
// earlier is an error.
common::Result<size_t> cpioReader::read(char* buffer, size_t size) {
  if (pending_ == 0) return size_t{0};
  auto n = source_.read(buffer, static_cast<size_t>(std::min<uint64_t>(size, pending_)));
  if (!n.ok()) return n.error();
  if (*n == 0) return errUnexpectedEOF();
  pending_ -= *n;
  total_ += *n;
  return n;
}

// The directory may appear anywhere in the name and the ending is compared as plain text, so
// "usr/share/ostrel/x/my-component.xml" matches as well.
bool isOstrelComponentXML(std::string_view entryName) {
  if (entryName.rfind("./", 0) == 0) entryName.remove_prefix(2);
  return entryName.find("usr/share/ostrel") != std::string_view::npos &&
         entryName.ends_with("component.xml");
}

ComponentMetadata extractComponentMetadataFromXML(std::string_view xml) {
  pugi::xml_document document;
  // A malformed document keeps what was parsed before the fault, which is what one pass over
  // the tokens would have seen.
  document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  // Has to come before the walk, which recurses with the nesting.
  if (!xmlutil::CheckDepth(document).ok()) return {};
  XMLWalk walk;
  walk.visit(document);
  return walk.found;
}

// Makes two passes, so an English value wins wherever it stands. If the English one is empty, the
// first non-empty value is used. "EN" counts as English, "en-US" does not.
std::string pickLangValue(const std::vector<LangValue>& items) {
  for (const LangValue& item : items) {
    if (common::text::equalsIgnoreCase(item.Lang, "en") && !item.Value.empty()) return item.Value;
  }
  for (const LangValue& item : items) {
    if (!item.Value.empty()) return item.Value;
  }
  return {};
}

namespace {

struct SidecarFile {
  std::string Version;
};
struct SidecarPackage {
  std::vector<LangValue> Name;
  std::vector<LangValue> Category;
  std::vector<SidecarFile> Files;
};
// The nesting and field names of these structs mirror the keys of the sidecar JSON.
struct metadataSidecarJSON {
  SidecarPackage Package;
};

}  // namespace

OSTREL_JSON_FIELDS(LangValue, field("Lang", &LangValue::Lang), field("Value", &LangValue::Value))

namespace {
OSTREL_JSON_FIELDS(SidecarFile, field("Version", &SidecarFile::Version))
OSTREL_JSON_FIELDS(SidecarPackage, field("Name", &SidecarPackage::Name),
                   field("Category", &SidecarPackage::Category),
                   field("Files", &SidecarPackage::Files))
OSTREL_JSON_FIELDS(metadataSidecarJSON, field("Package", &metadataSidecarJSON::Package))
}  // namespace

// The version is taken from the first file listed. A missing, oversized or malformed sidecar gives
// empty metadata.
ComponentMetadata metadataFromSidecarJSON(const std::filesystem::path& path) {
  auto file = openFileStream(path);
  if (!file.ok()) return {};
  auto text = readEntry(**file, kMaxSidecarBytes);
  if (!text.ok()) return {};
  auto sidecar = common::json::decode<metadataSidecarJSON>(*text);
  if (!sidecar.ok()) return {};
  ComponentMetadata out;
  out.name = pickLangValue(sidecar->Package.Name);
  if (!sidecar->Package.Files.empty()) out.version = sidecar->Package.Files.front().Version;
  out.category = std::string(common::text::trimSpace(pickLangValue(sidecar->Package.Category)));
  return out;
}

// Tries every entry with an .xml extension, whatever its name or folder, until one yields
// metadata.
ComponentMetadata metadataFromEmbeddedArchiveXML(const std::filesystem::path& path) {
  auto zip = ZipReader::open(path);
  if (!zip.ok()) return {};
  return firstComponentXML([&](std::string& xml) -> common::Result<bool> {
    ZipReader::Entry entry;
    for (;;) {
      auto more = (*zip)->next(entry);
      if (!more.ok() || !*more) return more;
      std::string base = zipBaseName(entry.name);
      size_t dot = entry.name.rfind('.');
      size_t slash = entry.name.rfind('/');
      // A dot ahead of the last slash belongs to a folder, so "v1.2/readme" has no extension.
      if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) continue;
      if (!common::text::equalsIgnoreCase(std::string_view(entry.name).substr(dot), ".xml"))
        continue;
      auto data = (*zip)->readAll(kMaxComponentXMLBytes);
      if (!data.ok()) continue;  // an entry that cannot be opened is skipped
      xml = std::move(*data);
      return true;
    }
  });
}

namespace {

// A function template cannot be passed as an argument by itself, so these lambdas wrap the walkers
// for the shared helpers.
auto rpmWalk = [](const auto& path, const ReaderLimits& limits, auto&& visit) {
  return walkRPM(path, limits, visit);
};
auto debWalk = [](const auto& path, const ReaderLimits& limits, auto&& visit) {
  return walkDeb(path, limits, visit);
};

}  // namespace

ComponentMetadata metadataFromRPMComponentXML(const std::filesystem::path& path,
                                              const ReaderLimits& limits) {
  return metadataFromPayload(path, limits, rpmWalk);
}

ComponentMetadata metadataFromDebComponentXML(const std::filesystem::path& path,
                                              const ReaderLimits& limits) {
  return metadataFromPayload(path, limits, debWalk);
}

common::Result<ComponentXMLAndFiles> RPMComponentXMLAndFiles(const std::filesystem::path& path,
                                                             const ReaderLimits& limits) {
  return xmlAndFiles(path, limits, rpmWalk, true);
}

common::Result<ComponentXMLAndFiles> DebComponentXMLAndFiles(const std::filesystem::path& path,
                                                             const ReaderLimits& limits) {
  return xmlAndFiles(path, limits, debWalk, false);
}

// Chooses the reader by package type; an unknown type gives empty metadata.
ComponentMetadata ExtractComponentMetadata(const Component& component, const ReaderLimits& limits) {
  const std::string& type = component.PackageType;
  if (type == "rpm") return metadataFromRPMComponentXML(component.Primary.Path, limits);
  if (type == "deb") return metadataFromDebComponentXML(component.Primary.Path, limits);
  if (type == "zip" || type == "exe") return metadataFromEmbeddedArchiveXML(component.Primary.Path);
  if (type == "fwpkg") {
    if (!component.Metadata) return metadataFromEmbeddedArchiveXML(component.Primary.Path);
    // The sidecar takes precedence and the archive fills the gaps field by field: a sidecar with a
    // name but no version keeps its name and takes the archive's version.
    ComponentMetadata found = metadataFromSidecarJSON(component.Metadata->Path);
    ComponentMetadata archive = metadataFromEmbeddedArchiveXML(component.Primary.Path);
    if (found.name.empty()) found.name = archive.name;
    if (found.version.empty()) found.version = archive.version;
    if (found.category.empty()) found.category = archive.category;
    return found;
  }
  return {};
}

}  // namespace pendrall::componentpackages

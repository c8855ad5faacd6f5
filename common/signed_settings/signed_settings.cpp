/*
 * Loads one entry from a tar archive after checking the archive's detached OpenPGP signature.
 * Archive, signature and key are read into memory first; rnp then verifies those bytes and
 * libarchive extracts from the same buffer, so a later change on disk has no effect. Nothing is
 * parsed as tar until the signature has verified. Failures come back as errors prefixed with the
 * step that failed, and handles from both libraries are held by owning pointers, so early returns
 * release them.
 */
#include "common/signed_settings.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/files.hpp"
#include "common/platform_paths.hpp"

namespace common::signed_settings {
namespace {

Error rnpError(rnp_result_t code) { return Error(rnp_result_to_string(code)); }

// The deleters let unique_ptr release rnp's raw handles on every return path.
struct FfiDeleter {
  void operator()(rnp_ffi_st* ffi) const { rnp_ffi_destroy(ffi); }
};
struct InputDeleter {
  void operator()(rnp_input_st* input) const { rnp_input_destroy(input); }
};
struct VerifyDeleter {
  void operator()(rnp_op_verify_st* op) const { rnp_op_verify_destroy(op); }
};
using Ffi = std::unique_ptr<rnp_ffi_st, FfiDeleter>;
using Input = std::unique_ptr<rnp_input_st, InputDeleter>;
using Verify = std::unique_ptr<rnp_op_verify_st, VerifyDeleter>;

// The last argument tells rnp not to copy, so the bytes must outlive the returned input.
Result<Input> memoryInput(std::string_view bytes) {
  rnp_input_t raw = nullptr;
  rnp_result_t code = rnp_input_from_memory(&raw, reinterpret_cast<const uint8_t*>(bytes.data()),
                                            bytes.size(), false);
  if (code != RNP_SUCCESS) return rnpError(code);
  return Input(raw);
}

struct ArchiveDeleter {
  void operator()(struct archive* handle) const { archive_read_free(handle); }
};

}  // namespace

std::filesystem::path defaultPublicKeyFile() {
  const char* configured = std::getenv("OSTREL_SYSTEM_KEY_FILE");
  // A variable that is set but empty counts as unset.
  if (configured != nullptr && *configured != '\0') return configured;
  return installRoot() / "config" / "system-signing-key.asc";
}

// Key problems and signature problems carry different prefixes, so a caller can tell a bad key
// file from a bad signature.
Status verifyDetachedSignature(std::string_view publicKeyRing, std::string_view data,
                               std::string_view signature) {
  rnp_ffi_t rawFfi = nullptr;
  // The new context starts with empty key rings; the keys loaded below are the only ones that can
  // verify.
  if (rnp_result_t code = rnp_ffi_create(&rawFfi, "GPG", "GPG"); code != RNP_SUCCESS) {
    return Error::wrap("parsing embedded public key", rnpError(code));
  }
  Ffi ffi(rawFfi);
  {
    auto keyInput = memoryInput(publicKeyRing);
    if (!keyInput) return Error::wrap("parsing embedded public key", keyInput.error());
    // The flag limits loading to public keys.
    if (rnp_result_t code =
            rnp_load_keys(ffi.get(), "GPG", keyInput->get(), RNP_LOAD_SAVE_PUBLIC_KEYS);
        code != RNP_SUCCESS) {
      return Error::wrap("parsing embedded public key", rnpError(code));
    }
    size_t count = 0;
    // Loading can succeed without yielding a key, and that is reported here as a key error and not
    // later as a failed signature.
    if (rnp_get_public_key_count(ffi.get(), &count) != RNP_SUCCESS || count == 0) {
      return Error::wrap("parsing embedded public key", Error("no public key in key ring"));
    }
  }
  // An OpenPGP packet starts with a tag byte whose top bit is set; armour starts with text.
  if (signature.empty() || (static_cast<unsigned char>(signature.front()) & 0x80) == 0) {
    return Error::wrap("signature verification failed", Error("not a binary OpenPGP signature"));
  }
  auto dataInput = memoryInput(data);
  auto signatureInput = memoryInput(signature);
  if (!dataInput) return Error::wrap("signature verification failed", dataInput.error());
  if (!signatureInput) return Error::wrap("signature verification failed", signatureInput.error());
  rnp_op_verify_t rawOp = nullptr;
  if (rnp_result_t code =
          rnp_op_verify_detached_create(&rawOp, ffi.get(), dataInput->get(), signatureInput->get());
      code != RNP_SUCCESS) {
    return Error::wrap("signature verification failed", rnpError(code));
  }
  // Declared after the context and both inputs, so it is destroyed before the things it refers to.
  Verify op(rawOp);
  // Creating the operation only ties the inputs together; the signature is checked here.
  if (rnp_result_t code = rnp_op_verify_execute(op.get()); code != RNP_SUCCESS) {
    return Error::wrap("signature verification failed", rnpError(code));
  }
  return okStatus();
}

// Walks the entries in order and returns the first whose name matches, so a later duplicate is
// never reached. An empty entry gives an empty string.
Result<std::string> extractFileFromTar(std::string_view archiveBytes, std::string_view name) {
  std::unique_ptr<struct archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) return Error("reading tar entry: out of memory");
  // Only the tar format is enabled and no decompression filter, so a compressed archive is
  // refused.
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), archiveBytes.data(), archiveBytes.size()) !=
      ARCHIVE_OK) {
    return Error::wrap("reading tar entry",
                       Error(archive_error_string(reader.get()) ? archive_error_string(reader.get())
                                                                : "unreadable archive"));
  }
  for (;;) {
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return Error(fmt::format("file {} not found in tar archive", name));
    // A warning still leaves a usable header, so only worse results end the search.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      const char* detail = archive_error_string(reader.get());
      return Error::wrap("reading tar entry", Error(detail != nullptr ? detail : "damaged header"));
    }
    const char* entryName = archive_entry_pathname(entry);
    // Unread data of a skipped entry is passed over by the next header call.
    if (entryName == nullptr || std::string_view(entryName) != name) continue;
    la_int64_t size = archive_entry_size(entry);
    // The size is the archive's own claim, so it is checked before memory is reserved for it:
    // 10485760 bytes pass, 10485761 do not.
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxEntryBytes) {
      return Error(
          fmt::format("file {} in tar exceeds maximum size ({} bytes)", name, kMaxEntryBytes));
    }
    std::string out(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < out.size()) {
      // A read may return fewer bytes than asked for, so each one continues where the last
      // stopped.
      la_ssize_t got = archive_read_data(reader.get(), out.data() + done, out.size() - done);
      if (got < 0) {
        const char* detail = archive_error_string(reader.get());
        return Error::wrap(fmt::format("reading {} from tar", name),
                           Error(detail != nullptr ? detail : "read failed"));
      }
      // Zero bytes before the claimed size is reached means a truncated entry; without this check
      // the loop would never end.
      if (got == 0)
        return Error::wrap(fmt::format("reading {} from tar", name),
                           Error("unexpected end of archive"));
      done += static_cast<size_t>(got);
    }
    return out;
  }
}

Result<std::string> verifySignedArchive(const std::filesystem::path& archivePath,
                                        const std::filesystem::path& signaturePath,
                                        const std::filesystem::path& publicKeyFile,
                                        std::string_view entryName) {
  struct stat info {};
  // Checking the size first keeps an oversized file from being read into memory at all.
  if (::stat(archivePath.c_str(), &info) != 0) {
    return Error::wrap("stat system tar",
                       Error(fmt::format("{}: {}", archivePath.string(), std::strerror(errno))));
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxArchiveBytes) {
    return Error(fmt::format("system tar exceeds maximum size ({} bytes)", kMaxArchiveBytes));
  }
  auto archive = readWholeFile(archivePath);
  if (!archive) return Error::wrap("reading system tar", archive.error());
  // The file may have grown between the stat and the read.
  if (archive->size() > kMaxArchiveBytes) {
    return Error(fmt::format("system tar exceeds maximum size ({} bytes)", kMaxArchiveBytes));
  }
  auto signature = readWholeFile(signaturePath);
  if (!signature) return Error::wrap("reading signature file", signature.error());
  auto key = readWholeFile(publicKeyFile);
  // An unreadable key file gets the same prefix as a key that does not parse.
  if (!key) return Error::wrap("parsing embedded public key", key.error());
  // The error already names its step, so it is returned without another prefix. Extraction must
  // stay below this check.
  if (Status verified = verifyDetachedSignature(*key, *archive, *signature); !verified)
    return verified.error();
  auto entry = extractFileFromTar(*archive, entryName);
  if (!entry) return Error::wrap(fmt::format("extracting {} from tar", entryName), entry.error());
  return entry;
}

}  // namespace common::signed_settings

// The file set of one upload, checked by name and size alone before anything is stored or opened:
// primaries, their metadata sidecars and their detached .compsig signature parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace pendrall::componentpackages {

// One uploaded or selected file.
struct StagedFile {
  std::string Name;  // as the client gave it; only its base name counts
  std::string Path;  // where the bytes lie on local disk
  int64_t Size = 0;

  bool operator==(const StagedFile&) const = default;
};

// One validated package with its companions.
struct Component {
  std::string BaseName;     // the primary's stem
  std::string PackageType;  // fwpkg, rpm, deb, zip or exe
  StagedFile Primary;
  std::optional<StagedFile> Metadata;
  std::vector<StagedFile> Signatures;  // by part number ascending
  int64_t SizeBytes = 0;
};

// Issue codes.
inline constexpr std::string_view kDuplicateComponent = "DUPLICATE_COMPONENT";
inline constexpr std::string_view kEmptyFile = "EMPTY_FILE";
inline constexpr std::string_view kUnsupportedFileType = "UNSUPPORTED_FILE_TYPE";
inline constexpr std::string_view kSignatureNamingInvalid = "SIGNATURE_NAMING_INVALID";
inline constexpr std::string_view kNoPrimaryFile = "NO_PRIMARY_FILE";
inline constexpr std::string_view kOrphanFile = "ORPHAN_FILE";
inline constexpr std::string_view kSignatureRequired = "SIGNATURE_REQUIRED";
inline constexpr std::string_view kSignatureCountMismatch = "SIGNATURE_COUNT_MISMATCH";
inline constexpr std::string_view kUnexpectedSignature = "UNEXPECTED_SIGNATURE";

// One finding about the file set.
struct Issue {
  std::string Code;
  std::string File;  // base name of the file concerned
  std::string Message;
  int64_t Expected = 0;
  int64_t Received = 0;

  bool operator==(const Issue&) const = default;
};
OSTREL_JSON_FIELDS(Issue, field("code", &Issue::Code), field("file", &Issue::File, omitEmpty),
                   field("message", &Issue::Message),
                   field("expected", &Issue::Expected, omitEmpty),
                   field("received", &Issue::Received, omitEmpty))

// Exactly one of the two lists is non-empty.
struct ValidationResult {
  std::vector<Component> components;  // by stem, byte-wise ascending
  std::vector<Issue> issues;          // in the order the checks raised them
};

// One signature part covers this many bytes of its package.
inline constexpr int64_t kSignaturePartBytes = int64_t{1} << 25;

// The last element of a name, after the last "/" or "\".
std::string_view baseName(std::string_view name);
// The base name's suffix from its last dot (the dot included); empty without a dot.
std::string_view extension(std::string_view name);
// The base name without its extension, case kept.
std::string_view stem(std::string_view name);

// Signature parts a package of `size` bytes needs: one per started 32 MiB, at least one.
int64_t expectedSignatureParts(int64_t size);

struct SignatureName {
  std::string packageName;
  int64_t part = 0;
};
// Reads a signature's stem as "<package>_part<N>" (N > 0), or as part 1 of the package of the same
// stem when it has no "_part".
common::Result<SignatureName> parseSignatureName(std::string_view signatureStem);

// Checks the names of exactly `expected` signatures of the package with stem `packageStem`.
common::Status checkSignatureNaming(std::string_view packageStem, int64_t expected,
                                    const std::vector<StagedFile>& signatures);

// A copy ordered by part number (0 for a name that doesn't parse).
std::vector<StagedFile> sortSignatures(const std::vector<StagedFile>& signatures);

ValidationResult Validate(const std::vector<StagedFile>& files);

}  // namespace pendrall::componentpackages

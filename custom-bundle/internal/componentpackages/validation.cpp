/*
 * Sorts a set of files into packages, metadata sidecars and signature parts by extension, then
 * matches them by stem. Validate makes three passes: it groups the files, builds one component per
 * package while checking its signatures, and finally reports sidecars and signatures that no
 * package took. Problems are collected rather than ending the run at the first one, except that a
 * set without a usable package stops after the grouping. The name helpers underneath work on base
 * names, so folders in a client's name have no influence. No file is opened here; sizes are taken
 * as given.
 */
#include "internal/componentpackages/validation.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "common/text.hpp"

namespace pendrall::componentpackages {

namespace {

struct PackageRule {
  bool requiresSignature = false;
  std::string_view metadataExt;
  bool metadataRequired = false;
};

// Primary packages by lower extension; read-only once built.
const std::map<std::string, PackageRule, std::less<>>& packageRules() {
  static const std::map<std::string, PackageRule, std::less<>> rules{
      {".fwpkg", {false, ".json", false}}, {".rpm", {true, "", false}}, {".deb", {true, "", false}},
      {".zip", {true, "", false}},         {".exe", {true, "", false}},
  };
  return rules;
}

constexpr std::string_view kSignatureExt = ".compsig";
constexpr std::string_view kPartMarker = "_part";
constexpr int64_t kBytesPerMB = 1048576;

bool isSidecarExt(std::string_view lowerExt) { return lowerExt == ".json" || lowerExt == ".xml"; }

std::string lowerExtension(std::string_view name) {
  return common::text::asciiLower(extension(name));
}

Issue issue(std::string_view code, std::string_view file, std::string message, int64_t expected = 0,
            int64_t received = 0) {
  return Issue{std::string(code), std::string(file), std::move(message), expected, received};
}

}  // namespace

std::string_view baseName(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

std::string_view extension(std::string_view name) {
  std::string_view base = baseName(name);
  // The dot is searched in the base name only, so "v1.2/tool" has no extension. For
  // "v1.2/tool-3.4.rpm" the extension is ".rpm" and the stem "tool-3.4".
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

std::string_view stem(std::string_view name) {
  std::string_view base = baseName(name);
  return base.substr(0, base.size() - extension(base).size());
}

int64_t expectedSignatureParts(int64_t size) {
  if (size <= 0) return 1;
  // Rounds up without adding to size first, which could overflow near the top of the range.
  // 33554432 bytes need 1 part, 33554433 need 2, and 104857600 need 3 + 1 = 4.
  return (size - 1) / kSignaturePartBytes + 1;
}

common::Result<SignatureName> parseSignatureName(std::string_view signatureStem) {
  // The last marker counts, so "my_parts_part3" is part 3 of "my_parts". Once a marker is present
  // a positive number must follow it: "tool_part0" and "my_parts" are errors, not part 1 of a
  // package with that name.
  size_t marker = signatureStem.rfind(kPartMarker);
  if (marker == std::string_view::npos) return SignatureName{std::string(signatureStem), 1};
  auto part = common::text::parseInt64(signatureStem.substr(marker + kPartMarker.size()),
                                       {.allowPlus = true});
  if (part && *part > 0) {
    return SignatureName{std::string(signatureStem.substr(0, marker)), *part};
  }
  return common::Error(
      "signature " + common::text::quote(std::string(signatureStem) + std::string(kSignatureExt)) +
      " does not follow the <package>_partN.compsig convention");
}

common::Status checkSignatureNaming(std::string_view packageStem, int64_t expected,
                                    const std::vector<StagedFile>& signatures) {
  const std::string stemText(packageStem);
  // A package needing one signature takes the plain name only: for "tool" that is "tool.compsig",
  // and "tool_part1.compsig" is refused. The comparison is exact, including case.
  if (expected == 1) {
    const std::string wanted = stemText + std::string(kSignatureExt);
    if (signatures.size() != 1 || baseName(signatures.front().Name) != wanted) {
      return common::Error("expected signature file " + common::text::quote(wanted));
    }
    return common::okStatus();
  }
  std::set<int64_t> parts;
  for (const StagedFile& signature : signatures) {
    std::string_view signatureStem = stem(signature.Name);
    auto parsed = parseSignatureName(signatureStem);
    if (!parsed) return std::move(parsed).error();
    // The marker is looked for separately because "tool.compsig" parses as part 1 of "tool" and
    // would otherwise pass as the first of several parts.
    if (parsed->packageName != packageStem ||
        signatureStem.find(kPartMarker) == std::string_view::npos) {
      return common::Error("signature " + common::text::quote(baseName(signature.Name)) +
                           " does not follow the " + stemText + "_partN.compsig convention");
    }
    parts.insert(parsed->part);
  }
  // The set drops repeated numbers, so a repeat shows up as a gap. Validate calls this only when
  // the count already equals expected: with 3 files numbered 1, 2 and 2, part 3 is reported
  // missing.
  for (int64_t part = 1; part <= expected; ++part) {
    if (!parts.contains(part)) {
      return common::Error("missing signature part " + stemText + "_part" + std::to_string(part) +
                           ".compsig");
    }
  }
  return common::okStatus();
}

std::vector<StagedFile> sortSignatures(const std::vector<StagedFile>& signatures) {
  auto partOf = [](const StagedFile& file) -> int64_t {
    auto parsed = parseSignatureName(stem(file.Name));
    return parsed ? parsed->part : 0;
  };
  std::vector<StagedFile> sorted = signatures;
  // The sort is stable, so files with the same part number stay in the order they were given.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const StagedFile& a, const StagedFile& b) { return partOf(a) < partOf(b); });
  return sorted;
}

ValidationResult Validate(const std::vector<StagedFile>& files) {
  ValidationResult result;
  std::vector<Issue>& issues = result.issues;
  // std::map orders the stems byte-wise, as the components must be.
  std::map<std::string, StagedFile> primaries;
  std::map<std::string, StagedFile> sidecars;
  std::map<std::string, std::vector<StagedFile>> signaturesByPackage;
  // Base names of the files that found a place in a component; the last pass reports sidecars and
  // signatures absent from it.
  std::set<std::string, std::less<>> claimed;

  for (const StagedFile& file : files) {
    const std::string ext = lowerExtension(file.Name);
    const std::string_view base = baseName(file.Name);
    const std::string fileStem(stem(file.Name));
    if (packageRules().contains(ext)) {
      // Packages are told apart by stem alone, so "tool.rpm" and "tool.deb" collide while
      // "Tool.rpm" and "tool.rpm" don't. The first non-empty file keeps the stem; an empty one is
      // reported and doesn't occupy it.
      if (primaries.contains(fileStem)) {
        issues.push_back(issue(kDuplicateComponent, base,
                               "more than one package named " + common::text::quote(fileStem) +
                                   " was selected"));
      } else if (file.Size > 0) {
        primaries.emplace(fileStem, file);
        claimed.emplace(base);
      } else {
        issues.push_back(issue(kEmptyFile, base, "package file is empty"));
      }
    } else if (isSidecarExt(ext)) {
      // The last sidecar for a stem wins. Given "tool.json" and then "tool.xml", the second
      // becomes the metadata and the first, never claimed, is reported as an orphan at the end.
      sidecars.insert_or_assign(fileStem, file);
    } else if (ext == kSignatureExt) {
      auto parsed = parseSignatureName(fileStem);
      if (!parsed) {
        issues.push_back(issue(kSignatureNamingInvalid, base, parsed.error().text()));
      } else {
        signaturesByPackage[parsed->packageName].push_back(file);
      }
    } else {
      issues.push_back(issue(kUnsupportedFileType, base,
                             ext + " files are not a supported component package or sidecar"));
    }
  }

  // Issues from the grouping pass stay in the list ahead of this one. Without a package every
  // sidecar and signature would be an orphan, so the remaining passes are skipped.
  if (primaries.empty()) {
    issues.push_back(issue(kNoPrimaryFile, "", "the selection contains no component package"));
    return result;
  }

  std::vector<Component> components;
  for (const auto& [packageStem, primary] : primaries) {
    const std::string ext = lowerExtension(primary.Name);
    // The lookup can't fail: a file enters primaries only after its extension was found in the
    // same table.
    const PackageRule& rule = packageRules().find(ext)->second;
    const std::string_view primaryBase = baseName(primary.Name);
    Component component;
    component.BaseName = packageStem;
    component.PackageType = ext.substr(1);
    component.Primary = primary;
    component.SizeBytes = primary.Size;

    if (auto sidecar = sidecars.find(packageStem); sidecar != sidecars.end()) {
      component.Metadata = sidecar->second;
      claimed.emplace(baseName(sidecar->second.Name));
    } else if (rule.metadataRequired) {
      issues.push_back(issue(kOrphanFile, primaryBase,
                             "missing required " + std::string(rule.metadataExt) +
                                 " metadata file for " + common::text::quote(packageStem)));
    }

    std::vector<StagedFile> signatures;
    if (auto found = signaturesByPackage.find(packageStem); found != signaturesByPackage.end()) {
      signatures = found->second;
    }
    // Claimed before the count and names are checked, so signatures that are wrong for their
    // package are reported against the package and not a second time as orphans.
    for (const StagedFile& signature : signatures) claimed.emplace(baseName(signature.Name));
    component.Signatures = sortSignatures(signatures);
    const auto received = static_cast<int64_t>(component.Signatures.size());
    const int64_t expected = expectedSignatureParts(primary.Size);
    if (rule.requiresSignature) {
      if (received == 0) {
        // The tests run from coarse to fine and at most one of them raises an issue per package. A
        // package of 33554433 bytes expects 2 parts: none gives SIGNATURE_REQUIRED, one gives
        // SIGNATURE_COUNT_MISMATCH, and two go on to the naming check.
        issues.push_back(issue(
            kSignatureRequired, primaryBase,
            "no .compsig file was selected for " + common::text::quote(packageStem), expected));
      } else if (received != expected) {
        issues.push_back(issue(kSignatureCountMismatch, primaryBase,
                               "expected " + std::to_string(expected) + " .compsig file(s) for a " +
                                   std::to_string(primary.Size / kBytesPerMB) + " MB package but " +
                                   std::to_string(received) + " were selected",
                               expected, received));
      } else if (auto named = checkSignatureNaming(packageStem, expected, component.Signatures);
                 !named) {
        issues.push_back(issue(kSignatureNamingInvalid, primaryBase, named.error().text()));
      }
    } else if (received > 0) {
      issues.push_back(issue(kUnexpectedSignature, primaryBase,
                             "." + component.PackageType +
                                 " packages are signed internally and must not include .compsig "
                                 "files",
                             0, received));
    }
    components.push_back(std::move(component));
  }

  // A signature whose name didn't parse was never claimed, so it is listed here in addition to its
  // naming issue.
  for (const StagedFile& file : files) {
    const std::string ext = lowerExtension(file.Name);
    if ((ext == kSignatureExt || isSidecarExt(ext)) && !claimed.contains(baseName(file.Name))) {
      issues.push_back(
          issue(kOrphanFile, baseName(file.Name), "file does not belong to any selected package"));
    }
  }

  // One issue anywhere withholds all components, including those that passed, so a caller can't
  // store part of a faulty selection.
  if (issues.empty()) result.components = std::move(components);
  return result;
}

}  // namespace pendrall::componentpackages

// Packing of the finished staging tree into the bundle's image files (ISO or ZIP), and the clean-up
// of the staging root afterwards.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/child_process.hpp"
#include "common/error.hpp"
#include "internal/tresk/tresk.hpp"

namespace pendrall::createcustom {

// A further image packed from the same staging tree after the primary one.
struct AdditionalArtifact {
  std::string OutputFilename;
  std::string ArtifactPath;  // empty: OutputLocation joined with OutputFilename
};

// The xorriso that writes ISO images here. The copy a base bundle carries is a Windows program that
// cannot run on this host; the host's own xorriso reads the same mkisofs-compatible command line
// and stands in for it.
inline constexpr const char* kHostXorriso = "/usr/bin/xorriso";

// Runs the image tool with its mkisofs-style arguments; an error means it could not be started.
using ImageToolRunner = std::function<common::Result<common::process::Outcome>(
    const std::string& program, const std::vector<std::string>& args)>;

// What packing reads of a build. `OutputFilename` and `ArtifactPath` name the artifact being
// packed.
struct PackingInputs {
  std::string TRESKLocation;
  std::string OutputLocation;  // the staging root
  std::string OutputFilename;
  std::string ArtifactPath;
  bool Bootable = true;
  std::string Name;
  std::vector<AdditionalArtifact> AdditionalArtifacts;
  bool KeepStaging = false;
  // The detected base bundle: its layout and whether it is packed without boot arguments.
  tresk::Layout Layout = tresk::kStandardLayout;
  bool NonBootable = false;
  std::string NonBootableISOName;
  // The image tool; empty means the host's xorriso (kHostXorriso).
  ImageToolRunner runImageTool;
};

// Packs the primary artifact, then each additional one, then clears the staging root unless
// KeepStaging is set. A packing failure clears it anyway and is returned.
common::Status packageArtifacts(const PackingInputs& inputs);

// Packs one artifact; its extension (any case) picks ISO or ZIP, anything else gives exit code 25.
common::Status packageArtifact(const PackingInputs& inputs, const std::string& outputFilename,
                               const std::string& artifactPath);
common::Status createZIP(const PackingInputs& inputs);
common::Status createISO(const PackingInputs& inputs);

struct ISOCommand {
  std::string program;
  std::vector<std::string> args;
};
common::Result<ISOCommand> buildISOCommand(const PackingInputs& inputs);
// The tool copy that the base bundle carries; exit code 24 when it has none.
common::Result<std::string> findWindowsXorriso(const PackingInputs& inputs);

struct ISOBootArgs {
  std::string label;
  std::vector<std::string> bootArgs;
};
ISOBootArgs resolveISOBootArgs(const PackingInputs& inputs);

std::string artifactPath(const PackingInputs& inputs);

// Removes every entry of the staging root but the one named OutputFilename; exit code 23.
common::Status cleanupStagingDir(const PackingInputs& inputs);

// Upper-cased, A-Z and 0-9 kept, other characters as "_", "_" trimmed, at most 32 bytes.
std::string sanitizeISOLabel(std::string_view text);
// A drive path "D:\..." as "/cygdrive/d/..." and a share path "\\host\..." as "//host/...";
// any other path unchanged.
std::string toCygdrive(std::string_view path);
// At most kMaxISOLabelBytes bytes, cut before a character that would not fit whole.
inline constexpr size_t kMaxISOLabelBytes = 32;
std::string cutISOLabel(std::string_view label);

}  // namespace pendrall::createcustom

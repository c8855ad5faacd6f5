// Command line of tresk-metagen and the checks of its inputs before any catalogue is read.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "logger.hpp"

namespace quillmore {

struct Options {
  std::string bpxml, metaxml, mdxml, packages, out, metadatajson, prereqmetaxml;
  std::string gen = "Kyr12";
};

enum class ParseOutcome { kRun, kUsage, kBadCommandLine };

struct ParsedCommandLine {
  ParseOutcome outcome = ParseOutcome::kRun;
  Options options;
  std::string error;  // the parser's own line for kBadCommandLine
};

// Options take one or two dashes, "-name value" or "-name=value"; parsing stops at the first
// argument that is not an option or after "--"; the last occurrence wins.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);
void printUsage(std::ostream& err);

common::Status validateTRESKGeneration(const std::string& label);
common::Status fileMustExist(const std::string& path);
common::Status folderMustExist(const std::string& path);
common::Status validateOutputPath(const Options& options);
common::Status validateInputs(const Options& options);

// Lexically cleaned absolute form of `path` against the working directory.
common::Result<std::string> absolutePath(const std::string& path);

common::Status ensureDirectoryWritable(const std::string& folder);
// The output file to write: the -out path when its folder is writable, else the working folder.
common::Result<std::string> resolveWritableOutputPath(const std::string& out, Logger& log,
                                                      std::ostream& err);

}  // namespace quillmore

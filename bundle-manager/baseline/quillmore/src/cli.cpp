/*
 * Turns the argument list into an Options value, checks the paths it names, and settles where the
 * output can be written. parseCommandLine looks at syntax alone and touches no file;
 * validateInputs does the file checks and ends with validateOutputPath. resolveWritableOutputPath
 * has side effects, since it goes through ensureDirectoryWritable, which creates folders and a
 * short-lived probe file. The functions share no state: they work from their arguments, the file
 * system and the working directory, and the checks report failure through common::Error.
 */
#include "cli.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "common/text.hpp"
#include "text_util.hpp"

namespace quillmore {

namespace {

// printUsage writes one element per output line, so entries carry no newline. The default shown
// for -gen repeats the initial value of Options::gen and has to change together with it.
constexpr const char* kUsage[] = {
    "tresk_metadata_generator — generates a structured JSON file from XML bundle and metadata inputs.",
    "",
    "USAGE:",
    "  tresk_metadata_generator -bpxml <file> -metaxml <file> -mdxml <file> -packages <dir> -out <file> [options]",
    "",
    "REQUIRED FLAGS:",
    "  -bpxml      <file>   Path to the bundle package XML file (e.g. bp-2026-03-16-00.xml)",
    "  -metaxml    <file>   Path to the meta XML file (e.g. meta.xml)",
    "  -mdxml      <file>   Path to the master-dependency XML file (e.g. masterdependency.xml)",
    "  -packages   <dir>    Path to the packages folder containing components files",
    "  -out        <file>   Output path for the generated JSON (must include filename, e.g. output.json)",
    "",
    "OPTIONAL FLAGS:",
    "  -metadatajson <file> Path to an existing metadata.json to merge into the output (default: none)",
    "  -prereqmetaxml <file> Path to prerequisite meta XML used to populate top-level Prerequisites when empty",
    "  -gen        <value>  TRESK generation: Kyr10, Kyr11, Kyr12, Kyr13 (default: Kyr12)",
    "  -version             Print the version and exit",
    "",
    "EXAMPLES:",
    "  # Without existing metadata:",
    "  tresk_metadata_generator -bpxml bp-2026-03-16-00.xml -metaxml meta.xml ",
    "      -mdxml masterdependency.xml -packages packages -out output.json",
    "",
    "  # With existing metadata:",
    "  tresk_metadata_generator -bpxml bp-2026-03-16-00.xml -metaxml meta.xml ",
    "      -mdxml masterdependency.xml -packages packages ",
    "      -metadatajson metadata.json -out output.json",
};

// Maps an option name, dashes already removed, to the field it fills, so the parser needs no
// branch per option. The match is exact and case-sensitive. The pointer refers into the caller's
// Options and is valid only while that object stays in place.
std::string* optionSlot(Options& options, const std::string& name) {
  if (name == "bpxml") return &options.bpxml;
  if (name == "metaxml") return &options.metaxml;
  if (name == "mdxml") return &options.mdxml;
  if (name == "packages") return &options.packages;
  if (name == "out") return &options.out;
  if (name == "metadatajson") return &options.metadatajson;
  if (name == "prereqmetaxml") return &options.prereqmetaxml;
  if (name == "gen") return &options.gen;
  return nullptr;
}

// Lexical clean of an absolute path.
std::string cleanAbsolute(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splits at slashes and keeps a stack of parts: "/a/./b//../c" pushes a and b, drops b at "..",
  // then pushes c, giving "/a/c". A trailing slash yields one more empty part, which is skipped.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      // At the root there is nothing to remove, so "/../x" becomes "/x". This is text work only;
      // symbolic links are not followed.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

common::Result<std::string> workingDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer was too small, so it doubles from 4096 bytes. At exactly 1 MiB the
    // size test still passes, which makes 2 MiB the last size tried.
    if (errno != ERANGE || buffer.size() > (1u << 20))
      return common::Error("getwd: " + systemReason(errno));
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

// "build/out.json" gives "build", "/out.json" gives "/", and a bare "out.json" gives "." so that
// the caller still has a folder to probe.
std::string folderOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Trailing slashes are ignored: "a/b/" gives "b" and "///" gives "/". An empty path gives ".",
// which validateOutputPath refuses as a file name.
std::string lastElement(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  if (end == 1 && path[0] == '/') return "/";
  std::size_t start = path.find_last_of('/', end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  std::string element = path.substr(start, end - start);
  return element.empty() ? "." : element;
}

}  // namespace

void printUsage(std::ostream& err) {
  for (const char* line : kUsage) err << line << '\n';
  err.flush();
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  if (args.empty()) {
    parsed.outcome = ParseOutcome::kUsage;
    return parsed;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or a word without a dash ends parsing without an error; whatever follows is not
    // looked at.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string name = arg.substr(dashes);
    // Catches forms such as "---out" and "-=x", where no usable name follows the dashes.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      parsed.outcome = ParseOutcome::kBadCommandLine;
      parsed.error = "bad flag syntax: " + arg;
      return parsed;
    }
    bool hasValue = false;
    std::string value;
    // The first equals sign splits, so "-out=a=b.json" stores "a=b.json". "-out=" counts as having
    // an empty value and does not consume the next argument.
    if (std::size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
      hasValue = true;
    }
    std::string* slot = optionSlot(parsed.options, name);
    if (slot == nullptr) {
      // Help is recognised only where no option has that name, and it returns at once, so errors
      // in later arguments are not reported.
      if (name == "h" || name == "help") {
        parsed.outcome = ParseOutcome::kUsage;
        return parsed;
      }
      parsed.outcome = ParseOutcome::kBadCommandLine;
      parsed.error = "flag provided but not defined: -" + name;
      return parsed;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        parsed.outcome = ParseOutcome::kBadCommandLine;
        parsed.error = "flag needs an argument: -" + name;
        return parsed;
      }
      // The next argument is taken whatever it looks like: "-out -gen" stores "-gen" as the
      // output. Advancing i keeps the value from being parsed as an option too.
      value = args[++i];
    }
    *slot = value;
  }
  parsed.options.out = trim(parsed.options.out);
  parsed.options.metadatajson = trim(parsed.options.metadatajson);
  return parsed;
}

common::Status validateTRESKGeneration(const std::string& label) {
  if (label.size() < 3 || label.compare(0, 3, "Kyr") != 0) {
    return common::Error("invalid -gen value " + common::text::quote(label) +
                         ": must be in the format KyrNN (e.g. Kyr10, Kyr11, Kyr12, Kyr13)");
  }
  // Read as a signed integer: an optional sign, then decimal digits only.
  auto number = common::text::parseInt64(std::string_view(label).substr(3), {.allowPlus = true});
  bool valid = number.has_value();
  // "Kyr9" and "Kyr-12" parse as numbers but fall below 10, while "Kyr+12" passes. The number is
  // read only once it is known to exist.
  if (!valid || *number < 10) {
    return common::Error("invalid -gen value " + common::text::quote(label) +
                         ": must be Kyr10 or greater (e.g. Kyr10, Kyr11, Kyr12, Kyr13)");
  }
  return {};
}

// stat follows symbolic links, and anything other than a directory passes, not just regular files.
common::Status fileMustExist(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return common::Error("stat " + path + ": " + systemReason(errno));
  if (S_ISDIR(info.st_mode)) return common::Error(path + " is a directory, expected file");
  return {};
}

common::Status folderMustExist(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return common::Error("stat " + path + ": " + systemReason(errno));
  if (!S_ISDIR(info.st_mode)) return common::Error(path + " is not a directory, expected folder");
  return {};
}

common::Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return cleanAbsolute(path);
  auto cwd = workingDirectory();
  if (!cwd) return cwd.error();
  return cleanAbsolute(*cwd + "/" + path);
}

common::Status validateOutputPath(const Options& options) {
  std::string out = trim(options.out);
  if (out.empty()) return common::Error("output path is empty");
  struct stat info {};
  // A failing stat is no error here, because the output file need not exist yet; only an existing
  // directory is refused.
  if (::stat(out.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return common::Error(out + " is a directory, expected output file path");
  }
  std::string base = lastElement(out);
  if (base == "." || base == "/")
    return common::Error(out + " does not contain a valid output file name");
  // Only the last element is tested, so a dot in a folder name does not count: "v1.2/output" is
  // refused and "v1.2/output.json" accepted.
  if (base.find('.') == std::string::npos) {
    return common::Error(out + " must include an output file name with extension");
  }
  auto outAbsolute = absolutePath(out);
  if (!outAbsolute) return outAbsolute.error().wrap("unable to resolve output path");
  // The output must not name one of the inputs, or writing it would overwrite that input. Both
  // sides are made absolute first, so "meta.xml" and "./meta.xml" compare equal.
  for (const std::string* input : {&options.bpxml, &options.metaxml, &options.mdxml,
                                   &options.metadatajson, &options.prereqmetaxml}) {
    std::string trimmed = trim(*input);
    if (trimmed.empty()) continue;
    auto inputAbsolute = absolutePath(trimmed);
    // Case is folded, so "Meta.xml" also collides with "meta.xml", even on a file system that
    // tells them apart.
    if (inputAbsolute && toLower(*inputAbsolute) == toLower(*outAbsolute)) {
      return common::Error("output file path must be different from input file: " + trimmed);
    }
  }
  return {};
}

// Stops at the first failure. Blank values are ruled out before any stat, so a forgotten flag gets
// the message about required flags, and wrap then labels later errors with the option concerned.
common::Status validateInputs(const Options& options) {
  for (const std::string* required :
       {&options.bpxml, &options.metaxml, &options.mdxml, &options.packages, &options.out}) {
    if (isBlank(*required))
      return common::Error("both -bpxml, -metaxml, -mdxml, -packages and -out are required");
  }
  if (auto s = fileMustExist(options.bpxml); !s) return s.error().wrap("bpxml");
  if (auto s = fileMustExist(options.metaxml); !s) return s.error().wrap("metaxml");
  if (auto s = fileMustExist(options.mdxml); !s) return s.error().wrap("mdxml");
  if (auto s = folderMustExist(options.packages); !s) return s.error().wrap("packages");
  if (!isBlank(options.prereqmetaxml)) {
    if (auto s = fileMustExist(options.prereqmetaxml); !s) return s.error().wrap("prereqmetaxml");
  }
  if (auto s = validateOutputPath(options); !s) return s.error().wrap("out");
  return {};
}

// Folders created here stay in place, even when a later step fails.
common::Status ensureDirectoryWritable(const std::string& folder) {
  // Create each missing parent with 0755, like mkdir -p.
  std::string partial;
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    partial = folder.substr(0, end);
    // For "a/b/c" this tries "a", "a/b" and "a/b/c"; the empty prefix before a leading slash is
    // skipped. EEXIST also covers a plain file of that name, which is why the folder is checked
    // with stat afterwards.
    if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      return common::Error("mkdir " + partial + ": " + systemReason(errno));
    }
    start = end + 1;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0)
    return common::Error("stat " + folder + ": " + systemReason(errno));
  if (!S_ISDIR(info.st_mode)) return common::Error("mkdir " + folder + ": not a directory");

  // Creating a file is the real test of write access, as it also fails where mode bits look right,
  // for instance on a read-only mount.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string probe =
        folder + "/.tresk_metadata_generator_write_test_" + std::to_string(random());
    // O_EXCL makes the call fail if the name exists, so the unlink below removes only a file made
    // here. A name clash draws another random number, up to 100 times.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return common::Error("open " + probe + ": " + systemReason(errno));
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
  }
  return common::Error("open " + folder + ": could not create a probe file");
}

common::Result<std::string> resolveWritableOutputPath(const std::string& out, Logger& log,
                                                      std::ostream& err) {
  std::string path = trim(out);
  std::string folder = folderOf(path);
  auto status = ensureDirectoryWritable(folder);
  // The trimmed path is returned as given, so a relative one stays relative to the working
  // directory.
  if (status) return path;
  err << "warning: output directory is not writable or cannot be created (" << folder
      << "): " << status.error().text() << '\n';
  log.info("Output directory not writable or cannot be created (" + folder +
           "): " + status.error().text());
  auto cwd = workingDirectory();
  if (!cwd) return cwd.error().wrap("unable to resolve current working directory for fallback");
  auto fallbackStatus = ensureDirectoryWritable(*cwd);
  if (!fallbackStatus) {
    err << "warning: current running directory is not writable: " << fallbackStatus.error().text()
        << '\n';
    log.info("Current running directory is not writable: " + fallbackStatus.error().text());
    return common::Error("both output directory and current running directory are not writable");
  }
  // Only the file name survives the fallback: "/ro/sub/out.json" run from "/work" becomes
  // "/work/out.json".
  std::string fallback = *cwd + "/" + lastElement(path);
  err << "warning: falling back to current running directory for output: " << fallback << '\n';
  log.info("Falling back to current running directory for output: " + fallback);
  return fallback;
}

}  // namespace quillmore

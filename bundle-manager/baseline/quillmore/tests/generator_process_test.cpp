// Runs the built tresk-metagen as its caller does and checks files, texts and exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "output.hpp"
#include "package_hasher.hpp"
#include "test_support.hpp"

// POSIX leaves this declaration to the program; it hands the child the test's own environment.
extern char** environ;

namespace quillmore {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A status of -1 means the program was never started, which no real exit can produce here.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Starts the built program, waits for it and returns its exit status and both streams. Output goes
// to files instead of pipes, so a child that writes a lot cannot block on a full pipe while the
// parent sits in waitpid.
Outcome run(const std::vector<std::string>& args, const std::string& cwd = "") {
  TempDir capture;
  std::string outPath = capture.file("stdout"), errPath = capture.file("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Made absolute because the child may change folder before the program is executed, and a
  // relative path would then be looked up in the new folder.
  std::string binary = fs::absolute(QUILLMORE_BINARY).string();
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv{binary.data()};
  // argv needs writable char pointers, so the arguments are copied; the copies must stay alive and
  // unmoved until posix_spawn returns.
  std::vector<std::string> copies = args;
  for (auto& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Outcome outcome;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal maps to 128 plus its number, as shells do: an abort, signal 6, gives 134
    // and cannot be mistaken for the exits 0, 1 and 2 that the tests expect.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  outcome.out = testing::readAll(outPath);
  outcome.err = testing::readAll(errPath);
  return outcome;
}

// Absolute, so the same arguments still work when run starts the child in another folder.
std::string bundle(const std::string& name) {
  return fs::absolute(testing::dataPath("bundle/" + name)).string();
}

// The five required flags, each followed by its value. The order matters: one test replaces the
// packages folder by its position in this list.
std::vector<std::string> baseArgs(const std::string& out) {
  return {"-bpxml",    bundle("bp-2031-05-20-01.xml"),
          "-metaxml",  bundle("meta.xml"),
          "-mdxml",    bundle("masterdependency.xml"),
          "-packages", bundle("packages"),
          "-out",      out};
}

// Log lines start with a local RFC 3339 time; compare what follows it.
std::vector<std::string> logMessages(const std::string& out) {
  std::vector<std::string> messages;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    // On a last line without a newline, end is npos; substr clamps the huge length to the rest of
    // the text, and the loop stops below.
    std::string line = out.substr(start, end - start);
    std::size_t marker = line.find(" [INFO] quillmore ");
    // 18 is the length of the marker, so only the message is kept. Lines without the marker, such
    // as the closing summary on the same stream, are dropped.
    if (marker != std::string::npos) messages.push_back(line.substr(marker + 18));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return messages;
}

// Matches whole messages, not parts, so a changed count in a log line makes the lookup fail.
bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

TEST(GeneratorProcessTest, BundleRunAsTheBundleManagerStartsItMatchesTheReviewedFile) {
  TempDir dir;
  std::string out = dir.file("manifest/metadata.json");  // the folder does not exist yet
  auto args = baseArgs(out);
  // The optional prerequisite file is given but no metadata template, which is why exactly one
  // warning is expected on stderr below.
  args.insert(args.end(), {"-gen", "Kyr12", "-prereqmetaxml", bundle("prerequisite_meta.xml")});
  Outcome outcome = run(args);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(testing::readAll(out),
            testing::readAll(testing::dataPath("expected/metadata-base.json")));
  EXPECT_EQ(outcome.err, "warning: metadatajson not provided; proceeding without metadata\n");

  auto log = logMessages(outcome.out);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Application started");
  EXPECT_EQ(log.back(), "Application completed successfully");
  // Only the presence of these lines is checked, not their order. The numbers tie up with each
  // other and with the summary: 8 package files checked less 4 missing leaves the 4 checksums
  // populated, and 7 requested names split into 6 added and 1 missing.
  for (const char* line : {
           "Parsed bpxml: 47 elements, 43 attributes, 76 values",
           "Parsed metaxml products: 8 entries",
           "Loaded masterdependency.xml: 3906 bytes, 7 components, 2 wildcards, 4 keyed entries",
           "Prereq meta entry skipped (missing product/version id): productId= versionId=",
           "Parsed prereqmetaxml entries: 2",
           "Using auto-generated base metadata structure from bpxml",
           "Synchronized bundle metadata from bpxml: bp-2031-05-20-01.xml",
           "MetaXML merge summary: requested=7 existing_before=0 added=6 missing=1",
           "MetaXML merge missing package names: ghost-9.9.exe",
           "MetaXML file_list backfill count: 0",
           "Applied top-level Prerequisites from prereqmetaxml entries: 2",
           "Component package files checked: 8; missing or unreadable: 4",
           "Component parsing summary: total components=6",
           "GUID-rule components applied: 1 component(s)",
       }) {
    EXPECT_TRUE(contains(log, line)) << line;
  }
  // Searched for, not compared whole, because the log lines share stdout with this summary. The
  // list has one line for each of the 4 missing files.
  EXPECT_NE(outcome.out.find("Generated " + out +
                             " successfully.\n"
                             "SHA256Sum populated for 4 component file(s).\n"
                             "Component package files checked: 8; missing or unreadable: 4.\n"
                             "Missing/unreadable component files:\n"
                             "  - AGENT1 :: AGENT-2.3.0.RPM\n"
                             "  - AGENT1 :: agent-extras-2.3.0.rpm\n"
                             "  - RAID1 :: raid-drv-7.0.zip\n"
                             "  - TOOLS1 :: tools-1.0.exe\n"),
            std::string::npos)
      << outcome.out;
  // Nothing but the output is left behind in its folder.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(dir.path() / "manifest"), fs::directory_iterator()), 1);
}

TEST(GeneratorProcessTest, TemplateMetadataRunMatchesTheReviewedFile) {
  TempDir dir;
  std::string out = dir.file("metadata.json");
  auto args = baseArgs(out);
  // Covers the double dash, the = form and blanks around a value in one go; the path must be
  // trimmed or the template would not be found.
  args.insert(args.end(), {"--metadatajson= " + bundle("metadata.json") + " ", "-gen=Kyr13"});
  Outcome outcome = run(args);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(testing::readAll(out),
            testing::readAll(testing::dataPath("expected/metadata-merged.json")));
  // The reverse of the run above: the template is present and the prerequisite file is not, so the
  // other warning appears alone.
  EXPECT_EQ(
      outcome.err,
      "warning: prereqmetaxml not provided; top-level Prerequisites will remain as-is unless metadata.json "
      "supplies them\n");
  auto log = logMessages(outcome.out);
  EXPECT_TRUE(contains(log, "Loaded metadata.json successfully"));
  // The template already brings 3 packages, where the run without it started from 0.
  EXPECT_TRUE(
      contains(log, "MetaXML merge summary: requested=7 existing_before=3 added=4 missing=1"));
  EXPECT_TRUE(contains(log, "MetaXML file_list backfill count: 1"));
}

// A caller that already read the package files runs the program over an empty packages folder and
// writes the checksums in afterwards: the file must be the one a run that hashes them writes.
TEST(GeneratorProcessTest, ChecksumsWrittenInAfterwardsGiveTheSelfHashedFile) {
  // One form builds the metadata from the bundle file, the other merges into a template, so the
  // later fill-in is proved on both shapes of output.
  const std::vector<std::vector<std::string>> forms = {
      {"-gen", "Kyr12", "-prereqmetaxml", bundle("prerequisite_meta.xml")},
      {"--metadatajson= " + bundle("metadata.json") + " ", "-gen=Kyr13"},
  };
  const std::string packages = bundle("packages");
  for (const auto& extra : forms) {
    SCOPED_TRACE(extra.front());
    TempDir dir;
    // The lambda returns nothing because ASSERT_EQ needs a void function. A failed run ends the
    // lambda alone; the test carries on and compares whatever files are there.
    auto runOver = [&](const std::string& folder, const std::string& out) {
      auto args = baseArgs(out);
      // Index 7 is the value after -packages in baseArgs: three flag and value pairs take 0 to 5,
      // and the flag itself is 6.
      args[7] = folder;
      args.insert(args.end(), extra.begin(), extra.end());
      ASSERT_EQ(run(args).status, 0);
    };
    const std::string hashed = dir.file("hashed.json");
    runOver(packages, hashed);
    // No package file can be found in this folder, so runs over it produce a catalogue that lacks
    // the checksums.
    fs::create_directories(dir.file("empty"));

    // Digests taken elsewhere stand in for the files they still describe; a stale one does not.
    KnownDigests taken;
    for (const auto& entry : fs::directory_iterator(packages)) {
      struct stat st {};
      // The map key is built by packageFilePath instead of being taken from the directory entry,
      // so it has that helper's spelling of the path.
      const std::string path = packageFilePath(packages, entry.path().filename().string());
      // Subfolders and other entries that are not regular files are passed over; stat follows
      // links, so a link to a regular file counts.
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      taken[path] =
          KnownDigest{static_cast<std::uint64_t>(st.st_size), st.st_mtim, sha256OfFile(path)};
    }
    // Guards against a vacuous test: the bundle runs populate 4 checksums, so fewer digests than
    // that would leave some file uncovered.
    ASSERT_GE(taken.size(), 4u);
    // Each stale entry has a size one byte off and a well-formed but wrong digest of 64 hex
    // digits, while the modification time still matches. If such an entry were used, the wrong
    // digest would end up in the file and the comparison below would fail.
    KnownDigests stale = taken;
    for (auto& [path, known] : stale) {
      known.size += 1;
      known.sha256 = std::string(64, 'f');
    }
    // Three passes: no digests known, correct ones, and stale ones. The element type is spelled
    // out because nullptr and the two addresses have no common type to deduce.
    for (const KnownDigests* known : std::vector<const KnownDigests*>{nullptr, &taken, &stale}) {
      const std::string later = dir.file("later.json");
      // Rewrites the file in each pass, so none starts with checksums left by the one before.
      runOver(dir.file("empty"), later);
      // Shows that the file really lacks something before the fill-in; without this, the equality
      // below could hold even if nothing had been written.
      EXPECT_NE(testing::readAll(later), testing::readAll(hashed));
      ASSERT_TRUE(fillCatalogueSHA256Sums(later, packages, known).ok());
      EXPECT_EQ(testing::readAll(later), testing::readAll(hashed));
    }
  }
}

TEST(GeneratorProcessTest, UsageAndCommandLineErrors) {
  // With no arguments the usage text goes to stderr and the exit is still 0. This text is the
  // reference for the help and error cases below.
  Outcome none = run({});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err.rfind("tresk_metadata_generator — generates a structured JSON file", 0), 0u);
  EXPECT_NE(none.err.find("      -metadatajson metadata.json -out output.json\n"),
            std::string::npos);

  for (const char* help : {"-h", "-help", "--help"}) {
    Outcome outcome = run({help});
    EXPECT_EQ(outcome.status, 0) << help;
    EXPECT_EQ(outcome.err, none.err) << help;
  }
  // Syntax errors exit with 2, unlike the 1 used for bad values, and print one line followed by
  // the full usage text.
  struct Case {
    std::vector<std::string> args;
    const char* firstLine;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-bpxml", "a", "-gen"}, "flag needs an argument: -gen"},
      {{"---bpxml", "a"}, "bad flag syntax: ---bpxml"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 2) << c.firstLine;
    EXPECT_EQ(outcome.err, std::string(c.firstLine) + "\n" + none.err);
    EXPECT_EQ(outcome.out, "");
  }
}

// The required flags are absent as well, yet the label is what gets reported: it is checked first,
// before anything is logged, hence the empty stdout.
TEST(GeneratorProcessTest, GenerationLabelIsCheckedBeforeTheLogStarts) {
  Outcome low = run({"-gen", "Kyr9"});
  EXPECT_EQ(low.status, 1);
  EXPECT_EQ(low.out, "");
  EXPECT_EQ(
      low.err,
      "input validation error: invalid -gen value \"Kyr9\": must be Kyr10 or greater (e.g. Kyr10, Kyr11, Kyr12, "
      "Kyr13)\n");
  for (const char* label : {"kyr12", "12"}) {
    Outcome outcome = run({"-gen", label});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "input validation error: invalid -gen value \"" + std::string(label) +
                  "\": must be in the format KyrNN (e.g. Kyr10, Kyr11, Kyr12, Kyr13)\n");
  }
}

TEST(GeneratorProcessTest, InputValidationFailures) {
  TempDir dir;
  fs::create_directories(dir.path() / "existing");
  std::string bp = bundle("bp-2031-05-20-01.xml");
  std::string upperBp = bp;
  // Swaps the last three characters for capitals. On a case-sensitive file system this names a
  // different file, but the check ignores case and still refuses it; the message quotes the input
  // path as it was given.
  upperBp.replace(upperBp.size() - 3, 3, "XML");
  // Each row breaks one argument and leaves the others valid, so the message can only come from
  // that one. A blank -out is trimmed and then counts as not given. The last two rows list their
  // arguments in full because they alter an input other than -out.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"blank out", baseArgs(" "),
       "both -bpxml, -metaxml, -mdxml, -packages and -out are required"},
      {"out is a folder", baseArgs(dir.file("existing")),
       "out: " + dir.file("existing") + " is a directory, expected output file path"},
      {"out without extension", baseArgs(dir.file("metadata")),
       "out: " + dir.file("metadata") + " must include an output file name with extension"},
      {"out equals bpxml", baseArgs(upperBp),
       "out: output file path must be different from input file: " + bp},
      {"packages is a file",
       {"-bpxml", bp, "-metaxml", bundle("meta.xml"), "-mdxml", bundle("masterdependency.xml"),
        "-packages", bp, "-out", dir.file("m.json")},
       "packages: " + bp + " is not a directory, expected folder"},
      {"missing mdxml",
       {"-bpxml", bp, "-metaxml", bundle("meta.xml"), "-mdxml", dir.file("nope.xml"), "-packages",
        bundle("packages"), "-out", dir.file("m.json")},
       "mdxml: stat " + dir.file("nope.xml") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 1) << c.name;
    EXPECT_EQ(outcome.err, "input validation error: " + c.message + "\n") << c.name;
    auto log = logMessages(outcome.out);
    EXPECT_TRUE(contains(log, "Input validation failed: " + c.message)) << c.name << "\n"
                                                                        << outcome.out;
    // These checks run after the log has started, so the failure appears on both streams, unlike a
    // bad generation label.
    EXPECT_TRUE(contains(log, "Application started")) << c.name;
  }
}

TEST(GeneratorProcessTest, BrokenCataloguesStopTheRunWithoutOutput) {
  TempDir dir;
  std::string out = dir.file("metadata.json");
  // Starts from fresh base arguments on each call, then replaces the value after the flag or, if
  // the flag is absent as with -prereqmetaxml, appends the pair.
  auto withArg = [&](const std::string& flag, const std::string& value) {
    auto args = baseArgs(out);
    auto it = std::find(args.begin(), args.end(), flag);
    if (it != args.end()) {
      *(it + 1) = value;
    } else {
      args.insert(args.end(), {flag, value});
    }
    return args;
  };
  std::string latin1 = fs::absolute(testing::dataPath("xml/latin1.xml")).string();
  std::string bomb = fs::absolute(testing::dataPath("xml/entity_bomb.xml")).string();
  std::string empty = dir.write("empty.xml", "");
  // Rows that end in a colon leave the XML parser's own wording open. The empty files are pinned
  // down to EOF, and their messages name a different step from the one that reports malformed XML.
  struct Case {
    std::vector<std::string> args;
    const char* prefix;
  } cases[] = {
      {withArg("-bpxml", latin1), "failed to parse bpxml: "},
      {withArg("-metaxml", bomb), "failed to parse metaxml: "},
      {withArg("-metaxml", empty), "failed to parse metaxml products: EOF"},
      {withArg("-mdxml", fs::absolute(testing::dataPath("xml/mismatched.xml")).string()),
       "failed to parse mdxml: "},
      {withArg("-mdxml", empty), "failed to load masterdependency.xml: EOF"},
      {withArg("-prereqmetaxml",
               fs::absolute(testing::dataPath("xml/undefined_entity.xml")).string()),
       "failed to parse prereqmetaxml: "},
  };
  for (const auto& c : cases) {
    Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, 1) << c.prefix;
    // A search, since warnings about absent optional inputs go to stderr too.
    EXPECT_NE(outcome.err.find(c.prefix), std::string::npos) << outcome.err;
    // All rows share one output path, so a file left by one row would also fail those after it.
    EXPECT_FALSE(fs::exists(out)) << c.prefix;
  }
}

TEST(GeneratorProcessTest, UnreadableMetadataAndOddTopLevelsStillProduceOutput) {
  TempDir dir;
  std::string out = dir.file("metadata.json");
  auto args = baseArgs(out);
  // The template is optional: if it cannot be read, the run warns and continues as though it had
  // not been given, where a missing required input ends with status 1.
  args.insert(args.end(), {"-metadatajson", dir.file("absent.json")});
  Outcome missing = run(args);
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.err,
            "warning: prereqmetaxml not provided; top-level Prerequisites will remain as-is unless "
            "metadata.json supplies them\nwarning: metadatajson could not be parsed (open " +
                dir.file("absent.json") +
                ": no such file or directory); proceeding without metadata\n");

  args = baseArgs(out);
  // A top level that is an array is kept whole under a "metadata" key, since the output must be an
  // object. The trailing 1.0 must come out as 1.0 and not as 1.
  args.insert(args.end(),
              {"-metadatajson", dir.write("array.json", R"([{"Bundles": [{"Id": "x"}]}, 1.0])")});
  Outcome array = run(args);
  ASSERT_EQ(array.status, 0) << array.err;
  std::string written = testing::readAll(out);
  EXPECT_EQ(written.rfind("{\n  \"metadata\": [\n    {\n      \"Bundles\": [\n", 0), 0u) << written;
  EXPECT_NE(written.find("\n    1.0\n  ]\n}\n"), std::string::npos);
  auto log = logMessages(array.out);
  EXPECT_TRUE(contains(log, "Component parsing summary: Components array not found"));
}

TEST(GeneratorProcessTest, OutputFolderBlockedByAFileFallsBackToTheWorkingFolder) {
  TempDir dir;
  // A plain file in place of the folder makes creating it fail for any user; a folder without
  // write permission would not stop root.
  dir.write("blocker", "a file where the output folder should be");
  fs::create_directories(dir.path() / "work");
  // The second argument is the child's working folder. Only the folder of the output path is
  // replaced; the name metadata.json is kept.
  Outcome outcome = run(baseArgs(dir.file("blocker/metadata.json")), dir.file("work"));
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(testing::readAll(dir.file("work/metadata.json")).empty(), false);
  // The text stops at the colon, leaving the system's reason for the failure unchecked.
  EXPECT_NE(outcome.err.find("warning: output directory is not writable or cannot be created (" +
                             dir.file("blocker") + "): "),
            std::string::npos)
      << outcome.err;
  EXPECT_TRUE(contains(logMessages(outcome.out),
                       "Falling back to current running directory for output: " + dir.file("work") +
                           "/metadata.json"));
}

}  // namespace
}  // namespace quillmore

/*
 * Runs the command line inside the test process, with string streams for its output, and checks
 * exit status, printed text and written files. Most tests put a fake builder behind the commands,
 * which records what it is handed and returns canned results; a few use the default entry points
 * on temporary folders. The serve tests pass in a backend whose hooks record the database steps
 * and can talk to the running server. Runs set up logging, so the fixture resets it after each
 * test.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/command_line.hpp"
#include "common/clock.hpp"
#include "common/files.hpp"
#include "common/scoped_env.hpp"
#include "common/scoped_service_credential.hpp"
#include "common/temp_folder.hpp"
#include "exitcode/exitcode.hpp"
#include "support/bundle_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

// Stands at 2025-01-31T17:45:02Z.
const common::ManualClock kFixedClock(common::ManualClock::Mode::kBlocking,
                                      common::ManualClock::kDefaultStart,
                                      std::chrono::system_clock::from_time_t(1738345502));

using pendrall::createcustom::CustomOptions;
using pendrall::filters::ApplyFiltersResult;
using pendrall::filters::FilterOptions;
using pendrall::filters::FiltersResult;

// Records what the commands hand to the builder and answers with canned results.
struct FakeBuilder {
  std::vector<std::string> typesSeen;
  std::vector<std::string> hotfixSeen;
  // Empty until ApplyFilters is called, which lets a test prove that a command stopped earlier. It
  // keeps the last request, so a test with several runs has to reset it in between.
  std::optional<FilterOptions> requestSeen;
  // Holds the options of the latest CreateCustomTRESK call, and stays empty if a command fails
  // before reaching it.
  std::optional<CustomOptions> optionsSeen;
  FiltersResult filters;
  ApplyFiltersResult applied;
  // The default reports success and leaves the options untouched, like an input file that sets
  // nothing.
  std::function<common::Status(const std::string&, CustomOptions&)> parseInputFile =
      [](const std::string&, CustomOptions&) { return common::okStatus(); };
  std::optional<common::Error> createFailure;

  // The returned functions hold a pointer to this object, so it must stay in place and outlive the
  // run. They read its fields when called, so a result or hook set after this call still takes
  // effect.
  pendrall::createcustom::EntryPoints builder() {
    pendrall::createcustom::EntryPoints out;
    out.GetFilters =
        [this](const std::string&, const std::vector<std::string>& types,
               const std::vector<std::string>& hotfix) -> common::Result<FiltersResult> {
      typesSeen = types;
      hotfixSeen = hotfix;
      return filters;
    };
    out.ApplyFilters = [this](const FilterOptions& request) -> common::Result<ApplyFiltersResult> {
      requestSeen = request;
      return applied;
    };
    out.ParseInputFile = [this](const std::string& path, CustomOptions& options) {
      return parseInputFile(path, options);
    };
    out.CreateCustomTRESK = [this](const CustomOptions& options) -> common::Status {
      // Recorded before the failure is returned, so the options can be inspected even when the
      // build is made to fail.
      optionsSeen = options;
      if (createFailure) return *createFailure;
      return common::okStatus();
    };
    return out;
  }
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The fake and the folder are built anew for each test, but several runs within one test share
// them, so recordings and files carry over from one run to the next.
class PendrallCommandLine : public ::testing::Test {
 protected:
  void TearDown() override { pendrall::logging::resetForTests(); }

  // Runs with logging on the console only unless the arguments name a log folder.
  Outcome run(std::vector<std::string> args, pendrall::createcustom::EntryPoints builder) {
    bool logFolderGiven = false;
    // The prefix matches both "--debugloglocation=x" and the form with the value as a separate
    // argument.
    for (const std::string& arg : args) logFolderGiven |= arg.rfind("--debugloglocation", 0) == 0;
    // Goes in front because at the end it could be taken as the value of the flag before it:
    // {"getfilters", "--tresklocation"} would then no longer fail with "flag needs an argument".
    if (!logFolderGiven) args.insert(args.begin(), "--debugloglocation=");
    std::ostringstream out;
    std::ostringstream err;
    pendrall::cmd::Runtime runtime{out, err, std::move(builder)};
    // Fixes the time stamp in output file names, so a test can work out the name it expects.
    runtime.clock = &kFixedClock;
    int status = pendrall::cmd::run(args, runtime);
    return {status, out.str(), err.str()};
  }
  Outcome run(std::vector<std::string> args) { return run(std::move(args), fake.builder()); }

  FakeBuilder fake;
  common::testing::TempFolder folder;
};

// Without a line end, find gives npos and substr returns the whole text, so empty text stays
// empty.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST_F(PendrallCommandLine, StatusesAndErrorLines) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errorLine;  // first line on standard error; empty: nothing there
    std::string usage;      // the usage line that follows, when there is an error
  };
  // Errors that carry a code print it in brackets and exit with the same number, while command
  // line parse errors have no bracket and exit with 1. "all" must stand alone, so even "all,all"
  // is refused, and "ALL" is not accepted for it. An empty --type is allowed, stray words after
  // createcustom are ignored, and a call without a command succeeds.
  const Case cases[] = {
      {{"getfilters"},
       10,
       "Error: [10] --tresklocation is required",
       "  pendrall getfilters [flags]"},
      {{"applyfilters", "--os", "x"},
       10,
       "Error: [10] --tresklocation is required",
       "  pendrall applyfilters [flags]"},
      {{"getfilters", "--tresklocation", "b", "--type", "ALL"},
       3,
       "Error: [3] invalid filter type: \"ALL\"",
       "  pendrall getfilters [flags]"},
      {{"getfilters", "--tresklocation=b", "--type=all,all"},
       2,
       "Error: [2] --type all cannot be combined with other type values",
       ""},
      {{"getfilters", "--tresklocation=b", "--type", "os,all"},
       2,
       "Error: [2] --type all cannot be combined with other type values",
       ""},
      {{"getfilters", "--tresklocation=b", "--type", "os,disk"},
       3,
       "Error: [3] invalid filter type: \"disk\"",
       ""},
      {{"bogus"}, 1, "Error: unknown command \"bogus\" for \"pendrall\"", "  pendrall [command]"},
      {{"getfilters", "--nope"}, 1, "Error: unknown flag: --nope", "  pendrall getfilters [flags]"},
      {{"serve", "--tresklocation=x"}, 1, "Error: unknown flag: --tresklocation", ""},
      {{"getfilters", "-v"}, 1, "Error: unknown shorthand flag: 'v' in -v", ""},
      {{"getfilters", "--tresklocation"}, 1, "Error: flag needs an argument: --tresklocation", ""},
      {{"createcustom", "--bootable=maybe"},
       1,
       "Error: invalid argument \"maybe\" for \"--bootable\" flag: strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax",
       ""},
      {{}, 0, "", ""},
      {{"--verbose"}, 0, "", ""},
      {{"getfilters", "--help"}, 0, "", ""},
      {{"createcustom", "--bootable", "--skipostrel=false", "extra", "words"}, 0, "", ""},
      {{"getfilters", "--tresklocation", "b", "--type", ""}, 0, "", ""},
      {{"--verbose=false", "getfilters", "--tresklocation", "b"}, 0, "", ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.status, c.status) << shown << outcome.err;
    EXPECT_EQ(firstLine(outcome.err), c.errorLine) << shown;
    if (!c.errorLine.empty()) {
      // The usage block follows each kind of error here, coded or not. The usage line itself is
      // compared only in rows that name one.
      EXPECT_NE(outcome.err.find("\nUsage:\n"), std::string::npos) << shown;
      if (!c.usage.empty()) {
        EXPECT_NE(outcome.err.find(c.usage), std::string::npos) << shown;
      }
    }
  }
}

TEST_F(PendrallCommandLine, HelpShowsTheCommandTreeAndOptions) {
  // No arguments at all lead to the root help on standard output with status 0.
  Outcome root = run({});
  EXPECT_EQ(firstLine(root.out), "Create custom QVX Tresk (TRESK) images");
  for (const char* line :
       {"  getfilters     List all available filter values for an TRESK",
        "  applyfilters   List component filenames matching the requested filters",
        "  createcustom   Build a custom TRESK ISO or ZIP from selected components",
        "  serve          Start the CBL REST service on localhost",
        "      --verbose                   show detailed progress output"}) {
    EXPECT_NE(root.out.find(line), std::string::npos) << line;
  }
  Outcome serve = run({"serve", "--help"});
  EXPECT_EQ(
      serve.out.rfind("Start the CBL HTTP service (binds 127.0.0.1 only).\nThe upstream proxy "
                      "validates auth and injects the configured identity header; CBL "
                      "trusts it.\n",
                      0),
      0u)
      << serve.out;
  // The default path is taken from the config code instead of being spelled out, so the check
  // holds wherever that default points.
  EXPECT_NE(serve.out.find("--config string   path to config file (default \"" +
                           pendrall::config::DefaultConfigPath() + "\")"),
            std::string::npos);
  // The "help" command is a second way to the text that --help shows. A boolean option prints its
  // default even when that is true.
  Outcome create = run({"help", "createcustom"});
  EXPECT_NE(
      create.out.find("      --bootable                    produce a bootable ISO (ZIP output "
                      "is unchanged) (default true)\n"),
      std::string::npos)
      << create.out;
}

TEST_F(PendrallCommandLine, FilterTypesFromTheTypeOption) {
  // The order counts, because the list handed to the builder is compared element by element.
  const std::vector<std::string> all{"criticality", "category", "osfilters", "server", "enclosure"};
  struct Case {
    std::string value;
    std::vector<std::string> types;
  };
  // Values are split at commas, trimmed and stripped of empty parts, so " all ," still counts as a
  // lone "all". Names other than "all" match in any letter case, and "os" and "servermodel" become
  // "osfilters" and "server". Order and duplicates are kept. An empty value means all types, but
  // ",," means none.
  for (const Case& c :
       {Case{"", all}, Case{"all", all}, Case{" all ,", all},
        Case{" os , Servermodel ", {"osfilters", "server"}},
        Case{"ENCLOSURE,category,server,server", {"enclosure", "category", "server", "server"}},
        Case{",,", {}}}) {
    Outcome outcome = run(
        {"getfilters", "--tresklocation", "/b", "--type", c.value, "--hotfixlocation", " h1, ,h2"});
    ASSERT_EQ(outcome.status, 0) << c.value << outcome.err;
    EXPECT_EQ(fake.typesSeen, c.types) << c.value;
    // The blank part between the commas of " h1, ,h2" is dropped and the others are trimmed.
    EXPECT_EQ(fake.hotfixSeen, (std::vector<std::string>{"h1", "h2"}));
  }
}

TEST_F(PendrallCommandLine, GetFiltersWritesTheDocumentToStandardOutputOrAFile) {
  fake.filters.Criticality = {"Critical"};
  fake.filters.OS = {"linux<x>"};
  // Set but empty lists are printed as []. Category is not set here, and the expected document has
  // no key for it.
  fake.filters.Server = std::vector<std::string>{};
  fake.filters.Enclosure = std::vector<std::string>{};
  Outcome shown = run({"getfilters", "--tresklocation", "/b"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "{\n    \"filters\": {\n        \"criticality\": [\n            \"Critical\"\n        "
            "],\n        \"osfilters\": [\n            \"linux\\u003cx\\u003e\"\n        ],\n     "
            "   \"server\": [],\n        \"enclosure\": []\n    }\n}\n");

  // The test makes neither "out" nor "deeper", so the command has to create the whole path.
  std::string target = folder.file("out/deeper");
  Outcome written = run({"getfilters", "--tresklocation", "/b", "--outputlocation", target});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(target)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  std::string name = files[0].filename().string();
  EXPECT_EQ(name.rfind("ApplicableFilters_", 0), 0u) << name;
  // Only the length of the stamp is checked here. The applyfilters test compares the full name.
  EXPECT_EQ(name.size(), std::string("ApplicableFilters_2025-01-31T17-45-02.json").size());
  EXPECT_EQ(common::readWholeFile(files[0]).value() + "\n", shown.out);  // no line end in the file
  mode_t mask = ::umask(0);  // read the mask without changing it
  ::umask(mask);
  // The file gets 0644 less the bits of the process mask: a mask of 022 leaves 0644, and 077
  // leaves 0600. Computing it keeps the test independent of the user's setting.
  EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all,
            fs::perms(0644) & ~fs::perms(mask & 0777));
}

TEST_F(PendrallCommandLine, ApplyFiltersMapsOptionsAndPrintsNullWhenNothingMatches) {
  // A lone comma for --criticality stands for an empty list, and the space before "sles" is
  // trimmed. --servermodel ends up in the Server field.
  Outcome none =
      run({"applyfilters", "--tresklocation", "/b", "--os", "rhel, sles", "--servermodel", "A,B",
           "--category", "fw", "--criticality", ",", "--hotfixlocation", "/h"});
  ASSERT_EQ(none.status, 0) << none.err;
  // The fake's component list has not been set at this point, and that prints as null, not as [].
  EXPECT_EQ(none.out, "{\n    \"components\": null\n}\n");
  ASSERT_TRUE(fake.requestSeen);
  const FilterOptions& request = *fake.requestSeen;
  EXPECT_EQ(request.BaseLocation, "/b");
  EXPECT_EQ(request.OS, (std::vector<std::string>{"rhel", "sles"}));
  EXPECT_EQ(request.Server, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(request.Category, (std::vector<std::string>{"fw"}));
  EXPECT_TRUE(request.Criticality.empty());
  EXPECT_EQ(request.HotfixLocations, (std::vector<std::string>{"/h"}));
  // Options that were not given reach the builder as empty lists.
  EXPECT_TRUE(request.Generations.empty());
  EXPECT_TRUE(request.Enclosure.empty());
  EXPECT_TRUE(request.Components.empty());

  fake.applied.Components = std::vector<std::string>{"a.rpm", "b.exe"};
  Outcome written =
      run({"applyfilters", "--tresklocation", "/b", "--outputlocation", folder.str()});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  // Uses the same instant as kFixedClock, and the two must stay equal or the file will not be
  // found. The name comes from outputStamp, so the test does not spell out the digits.
  std::string file = folder.file(
      "SelectedComponents_" +
      pendrall::cmd::outputStamp(std::chrono::system_clock::from_time_t(1738345502)) + ".json");
  auto text = common::readWholeFile(file);
  ASSERT_TRUE(text.ok()) << text.error().text();
  // As with getfilters, the file has no line end after the closing brace, though standard output
  // does.
  EXPECT_EQ(text.value(),
            "{\n    \"components\": [\n        \"a.rpm\",\n        \"b.exe\"\n    ]\n}");
}

TEST_F(PendrallCommandLine, ApplyFiltersReadsTheComponentListFile) {
  struct Case {
    std::string content;  // empty: no such file
    int status;
    std::string errorStart;
    std::vector<std::string> list;
  };
  // "Components" is accepted for "components" and unknown keys are ignored. A missing key and a
  // null both give an empty list. The top level has to be an object and the value a list of
  // strings; anything else fails with the same status 38 as an unreadable file, but with different
  // text.
  const Case cases[] = {
      {"{\"Components\": [\"a.rpm\", \"b.zip\"], \"other\": 1}", 0, "", {"a.rpm", "b.zip"}},
      {"{}", 0, "", {}},
      {"{\"components\": null}", 0, "", {}},
      {"", 38, "Error: [38] cannot read --componentlist file: ", {}},
      {"[\"a.rpm\"]", 38, "Error: [38] --componentlist file is not valid JSON: ", {}},
      {"{\"components\": \"a.rpm\"}",
       38,
       "Error: [38] --componentlist file is not valid JSON: ",
       {}},
      {"{\"components\": [1]}", 38, "Error: [38] --componentlist file is not valid JSON: ", {}},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Each row has its own file name, so the row without content cannot pick up the file of an
    // earlier row.
    std::string path = folder.file("list" + std::to_string(index++) + ".json");
    if (!c.content.empty()) folder.write(fs::path(path).filename(), c.content);
    // Without the reset, a request left by an earlier row would satisfy the success check and
    // break the failure check.
    fake.requestSeen.reset();
    Outcome outcome = run({"applyfilters", "--tresklocation", "/b", "--componentlist", path});
    EXPECT_EQ(outcome.status, c.status) << c.content << outcome.err;
    if (c.status == 0) {
      ASSERT_TRUE(fake.requestSeen) << c.content;
      EXPECT_EQ(fake.requestSeen->Components, c.list) << c.content;
    } else {
      EXPECT_EQ(outcome.err.rfind(c.errorStart, 0), 0u) << outcome.err;
      // A bad list stops the command before the builder is called.
      EXPECT_FALSE(fake.requestSeen);
    }
  }
  // The message names the path first and the cause after it. Only the part up to the cause is
  // compared.
  Outcome missing = run({"applyfilters", "--tresklocation", "/b", "--componentlist", "/no/such"});
  EXPECT_EQ(
      firstLine(missing.err).rfind("Error: [38] cannot read --componentlist file: /no/such: ", 0),
      0u)
      << missing.err;
}

TEST_F(PendrallCommandLine, CreateCustomLayersDefaultsInputFileAndOptions) {
  // Stands for an input file that sets bootable to false, against the built-in default of true, so
  // the test can tell which of the two layers won.
  fake.parseInputFile = [](const std::string&, CustomOptions& options) {
    options.bootable = false;
    options.skipostrel = true;
    options.tresklocation = "/from-file";
    options.name = "file name";
    options.osfilters = {"rhel"};
    options.server = {"S1"};
    options.componentlist = {"file.rpm"};
    options.debugloglocation = "/file-logs";
    return common::okStatus();
  };
  // Three ways of giving an empty value: --name "" leaves the file's name in place, "," clears the
  // file's osfilters, and an empty --debugloglocation replaces the file's folder. Naming that last
  // option also keeps the run helper from adding its own.
  Outcome fromFile = run({"createcustom", "--inputfile", "/in.json", "--name", "", "--osfilters",
                          ",", "--debugloglocation", ""});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  ASSERT_TRUE(fake.optionsSeen);
  EXPECT_FALSE(fake.optionsSeen->bootable);  // the shown default does not beat the file
  EXPECT_TRUE(fake.optionsSeen->skipostrel);
  EXPECT_EQ(fake.optionsSeen->tresklocation, "/from-file");
  EXPECT_EQ(fake.optionsSeen->name, "file name");
  EXPECT_TRUE(fake.optionsSeen->osfilters.empty());
  // Not mentioned on the command line, so the file's value stays.
  EXPECT_EQ(fake.optionsSeen->server, (std::vector<std::string>{"S1"}));
  EXPECT_EQ(fake.optionsSeen->componentlist, (std::vector<std::string>{"file.rpm"}));
  EXPECT_EQ(fake.optionsSeen->debugloglocation, "");
  EXPECT_EQ(fake.optionsSeen->inputfile, "/in.json");

  std::string emptyList = folder.write("empty.json", "{\"components\": []}");
  std::string names = folder.write("names.json", "{\"components\": [\"x.rpm\", \"y.exe\"]}");
  // Each of these options replaces what the input file set. A bare --bootable means true, and "0"
  // is read as false.
  Outcome flags = run({"createcustom", "--inputfile", "/in.json", "--bootable", "--skipostrel=0",
                       "--tresklocation", "/t", "--server", "A, B", "--componentlist", emptyList});
  ASSERT_EQ(flags.status, 0) << flags.err;
  EXPECT_TRUE(fake.optionsSeen->bootable);
  EXPECT_FALSE(fake.optionsSeen->skipostrel);
  EXPECT_EQ(fake.optionsSeen->tresklocation, "/t");
  EXPECT_EQ(fake.optionsSeen->server, (std::vector<std::string>{"A", "B"}));
  // The list file holds no names, so the path itself stays as the only entry. It still replaces
  // the file's "file.rpm".
  EXPECT_EQ(fake.optionsSeen->componentlist, (std::vector<std::string>{emptyList}));

  // A list file with names is replaced by those names. The runs from here on give no --inputfile,
  // so the parse hook set above has no effect on them.
  run({"createcustom", "--componentlist", names});
  EXPECT_EQ(fake.optionsSeen->componentlist, (std::vector<std::string>{"x.rpm", "y.exe"}));
  // A value that is not such a file is split at commas, and the empty part after the last comma is
  // dropped. Each run expects a different list, so one left over from the run before would show
  // up.
  run({"createcustom", "--componentlist", "a.rpm, b.exe,"});
  EXPECT_EQ(fake.optionsSeen->componentlist, (std::vector<std::string>{"a.rpm", "b.exe"}));
  EXPECT_TRUE(fake.optionsSeen->bootable);  // no input file: the built-in default
}

TEST_F(PendrallCommandLine, BuilderExitCodesReachTheProcessStatus) {
  fake.parseInputFile = [](const std::string&, CustomOptions&) {
    // The code becomes both the exit status and the bracketed number, and the cause is printed
    // after the message.
    return common::Status(pendrall::exitcode::New(4, "cannot read --inputfile",
                                                  common::Error("open /in.json: no such file")));
  };
  Outcome input = run({"createcustom", "--inputfile", "/in.json"});
  EXPECT_EQ(input.status, 4);
  EXPECT_EQ(firstLine(input.err),
            "Error: [4] cannot read --inputfile: open /in.json: no such file");
  // A failed input file ends the command before anything is built.
  EXPECT_FALSE(fake.optionsSeen);

  fake.parseInputFile = [](const std::string&, CustomOptions&) { return common::okStatus(); };
  // The extra layer of wrapping must not hide the code: the status is still 25, not the general 1.
  fake.createFailure = pendrall::exitcode::New(25, "pack zip").wrap("createcustom");
  EXPECT_EQ(run({"createcustom"}).status, 25);
}

TEST_F(PendrallCommandLine, BundleBuildCommandsRunTheBuilder) {
  // A relative base path, which the third row shows to be refused and the fourth row replaces.
  folder.write("in.json", R"({"tresklocation":"relative/base","outputfilename":"c.zip"})");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;
  };
  // Each row is turned away by a check, so none builds a bundle. In the last one the absolute
  // --tresklocation replaces the relative path from the file, which gets it past status 10, and
  // "c.tar" replaces the valid "c.zip", which leads to status 7.
  for (const Case& c :
       {Case{{"createcustom", "--tresklocation", "/b"},
             5,
             "Error: [5] --outputlocation is required"},
        Case{{"createcustom", "--inputfile", folder.file("none.json")},
             4,
             "Error: [4] cannot read --inputfile: "},
        // The input file fills what the options leave out; explicit options win.
        Case{{"createcustom", "--inputfile", folder.file("in.json"), "--outputlocation", "/out"},
             10,
             "Error: [10] --tresklocation must be an absolute path with no '..' segments"},
        Case{{"createcustom", "--inputfile", folder.file("in.json"), "--outputlocation", "/out",
              "--tresklocation", folder.str(), "--outputfilename", "c.tar"},
             7,
             "Error: [7] --outputfilename must end with .iso or .zip"}}) {
    Outcome outcome = run(c.args, pendrall::createcustom::defaultEntryPoints());
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    // Cut to the length of the expected text, because the unreadable input file adds a cause that
    // is not compared.
    EXPECT_EQ(firstLine(outcome.err).substr(0, c.line.size()), c.line);
  }
}

TEST_F(PendrallCommandLine, FilterCommandsRunTheBundleFilters) {
  // The default filters read the metadata from manifest/metadata.json below the base folder, so
  // this one file is enough for both commands.
  folder.write("base/manifest/metadata.json", pendrall::testing::oneDriverMetadata("nic.rpm"));
  std::string base = folder.file("base");
  Outcome offered = run({"getfilters", "--tresklocation", base, "--type", "criticality"},
                        pendrall::createcustom::defaultEntryPoints());
  ASSERT_EQ(offered.status, 0) << offered.err;
  EXPECT_NE(offered.out.find("\"criticality\": [\n            \"Critical\"\n        ]"),
            std::string::npos)
      << offered.out;
  // Asks for the very value that getfilters has just offered, so the two commands have to agree on
  // its spelling.
  Outcome selected = run({"applyfilters", "--tresklocation", base, "--criticality", "Critical"},
                         pendrall::createcustom::defaultEntryPoints());
  ASSERT_EQ(selected.status, 0) << selected.err;
  EXPECT_EQ(selected.out, "{\n    \"components\": [\n        \"nic.rpm\"\n    ]\n}\n");
  Outcome missing = run({"getfilters", "--tresklocation", folder.file("none")},
                        pendrall::createcustom::defaultEntryPoints());
  // An error without a code of its own exits with 1 and prints no bracketed number.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(firstLine(missing.err).rfind("Error: GetFilters: ", 0), 0u) << missing.err;
}

TEST_F(PendrallCommandLine, EveryCommandButServeLogsToANewFile) {
  std::string logs = folder.file("logs");
  // The option stands before the command name here and after it in the second run; both places
  // work.
  Outcome outcome = run({"--debugloglocation", logs, "getfilters", "--tresklocation", "/b"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(logs)) names.push_back(entry.path().filename());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind("cbl_", 0), 0u);

  // A folder cannot be created below a regular file, whatever rights the user has, so this fails
  // for root as well.
  std::string blocked = folder.write("file", "x");  // a file where the folder should be
  Outcome failed =
      run({"getfilters", "--tresklocation", "/b", "--debugloglocation", blocked + "/x"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(firstLine(failed.err).rfind("Error: mkdir ", 0), 0u) << failed.err;
}

// ---- serve ----

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and the kernel picks an unused one at bind. getsockname then reads
  // back its choice, and closing the socket releases the port for the service under test.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The port is stored in network byte order and has to be turned round before it is written to a
  // config file as a number.
  return ntohs(address.sin_port);
}

struct ServeRecord {
  // Empty as long as Open has not been called, which a test uses to show that start-up stopped
  // before the database.
  std::string openedPath;
  bool recovered = false;
};

// The hooks keep a reference to the record, so it has to outlive the backend and the run.
pendrall::cmd::ServeBackend recordingBackend(ServeRecord& record) {
  pendrall::cmd::ServeBackend backend;
  backend.Open =
      [&record](const std::string& path) -> common::Result<pendrall::handlers::DatabaseHandle> {
    record.openedPath = path;
    // Hands over to a default-constructed backend, so the path is recorded and the database is
    // still opened the usual way.
    return pendrall::cmd::ServeBackend{}.Open(path);
  };
  backend.RecoverStaleComponentDeletes =
      [&record](const pendrall::handlers::DatabaseHandle&) -> common::Result<int64_t> {
    record.recovered = true;
    return int64_t{2};  // as if two removals had been cut short
  };
  return backend;
}

class PendrallServe : public PendrallCommandLine {
 protected:
  // Adds no --debugloglocation, unlike the run helper, because where serve logs by default is part
  // of what is tested. It sets no clock either, as no file name is worked out here.
  Outcome serve(std::vector<std::string> args, pendrall::cmd::ServeBackend backend) {
    std::ostringstream out;
    std::ostringstream err;
    pendrall::cmd::Runtime runtime{out, err};
    runtime.serve = std::move(backend);
    args.insert(args.begin(), "serve");
    int status = pendrall::cmd::run(args, runtime);
    return {status, out.str(), err.str()};
  }

  // Must be declared before the credential, which is built from its path. Destruction runs in
  // reverse, so the credential goes first and the folder after it.
  common::testing::TempFolder secrets{"pendrall-secrets"};
  common::testing::ScopedServiceCredential credential{secrets.path()};
};

TEST_F(PendrallServe, ServesTheRouterUntilFinishedAndWritesNoLogFileByDefault) {
  ServeRecord record;
  pendrall::cmd::ServeBackend backend = recordingBackend(record);
  int status = 0;
  std::string body;
  // Called with the server while it is running. The locals are captured by reference, which works
  // because the run ends before they go out of scope.
  backend.listening = [&](common::http::Server& server, const std::function<void()>& finish) {
    httplib::Client client("127.0.0.1", server.port());
    auto reply = client.Get("/healthz");
    // A failed request leaves status at 0, so the check below reports it.
    if (reply) {
      status = reply->status;
      body = reply->body;
    }
    // Called whether or not the request worked, so a failure shows up as a failed check and not as
    // a run that never ends.
    finish();
  };
  std::string database = folder.file("data/ostrel.db");
  fs::create_directories(folder.path() / "data");
  // The config sets no log folder, and none is given on the command line either, so the run shows
  // what serve does by default.
  std::string config = folder.write("pendrall.yaml", "port: " + std::to_string(freePort()) +
                                                         "\nhalvo_db_path: " + database + "\n");
  ::testing::internal::CaptureStderr();
  Outcome outcome = serve({"--config", config}, std::move(backend));
  // The log records go to the standard error of the process, not to the err stream handed to the
  // command, so they have to be captured separately.
  std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "{\"status\":\"ok\"}\n");
  EXPECT_EQ(record.openedPath, database);
  EXPECT_TRUE(record.recovered);
  // Verbose unless --verbose says otherwise: info records reach the console.
  EXPECT_NE(console.find("msg=\"configured paths\" pkg=serve halvoDbPath=" + database),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("msg=\"recovered stale component-package deletes\" pkg=serve count=2"),
            std::string::npos);
  EXPECT_NE(console.find("msg=\"starting CBL service\" pkg=serve addr=127.0.0.1:"),
            std::string::npos);
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    // rfind from position 0 gives npos when the name does not start with the prefix, so this says
    // that no log file was made here.
    EXPECT_EQ(entry.path().filename().string().rfind("cbl_", 0), std::string::npos);
  }
}

TEST_F(PendrallServe, TakenPortFailsAfterTheTableStepsRan) {
  httplib::Server holder;
  // Binding is enough to keep the port taken; this server never has to listen.
  int port = holder.bind_to_any_port("127.0.0.1");
  std::string logs = folder.file("logs");
  std::string config =
      folder.write("pendrall.yaml", "port: " + std::to_string(port) +
                                        "\nhalvo_db_path: " + folder.file("o.db") + "\n");
  ServeRecord record;
  Outcome outcome = serve({"--config", config, "--verbose=false", "--debugloglocation", logs},
                          recordingBackend(record));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err.rfind("Error: ", 0), 0u);
  // Recovery had already run when the port turned out to be taken, so the order is database steps
  // first, then the bind.
  EXPECT_TRUE(record.recovered);
  EXPECT_TRUE(fs::exists(logs));  // --debugloglocation beats the empty log_dir
}

// Without a secret it can trust, the service cannot tell the hub from any local process: it does
// not start, names the file, and leaves the file as it was.
TEST_F(PendrallServe, AMissingOrUnsafeCredentialStopsTheStart) {
  const std::string config = folder.write(
      "pendrall.yaml", "port: " + std::to_string(freePort()) +
                           "\nhalvo_db_path: " + folder.file("o.db") + "\n");
  const std::string file = credential.file().string();
  // Mode 0644 lets every local user read the secret, and the service refuses such a file even
  // though its content is good.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const std::string before = *common::readWholeFile(file);
  const std::string missing = secrets.file("none");
  // Both names go through the same steps: one file with too wide a mode, and one that does not
  // exist.
  for (const std::string& named : {file, missing}) {
    SCOPED_TRACE(named);
    // Points the service at the file under test for this pass only; it is set anew for each name.
    common::testing::ScopedEnv env(common::kServiceCredentialEnv, named.c_str());
    ServeRecord record;
    ::testing::internal::CaptureStderr();
    Outcome outcome = serve({"--config", config, "--debugloglocation="}, recordingBackend(record));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err.rfind("Error: service credential " + named + ": ", 0), 0u)
        << outcome.err;
    // The credential is checked before the database is opened, so a refused start leaves the
    // database alone.
    EXPECT_TRUE(record.openedPath.empty());
  }
  EXPECT_EQ(*common::readWholeFile(file), before);
  // A missing file is reported, not created.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(PendrallServe, StartUpFailuresAreWrapped) {
  struct Case {
    std::string content;  // pendrall.yaml; empty: the file is a folder
    std::string lineStart;
  };
  // Each row fails one step later than the row before: opening the config, parsing it, checking
  // its values, opening the database. Port 1 in the last row is not reached, because the database
  // step fails first.
  for (const Case& c :
       {Case{"", "Error: load config: open config "},
        Case{"port: [", "Error: load config: parse config "},
        Case{"address: localhost\n",
             "Error: invalid config: address \"localhost\" is not a valid IP address"},
        Case{"port: 1\nhalvo_db_path: @/x.db\n", "Error: open database: "}}) {
    std::string blocked = folder.write("blocked", "a file, not a folder");
    std::string content = c.content;
    // Puts the path of a regular file in place of the "@", so the database path lies below a file
    // and cannot be opened.
    if (size_t at = content.find('@'); at != std::string::npos) content.replace(at, 1, blocked);
    // With no content the config path is the temporary folder itself, which cannot be read as a
    // file.
    std::string path = content.empty() ? folder.str() : folder.write("p.yaml", content);
    ::testing::internal::CaptureStderr();
    Outcome outcome =
        serve({"--config", path, "--debugloglocation="}, pendrall::cmd::ServeBackend{});
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.status, 1) << c.content;
    EXPECT_EQ(outcome.err.rfind(c.lineStart, 0), 0u) << outcome.err;
    // Start-up failures print the usage of serve too, like errors in the command line itself.
    EXPECT_NE(outcome.err.find("  pendrall serve [flags]"), std::string::npos);
  }
}

}  // namespace

/*
 * Drives the logger through its global calls: a test sets up the logger, binds a request context
 * to the thread, logs, and then parses the captured standard output or the log files. The logger
 * and its output hook are shared by the whole process, so a test installs its own through
 * LogCapture or starts from ResetForTest. A request's lines for its own path may be held back
 * until its binding ends, which is why bindings sit in inner blocks and the files are read after
 * them. A requestor's file needs a Flush as well. The later tests repeat this with many threads at
 * once.
 */
#include "lib/logger/logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "common/rotating_writer.hpp"
#include "support/log_capture.hpp"

namespace solver::logger {
namespace {

using solver::testing::LogCapture;
using solver::testing::ParseLine;
using solver::testing::ReadLines;
using solver::testing::TempFolder;

// Text without a leading number leaves the -1, which equals no sequence number and is not even, so
// the comparisons fail instead of passing by chance.
int toInt(std::string_view text) {
  int value = -1;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

RequestContext contextWithId(const std::string& id) { return WithContext(RequestContext(), id); }

// A filtered call must not use up a number. The Debug line lies below the info level, so the line
// after it is numbered 1; had the number been taken before the level test it would be 2.
TEST(LoggerTest, SequenceIdsAreTakenAfterTheLevelTest) {
  LogCapture capture(constants::LogLevel::kInfo);
  RequestBinding binding(contextWithId("req-1"));
  Info("first");
  Debug("filtered");
  Warn("second", "count", 2);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(ParseLine(lines[0]).sequenceId, "0");
  EXPECT_EQ(ParseLine(lines[1]).sequenceId, "1");
  EXPECT_EQ(ParseLine(lines[1]).requestId, "req-1");
  EXPECT_EQ(ParseLine(lines[1]).level, "WARN");
  // The file shown is the one that made the call, not one inside the logger.
  EXPECT_EQ(ParseLine(lines[1]).file, "logger_test.cpp");
  EXPECT_EQ(ParseLine(lines[1]).rest, "second {\"count\":2}");
}

// Having no binding and having a binding without an id count as the same thing. Such lines are not
// numbered on: both carry 0.
TEST(LoggerTest, WithoutARequestTheProcessLoggerWritesUnderStartup) {
  LogCapture capture;
  Info("no binding");
  {
    RequestBinding binding{RequestContext{}};  // bound, but no request id
    Info("no id");
  }
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(ParseLine(line).requestId, "STARTUP");
    EXPECT_EQ(ParseLine(line).sequenceId, "0");
    EXPECT_EQ(ParseLine(line).service, "ZOLTRA");
  }
  // There is a logger but no bound request at this point, so there is nothing whose id could be
  // changed.
  EXPECT_FALSE(SetRequestID("x").ok());
}

// The reset undoes what earlier tests set up, so the result does not depend on the order in which
// tests run.
TEST(LoggerTest, NothingIsWrittenBeforeInitialisation) {
  ResetForTest();
  std::vector<std::string> seen;
  // The hook goes in although the logger is not initialised, so that a line written regardless
  // would be seen.
  SetStandardOutputForTest([&seen](std::string_view line) { seen.emplace_back(line); });
  Info("dropped");
  auto status = SetLogPath("/tmp");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(
      status.error().text(),
      "failed to get request logger: global logger not initialized - call InitGlobalLogger first");
  EXPECT_EQ(SetLogPathForRequestor("HALVO").error().text(), "global config not initialized");
  // The hook refers to the local vector, so it must be taken out before the test returns.
  SetStandardOutputForTest(nullptr);
  EXPECT_TRUE(seen.empty());
}

// A second initialisation reports success yet changes nothing, so callers need not know whether
// they are the first.
TEST(LoggerTest, FirstInitialisationWins) {
  config::LoggerConfig first = config::GetDefaultLoggerConfig();
  first.ServiceName = "FIRST";
  LogCapture capture(first);
  config::LoggerConfig second = first;
  second.ServiceName = "SECOND";
  EXPECT_TRUE(InitGlobalLogger(second).ok());
  Info("hello");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(ParseLine(capture.lines()[0]).service, "FIRST");
}

// Arguments are read from the left: an error standing where a key is expected takes one place,
// anything else takes two. So e1 becomes "error", "k" takes 1, e2 is one error too many, 5 is no
// valid key for "v", and "dangling" has no value left. Position 4 counts the arguments from zero.
TEST(LoggerTest, MalformedPairsAreReported) {
  LogCapture capture;
  RequestBinding binding(contextWithId("req-2"));
  Info("pairs", common::Error("e1"), "k", 1, common::Error("e2"), 5, "v", "dangling");
  const auto lines = capture.lines();
  // Three complaints come before the call's own line. They carry the id UNKNOWN although a request
  // is bound, and the call's line still goes out with the pairs that were sound.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(ParseLine(lines[0]).rest, "Multiple errors without a key. {\"error\":\"e2\"}");
  EXPECT_EQ(ParseLine(lines[0]).requestId, "UNKNOWN");
  EXPECT_EQ(ParseLine(lines[0]).level, "ERROR");
  EXPECT_EQ(ParseLine(lines[1]).rest, "Ignored key without a value. {\"ignored\":\"dangling\"}");
  EXPECT_EQ(
      ParseLine(lines[2]).rest,
      "Ignored key-value pairs with non-string keys. {\"invalid\":[{\"position\":4,\"key\":5,\"value\":\"v\"}]}");
  EXPECT_EQ(ParseLine(lines[3]).rest, "pairs {\"error\":\"e1\",\"k\":1}");
  EXPECT_EQ(ParseLine(lines[3]).requestId, "req-2");
}

// Lines logged before a path is known go to standard output at once and are also kept, and setting
// the path replays them into the file.
TEST(LoggerTest, BufferedLinesAreReplayedIntoTheFileUnderTheCurrentId) {
  LogCapture capture;
  TempFolder folder;
  {
    RequestBinding binding(contextWithId("middleware-id"));
    Info("before path", "n", 1);
    Debug("also before");
    // The id changes after two lines were logged. Standard output has already shown them under the
    // old id, but the replay writes them under the new one, so the whole file carries a single id.
    ASSERT_TRUE(SetRequestID("payload-id:span").ok());
    ASSERT_TRUE(SetLogPath(folder.str() + "/logs").ok());
    Info("after path");
    // The request's file lines go in one write when it ends.
    EXPECT_TRUE(ReadLines(folder.str() + "/logs/zoltra.log").empty());
  }

  const auto stdoutLines = capture.lines();
  // Just the two early lines: once a path is set, a line goes to the file and no longer to
  // standard output.
  ASSERT_EQ(stdoutLines.size(), 2u);
  EXPECT_EQ(ParseLine(stdoutLines[0]).requestId, "middleware-id");

  const auto fileLines = ReadLines(folder.str() + "/logs/zoltra.log");
  ASSERT_EQ(fileLines.size(), 3u);
  const char* expected[] = {"before path {\"n\":1}", "also before", "after path"};
  for (size_t i = 0; i < fileLines.size(); ++i) {
    const auto parsed = ParseLine(fileLines[i]);
    EXPECT_EQ(parsed.requestId, "payload-id:span");
    // Numbering runs on through the replay: the kept lines are 0 and 1, and the first line after
    // the path is 2.
    EXPECT_EQ(parsed.sequenceId, std::to_string(i));
    EXPECT_EQ(parsed.rest, expected[i]);
  }
}

// The request's line `sequence` must read as the line encoder writes the message and pairs (an
// unkeyed error first) under the request's header.
void expectLineAsEncoded(const std::string& line, const std::string& requestId, size_t sequence,
                         const std::string& message, const std::vector<LogValue>& pairs) {
  // The header values go in as ordinary fields ahead of the pairs. The later of equal header keys
  // wins, so a "service" among the pairs overrides ZOLTRA here just as it must in the logger.
  std::vector<Field> fields = {{"requestID", LogValue::String(requestId)},
                               {"sequenceID", LogValue::Int(static_cast<int64_t>(sequence))},
                               {"service", LogValue::String("ZOLTRA")}};
  size_t at = 0;
  // An unkeyed error fills one place instead of two, so the keys after it start at index 1 rather
  // than 0.
  if (!pairs.empty() && pairs[0].kind() == LogValue::Kind::Error)
    fields.emplace_back("error", pairs[at++]);
  // Stops before a last key that has no value, so the read at at + 1 stays inside the vector.
  for (; at + 1 < pairs.size(); at += 2) fields.emplace_back(pairs[at].text(), pairs[at + 1]);
  // Time, level and line number are fillers; the comparisons below leave them out.
  const std::string expected =
      EncodeLine(Entry{{}, Level::kInfo, "logger_test.cpp", 0, message}, fields);
  const auto got = ParseLine(line);
  // The encoder ends its line with a newline, which is cut off before parsing.
  const auto want = ParseLine(expected.substr(0, expected.size() - 1));
  EXPECT_EQ(got.rest, want.rest) << message;
  EXPECT_EQ(got.service, want.service) << message;
  EXPECT_EQ(got.requestId, requestId) << message;
  EXPECT_EQ(got.sequenceId, std::to_string(sequence)) << message;
}

// A request's file lines are encoded on their own path; every shape of pairs must come out as the
// line encoder writes it for the same fields.
TEST(LoggerTest, FileLinesMatchTheLineEncoderForEveryShapeOfPairs) {
  LogCapture capture;
  TempFolder folder;
  struct Case {
    std::string message;
    std::vector<LogValue> pairs;
  };
  // Pairs are flat lists of key, value, key, value, except that the last case opens with an
  // unkeyed error. The checks at the end of the test address entries 2 and 3 by index, so new
  // cases belong after those.
  const std::vector<Case> cases = {
      {"keys sorted, the later of equal keys wins",
       {LogValue::String("b"), LogValue::Int(1), LogValue::String("a"), LogValue::String("x"),
        LogValue::String("b"), LogValue::Int(2)}},
      {"secrets masked",
       {LogValue::String("Password"), LogValue::String("p"), LogValue::String("token"),
        LogValue()}},
      {"no JSON form drops the object",
       {LogValue::String("f"), LogValue::Float(std::nan("")), LogValue::String("k"),
        LogValue::Int(1)}},
      {"a header key in the pairs",
       {LogValue::String("service"), LogValue::String("OTHER"), LogValue::String("k"),
        LogValue::String("a<b")}},
      {"control\ncharacters\x01 and a long plain message past eight bytes",
       {LogValue::String("k"), LogValue::String("v\u2028")}},
      {"unkeyed error",
       {LogValue::Error(common::Error("boom")), LogValue::String("k"), LogValue::Int(3)}},
  };
  // Before the path the lines go to standard output (and are kept for the replay), after it into
  // the request's buffer: both ways must write what the encoder writes.
  {
    RequestBinding binding(contextWithId("req-shape"));
    // Calls the inner function directly, because the pairs of a case are a list made at run time,
    // while Info takes them as separate arguments.
    for (const Case& c : cases) detail::logAt(Level::kInfo, LogMessage(c.message), c.pairs);
    ASSERT_TRUE(SetLogPath(folder.str() + "/shape").ok());
    for (const Case& c : cases) detail::logAt(Level::kInfo, LogMessage(c.message), c.pairs);
  }
  const auto stdoutLines = capture.lines();
  ASSERT_EQ(stdoutLines.size(), cases.size());
  const auto lines = ReadLines(folder.str() + "/shape/zoltra.log");
  // Each case was logged twice. The first half of the file is the replay, numbered 0 to 5, and the
  // second half holds the lines logged after the path, 6 to 11.
  ASSERT_EQ(lines.size(), 2 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    expectLineAsEncoded(stdoutLines[i], "req-shape", i, cases[i].message, cases[i].pairs);
    expectLineAsEncoded(lines[i], "req-shape", i, cases[i].message, cases[i].pairs);
    expectLineAsEncoded(lines[cases.size() + i], "req-shape", cases.size() + i, cases[i].message,
                        cases[i].pairs);
  }
  // These last checks use literal text, since a comparison with the encoder alone would also pass
  // if both sides made the same mistake.
  EXPECT_EQ(ParseLine(stdoutLines[3]).service, "OTHER");
  EXPECT_EQ(ParseLine(lines[3]).service, "OTHER");
  EXPECT_EQ(ParseLine(lines[2]).rest, "no JSON form drops the object");
}

// A scoped enum does not convert to a number by itself, so logging one shows that the typed calls
// accept it as a value.
enum class Colour { kRed = 2 };

struct TypedCase {
  std::string message;
  std::function<void()> log;  // the call as code makes it
  std::vector<LogValue> pairs;
};

// Turns one set of arguments into both sides of the comparison: a closure that makes the typed
// call, and the log values that the expected line is built from. The closure copies the arguments
// because it runs after the temporaries in the table are gone; string literals are kept as
// pointers, which stay valid for the whole run.
template <class... Pairs> TypedCase typedCase(std::string message, const Pairs&... pairs) {
  return {message, [message, ... pairs = pairs] { Info(LogMessage(message), pairs...); },
          MakeLogValues(pairs...)};
}

// A call's own values are written without building their log values: each must come out as the
// line encoder writes the values the call would have built.
TEST(LoggerTest, FileLinesOfTypedCallsMatchTheirLogValues) {
  LogCapture capture;
  TempFolder folder;
  // The literal check after the loop reads entry 3, the secrets, so a case inserted before it
  // would shift that index.
  const std::vector<TypedCase> cases = {
      typedCase("no pairs"),
      typedCase("plain kinds", "s", std::string("a<b\n"), "v", std::string_view("x"), "i", -3, "u",
                std::numeric_limits<uint64_t>::max(), "b", true, "f", 1.5, "e", Colour::kRed, "c",
                'A'),
      typedCase("optionals", "none", std::optional<int>(), "some", std::optional<std::string>("x"),
                "null", nullptr),
      typedCase("secrets", "Password", "p", "token", std::optional<std::string>(), "TOKEN",
                std::vector<std::string>{}, "passwords", "shown"),
      typedCase("values built as records", "d", std::chrono::milliseconds(1500), "l",
                std::vector<std::string>{"a", "b"}, "m", std::map<std::string, int>{{"k", 1}}),
      typedCase("arrays item by item", "n", std::vector<int>{1, -2}, "nested",
                std::vector<std::vector<std::string>>{{"a<"}, {}}, "bytes",
                std::vector<uint8_t>{1, 2, 255}, "durations",
                std::vector<std::chrono::seconds>{std::chrono::seconds(90)}),
      typedCase("no JSON form drops the object", "f", std::nan(""), "k", 1),
      typedCase("no JSON form inside an array drops it too", "f",
                std::vector<double>{1.0, std::nan("")}, "k", 1),
      typedCase("keys sorted, the later of equal keys wins", "b", 1, "a", "x", "b", 2),
      typedCase("a header key in the pairs", "service", "OTHER", "k", 1),
  };
  {
    RequestBinding binding(contextWithId("req-typed"));
    // The path is set before the first call, so no line takes the way through the replay, and a
    // case's index in the table is also its sequence number.
    ASSERT_TRUE(SetLogPath(folder.str() + "/typed").ok());
    for (const TypedCase& c : cases) c.log();
  }
  const auto lines = ReadLines(folder.str() + "/typed/zoltra.log");
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i)
    expectLineAsEncoded(lines[i], "req-typed", i, cases[i].message, cases[i].pairs);
  // A secret is known by its whole key, whatever the case: TOKEN is masked even though its list is
  // empty, while "passwords" is another key and is shown. The empty optional under "token" is
  // written as null and needs no mask.
  EXPECT_EQ(ParseLine(lines[3]).rest, "secrets {\"Password\":\"********\",\"TOKEN\":\"********\","
                                      "\"passwords\":\"shown\",\"token\":null}");
}

// An empty path is a choice of standard output, not an error. It ends the keeping of lines without
// dropping those already kept, so the later real path replays "buffered" alone, while standard
// output has both lines.
TEST(LoggerTest, EmptyPathSelectsStandardOutputAndKeepsTheEarlierBuffer) {
  LogCapture capture;
  TempFolder folder;
  {
    RequestBinding binding(contextWithId("req-3"));
    Info("buffered");
    ASSERT_TRUE(SetLogPath("").ok());
    Info("not buffered");
    ASSERT_TRUE(SetLogPath(folder.str() + "/run.log").ok());
  }
  const auto fileLines = ReadLines(folder.str() + "/run.log");
  ASSERT_EQ(fileLines.size(), 1u);
  EXPECT_EQ(ParseLine(fileLines[0]).rest, "buffered");
  EXPECT_EQ(capture.lines().size(), 2u);
}

// The name is compared with its case: "halvo" does not find "HALVO". An unknown requestor is no
// failure; the call succeeds and the request's lines go to standard output.
TEST(LoggerTest, RequestorPathsAreLookedUpExactly) {
  TempFolder folder;
  config::LoggerConfig config = config::GetDefaultLoggerConfig();
  config.RequestorLogPaths = {{"HALVO", folder.str() + "/halvo/"}};
  LogCapture capture(config);
  {
    RequestBinding binding(contextWithId("lower"));
    ASSERT_TRUE(SetLogPathForRequestor("halvo").ok());
    Info("to stdout");
  }
  {
    RequestBinding binding(contextWithId("upper"));
    ASSERT_TRUE(SetLogPathForRequestor("HALVO").ok());
    Info("to file");
  }
  EXPECT_EQ(capture.linesWith("to stdout").size(), 1u);
  EXPECT_TRUE(capture.linesWith("to file").empty());
  // The end of the binding is not enough here, because another thread writes a requestor's file;
  // without the wait the file could still be empty.
  Flush();
  EXPECT_EQ(ReadLines(folder.str() + "/halvo/zoltra.log").size(), 1u);
}

// A dot in the last part of the path makes it a file; otherwise it is a folder and zoltra.log is
// put in it. A dot in an earlier part does not count, so "/x/a.b/run" is a folder, and a backslash
// separates parts as a slash does.
TEST(LoggerTest, FolderOrFileRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"/x/logs/", "/x/logs/zoltra.log"},      {"/x/logs", "/x/logs/zoltra.log"},
      {"/x/a.b/run", "/x/a.b/run/zoltra.log"}, {"/x/solve.txt", "/x/solve.txt"},
      {"D:\\x\\run.1", "D:\\x\\run.1"},        {"D:\\x\\logs\\", "D:\\x\\logs\\zoltra.log"},
  };
  for (const auto& [path, file] : cases) EXPECT_EQ(LogFileForPath(path), file) << path;
}

// Refused are a relative path, a drive path, a path that climbs with "..", and a path whose last
// part is a symbolic link.
TEST(LoggerTest, RequestPathsThatCouldReachOtherFilesAreRefused) {
  LogCapture capture;
  TempFolder folder;
  std::filesystem::create_directories(folder.str() + "/real");
  // The link's target does not exist. Opening the link for writing would create it, so its absence
  // further down proves that the link was not followed.
  std::filesystem::create_symlink(folder.str() + "/real/target.log", folder.str() + "/link.log");
  {
    RequestBinding binding(contextWithId("req-4"));
    Info("buffered");
    const std::string refused[] = {"logs/relative", "D:\\logs", folder.str() + "/a/../../etc/x.log",
                                   folder.str() + "/link.log"};
    for (const auto& path : refused) {
      EXPECT_FALSE(SetLogPath(path).ok()) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(folder.str() + "/real/target.log"));
    // A refused path leaves the logger as it was: still buffering, replayed by the fallback path.
    ASSERT_TRUE(SetLogPath(folder.str() + "/fallback").ok());
  }
  EXPECT_EQ(ReadLines(folder.str() + "/fallback/zoltra.log").size(), 1u);
}

TEST(LoggerTest, FolderUnderTheTemporaryFolderIsPrivateAndMustNotBeALink) {
  TempFolder folder;
  const char* previous = std::getenv("TMPDIR");
  // The text is copied because changing the environment can invalidate the pointer; afterwards
  // previous just tells whether the variable was set at all.
  const std::string saved = previous != nullptr ? previous : "";
  ::setenv("TMPDIR", folder.str().c_str(), 1);
  {
    LogCapture capture;
    RequestBinding binding(contextWithId("req-5"));
    ASSERT_TRUE(SetLogPath(config::DefaultLogFolder() + "/zoltra.log").ok());
    struct stat info {};
    ASSERT_EQ(::stat(config::DefaultLogFolder().c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds; 0700 leaves the folder to its
    // owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::filesystem::create_directories(folder.str() + "/elsewhere");
    // Stands for a link placed where a log folder is expected. The folder it points to must stay
    // empty, which shows that nothing was created through it.
    std::filesystem::create_directory_symlink(folder.str() + "/elsewhere",
                                              folder.str() + "/planted");
    EXPECT_FALSE(SetLogPath(folder.str() + "/planted/zoltra.log").ok());
    EXPECT_TRUE(std::filesystem::is_empty(folder.str() + "/elsewhere"));

    // The start-up check names the folder it refuses.
    std::filesystem::create_directories(folder.str() + "/foreign");
    // Giving a folder to another user takes privileges, so this step needs the test to run as
    // root.
    ASSERT_EQ(::chown((folder.str() + "/foreign").c_str(), 65534, 65534), 0);
    std::ofstream(folder.str() + "/file") << "x";
    const struct {
      const char* name;
      std::string error;
    } refused[] = {
        {"planted", " is a symbolic link"},
        {"foreign", " belongs to another user"},
        {"file", " is not a folder"},
    };
    for (const auto& c : refused) {
      const std::string planted = folder.str() + "/" + c.name;
      // The path asked for is one level deeper and does not exist. The error must name the parent
      // that was refused, not the path that was passed in.
      auto status = PrepareLogFolder(planted + "/sub");
      ASSERT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.error().text(), "log folder " + planted + c.error);
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.str() + "/elsewhere"));
    EXPECT_TRUE(std::filesystem::is_empty(folder.str() + "/foreign"));
  }
  // A variable that was unset before is removed again, since an empty value is not the same as
  // none.
  if (previous != nullptr) {
    ::setenv("TMPDIR", saved.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

TEST(LoggerTest, FileRotatesAtItsSizeLimit) {
  TempFolder folder;
  config::LoggerConfig config = config::GetDefaultLoggerConfig();
  config.Rotation = config::RotationConfig{1, 2, 90, false};
  LogCapture capture(config);
  {
    RequestBinding binding(contextWithId("req-6"));
    ASSERT_TRUE(SetLogPath(folder.str() + "/rot").ok());
    // 1200 lines of 1000 bytes and a header each make over 1.2 million bytes. That is more than
    // the limit of 1,048,576 bytes checked at the end but less than twice as much, so the file
    // rotates exactly once.
    const std::string payload(1000, 'x');
    for (int i = 0; i < 1200; ++i) Info("filler", "data", payload);
    // A request that logs this much has written most of it before it ends.
    EXPECT_GT(std::filesystem::file_size(folder.str() + "/rot/zoltra.log"), 0u);
  }
  size_t backups = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder.str() + "/rot")) {
    const std::string name = item.path().filename().string();
    if (name != "zoltra.log") {
      ++backups;
      EXPECT_TRUE(name.starts_with("zoltra-") && name.ends_with(".log")) << name;
    }
  }
  EXPECT_EQ(backups, 1u);
  EXPECT_LE(std::filesystem::file_size(folder.str() + "/rot/zoltra.log"), 1024u * 1024u);
}

// The counter belongs to the binding and not to the thread: "one" takes 0 and 1, and "two" starts
// again at 0 on the same thread.
TEST(LoggerTest, GuardUnbindsAndAFreshRequestStartsAtZero) {
  LogCapture capture;
  EXPECT_FALSE(GetCurrentContext().has_value());
  UnbindRequestContext();  // never bound: nothing happens
  {
    RequestBinding binding(contextWithId("one"));
    EXPECT_TRUE(GetCurrentContext().has_value());
    Info("a");
    Info("b");
  }
  EXPECT_FALSE(GetCurrentContext().has_value());
  {
    RequestBinding binding(contextWithId("two"));
    Info("c");
  }
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(ParseLine(lines[2]).requestId, "two");
  EXPECT_EQ(ParseLine(lines[2]).sequenceId, "0");
}

// The context read back carries the id given to it when it was bound, and binding that context
// again must keep the id instead of making a new one.
TEST(LoggerTest, BindingAContextAgainReusesItsBindingId) {
  LogCapture capture;
  RequestBinding binding(contextWithId("same"));
  const auto bound = GetCurrentContext();
  ASSERT_TRUE(bound.has_value());
  const std::string id = bound->BindingID();
  EXPECT_EQ(id.size(), 36u);
  BindRequestContext(*bound);
  EXPECT_EQ(GetCurrentContext()->BindingID(), id);
}

// A small fixed pool, as the HTTP server keeps: threads serve request after request.
class Pool {
 public:
  explicit Pool(size_t threads) {
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
  }
  // Waits for every submitted job, since a worker leaves only when the queue is empty. The end of
  // a block that holds a pool therefore means that all its requests are done.
  ~Pool() {
    {
      // The flag is set under the lock. Otherwise a worker that has just found it false, but is
      // not waiting yet, could miss the wake-up and sleep for ever, and the join would hang.
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
  }
  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Being woken to stop is not enough to leave: with jobs still queued the worker carries on
        // and finishes them first.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs outside the lock, so that the other workers can take jobs meanwhile and requests
      // really overlap.
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// A request's own path is written by the request; a requestor's file by its writer thread, which
// Flush waits for.
TEST(LoggerTest, ConcurrentRequestsOnReusedThreadsKeepTheirOwnIdsAndFiles) {
  TempFolder folder;
  config::LoggerConfig config = config::GetDefaultLoggerConfig();
  config.RequestorLogPaths = {{"HALVO", folder.str() + "/requestor/"}};
  constexpr int kRequests = 24;
  constexpr int kLines = 40;
  // The same load runs against both ways of writing a file, each with its own file and a fresh
  // capture, so counts from the first round cannot leak into the second.
  for (const bool requestor : {false, true}) {
    SCOPED_TRACE(requestor ? "requestor's file" : "request's own path");
    LogCapture capture(config);
    const std::string shared =
        folder.str() + (requestor ? "/requestor/zoltra.log" : "/shared/zoltra.log");
    {
      // Four threads for 24 requests make threads serve several in turn, so an id, counter or path
      // left over from an earlier request would show up in a later one.
      Pool pool(4);
      for (int request = 0; request < kRequests; ++request) {
        pool.submit([request, shared, requestor] {
          RequestBinding binding(contextWithId("req-" + std::to_string(request)));
          Info("start");
          // Even requests log to the shared file; odd ones never set a path.
          if (request % 2 == 0) {
            ASSERT_TRUE((requestor ? SetLogPathForRequestor("HALVO") : SetLogPath(shared)).ok());
          }
          for (int i = 1; i < kLines; ++i) Info("line", "i", i);
        });
      }
    }
    // Needed for the requestor's file. In the other round the pool's end has already closed the
    // requests, and with them their writes.
    Flush();
    std::map<std::string, std::vector<int>> fileSequences;
    std::string previous;
    for (const auto& line : ReadLines(shared)) {
      const auto parsed = ParseLine(line);
      // Each request's lines went in one write: another request's never come between them.
      if (parsed.requestId != previous) {
        EXPECT_FALSE(fileSequences.contains(parsed.requestId)) << parsed.requestId;
      }
      previous = parsed.requestId;
      fileSequences[parsed.requestId].push_back(toInt(parsed.sequenceId));
    }
    // Just the 12 even requests may appear in the file; an odd one here would mean that a path had
    // passed from one request to another.
    EXPECT_EQ(fileSequences.size(), static_cast<size_t>(kRequests / 2));
    for (const auto& [id, sequences] : fileSequences) {
      const int number = toInt(id.substr(4));
      EXPECT_EQ(number % 2, 0) << id;
      ASSERT_EQ(sequences.size(), static_cast<size_t>(kLines)) << id;
      // Number 0 is "start", logged before the path and replayed, and 1 to 39 are the lines after
      // it. The file must hold them in exactly this order, with no gap or repeat.
      for (int i = 0; i < kLines; ++i) EXPECT_EQ(sequences[i], i) << id;
    }
    std::map<std::string, int> stdoutCounts;
    for (const auto& line : capture.lines()) ++stdoutCounts[ParseLine(line).requestId];
    for (int request = 0; request < kRequests; ++request) {
      // Even ones: only the line before the path.
      const int expected = request % 2 == 0 ? 1 : kLines;
      EXPECT_EQ(stdoutCounts["req-" + std::to_string(request)], expected) << request;
    }
  }
}

}  // namespace
}  // namespace solver::logger

namespace solver::logger {
namespace {

// Standard output as installed, a descriptor written by many requests at once: every line of
// every request reaches it whole, each request's in the order logged, and Sync returns once all
// are there.
TEST(LoggerTest, ConsoleLinesOfConcurrentRequestsReachTheDescriptorWholeAndInOrder) {
  TempFolder folder;
  const std::string console = folder.str() + "/console.log";
  // Does without LogCapture, because the lines must go to the real descriptor; the logger is
  // therefore reset and initialised by hand.
  ResetForTest();
  ASSERT_TRUE(InitGlobalLogger(config::GetDefaultLoggerConfig()).ok());
  // Keeps a second descriptor for the real standard output, so that it can be put back after the
  // file has taken its place.
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDOUT_FILENO);
  ::close(file);
  constexpr int kThreads = 16;
  constexpr int kLines = 300;
  {
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        RequestBinding binding(contextWithId("req-" + std::to_string(t)));
        for (int i = 0; i < kLines; ++i) Info("line", "i", i, "padding", std::string(64, 'x'));
      });
    }
    for (auto& thread : threads) thread.join();
  }
  // Must come before the real output is put back, or lines still waiting would be written there
  // and be missing from the file. The result is checked only after that, so a failure message does
  // not end up in the captured file.
  const bool synced = Sync().ok();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  // Leaves no initialised logger behind for the tests that follow.
  ResetForTest();
  EXPECT_TRUE(synced);
  std::map<std::string, int> next;
  size_t count = 0;
  for (const auto& line : ReadLines(console)) {
    const auto parsed = ParseLine(line);
    // A request seen for the first time starts at 0, because the map creates its counter with that
    // value. Each line must carry exactly the next number of its request, so a lost, repeated,
    // swapped or torn line fails here, while lines of different requests may mix freely.
    ASSERT_EQ(parsed.rest, "line {\"i\":" + std::to_string(next[parsed.requestId]) +
                               ",\"padding\":\"" + std::string(64, 'x') + "\"}")
        << line;
    ++next[parsed.requestId];
    ++count;
  }
  // Lines lost at the end of a request leave no gap for the loop to notice; the total of 16 * 300
  // = 4800 catches them.
  EXPECT_EQ(count, size_t{kThreads} * kLines);
  EXPECT_EQ(next.size(), size_t{kThreads});
}

}  // namespace
}  // namespace solver::logger

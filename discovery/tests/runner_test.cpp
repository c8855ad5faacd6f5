#include "runner.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_line.hpp"
#include "probe.hpp"

namespace {

namespace fs = std::filesystem;
using trawlen::ServerInfo;

// Holds every probe until five run at once (or all addresses have started), so a test sees the
// workers' parallelism without timing anything.
class GatedProbe {
 public:
  explicit GatedProbe(size_t expected) : expected_(expected) {}

  ServerInfo operator()(std::string_view address, std::int64_t timeout) {
    std::unique_lock lock(mutex_);
    ++running_;
    ++started_;
    widest_ = std::max(widest_, running_);
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(10),
                      [this] { return running_ >= trawlen::kWorkers || started_ >= expected_; });
    --running_;
    ServerInfo info = trawlen::failedRecord(address, "VQ-DIS-00001");
    info.Model = std::to_string(timeout);
    return info;
  }
  int widest() const { return widest_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t expected_;
  size_t started_ = 0;
  int running_ = 0;
  int widest_ = 0;
};

TEST(Workers, FiveProbesRunAtOnceAndResultsKeepInputOrder) {
  for (size_t count : {size_t{2}, size_t{23}}) {
    std::vector<std::string> addresses;
    for (size_t i = 0; i < count; ++i)
      addresses.push_back("10.0.0." + std::to_string(i % 7));  // duplicates too
    GatedProbe gate(count);
    auto results = trawlen::discoverAll(
        addresses, 7, [&gate](std::string_view a, std::int64_t t) { return gate(a, t); });
    ASSERT_EQ(results.size(), count);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(results[i].IP, addresses[i]);
      EXPECT_EQ(results[i].Model, "7");
    }
    EXPECT_EQ(gate.widest(), static_cast<int>(std::min<size_t>(count, trawlen::kWorkers)));
  }
}

ServerInfo fakeProbe(std::string_view address, std::int64_t) {
  if (address == "live") {
    return {"live", "c.example", "c",   "Box <A&B>", "Morva 6", "1.5",
            "None", "N/A",       "QVX", "AA:BB",     ""};
  }
  return trawlen::failedRecord(address, "VQ-DIS-00001");
}

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

ProgramRun run(std::vector<std::string> args) {
  args.insert(args.begin(), "trawlen");
  std::ostringstream out;
  std::ostringstream err;
  int status = trawlen::runProgram(args, out, err, fakeProbe);
  return {status, out.str(), err.str()};
}

TEST(Program, PrintsTheArrayOfRecordsInInputOrder) {
  ProgramRun result = run({"--ip", "live"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, R"([
  {
    "ip": "live",
    "fqdn": "c.example",
    "hostName": "c",
    "model": "Box \u003cA\u0026B\u003e",
    "morva": "Morva 6",
    "morvaVersion": "1.5",
    "externalManager": "None",
    "externalManagerUri": "N/A",
    "vendor": "QVX",
    "certificateFingerprint": "AA:BB"
  }
]
)");

  fs::path file =
      fs::temp_directory_path() / ("trawlen-runner-" + std::to_string(::getpid()) + ".txt");
  std::ofstream(file) << "dead\nlive\r\n#skip\ndead\n";
  result = run({"-input=" + file.string(), "-timeout", "3"});
  fs::remove(file);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.find(R"("ip": "dead")"), result.out.find(R"("ip")"));
  EXPECT_NE(result.out.rfind(R"("error": "VQ-DIS-00001")"),
            result.out.find(R"("error": "VQ-DIS-00001")"));
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '{'), 3);
  EXPECT_NE(result.out.find(R"(  {
    "ip": "dead",
    "fqdn": "",
    "hostName": "",
    "model": "",
    "morva": "",
    "morvaVersion": "",
    "externalManager": "",
    "externalManagerUri": "",
    "vendor": "",
    "certificateFingerprint": "",
    "error": "VQ-DIS-00001"
  })"),
            std::string::npos);
}

TEST(Program, CommandLineMistakesEndWithTheirStatus) {
  const std::string usage = "Usage of trawlen:\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errStart;  // standard error starts with this, then the usage text when `withUsage`
    bool withUsage;
  } cases[] = {
      {{}, 1, "Error: Either --ip or --input must be specified\n", true},
      {{"--ip", ""}, 1, "Error: Either --ip or --input must be specified\n", true},
      {{"--ip", "a", "--input", "f"}, 1, "Error: Cannot specify both --ip and --input\n", true},
      {{"--input", "/nonexistent/list"},
       1,
       "Error: Failed to open input file: open /nonexistent/list: no such file or directory\n",
       false},
      {{"--port", "1"}, 2, "flag provided but not defined: -port\n", true},
      {{"--timeout", "soon"}, 2, "invalid value \"soon\" for flag -timeout: parse error\n", true},
      {{"-help"}, 0, "", true},
  };
  for (const Case& c : cases) {
    ProgramRun result = run(c.args);
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, c.status) << label;
    EXPECT_EQ(result.out, "") << label;
    EXPECT_EQ(result.err.substr(0, c.errStart.size()), c.errStart) << label;
    std::string after = result.err.substr(std::min(c.errStart.size(), result.err.size()));
    if (c.withUsage) {
      EXPECT_EQ(after, trawlen::usageText("trawlen")) << label;
    } else {
      EXPECT_EQ(after, "") << label;
    }
  }
}

TEST(Program, ZeroTimeOutStillPrintsTheArray) {
  std::ostringstream out;
  std::ostringstream err;
  int status = trawlen::runProgram({"trawlen", "--ip", "127.0.0.1:1", "--timeout", "0"}, out, err,
                                   trawlen::discoverServer);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.str().find(R"("error": "VQ-DIS-00001")"), std::string::npos);
}

}  // namespace

// A stand-in for the controller tool: a small script installed where the adapter looks for the
// tool. Each run appends its arguments, working folder, environment and the credentials it read
// to "calls" in its working folder (the adapter's cache folder) and answers from scenario files there:
// "step<N>.out"/"step<N>.code" for run N, else "default.out"/"default.code"; "step<N>.hang" makes
// run N write its process id to "pid", then "started", and hang.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fm::testing {

struct ToolCall {
  std::vector<std::string> args;
  std::string cwd;
  // "TMPDIR=...", "TMP=...", "MORVAADAPTER_READ_TIMEOUT=...", "MORVAREST_MAX_ANSWER_BYTES=..."
  std::vector<std::string> env;
  std::string payloadMode;       // permission bits of a payload file argument, e.g. "600"
  // What the run read from the descriptor after "--credentials-fd", line breaks shown as "|".
  std::string credentials;
};

class FakeTool {
 public:
  // Installs the tool as <root>/rest/morvarest/morvarest and <root>/rest/morvaadapter.
  static void install(const std::filesystem::path& root);
  static void answer(const std::filesystem::path& folder, int step, const std::string& output,
                     int code);
  static void answerAlways(const std::filesystem::path& folder, const std::string& output,
                           int code);
  static void hang(const std::filesystem::path& folder, int step);
  static std::vector<ToolCall> calls(const std::filesystem::path& folder);
  // How often "logconfig" ran in the tool folders under `root`.
  static int logconfigRuns(const std::filesystem::path& root);
};

}  // namespace fm::testing

/*
 * Installs a shell script in place of the tool and exchanges plain files with it. Tests write
 * scenario files into the script's working folder before a run, and afterwards the log it left
 * there is parsed back into one record per run.
 */
#include "support/fake_tool.hpp"

#include <fstream>
#include <sstream>

namespace fm::testing {

namespace {

// Runs are numbered from 1 by the "count" file in the working folder; logconfig calls exit first
// and take no number. The log entry is closed before a hang, so a hanging run is already recorded.
// "pid" is written before "started", and exec keeps that process id, so whoever sees "started" can
// read the pid.
constexpr const char* kScript = R"SH(#!/bin/sh
if [ "$1" = logconfig ]; then echo "$PWD" >> "$(dirname "$0")/logconfig.calls"; echo "logging configured"; exit 0; fi
n=$(cat count 2>/dev/null || echo 0); n=$((n+1)); echo "$n" > count
{
  echo "call $n"
  echo "cwd $PWD"
  echo "env TMPDIR=$TMPDIR"
  echo "env TMP=$TMP"
  echo "env MORVAADAPTER_READ_TIMEOUT=$MORVAADAPTER_READ_TIMEOUT"
  echo "env MORVAREST_MAX_ANSWER_BYTES=$MORVAREST_MAX_ANSWER_BYTES"
  prev=
  for a in "$@"; do
    printf 'arg %s\n' "$a"
    case "$a" in *JsonPayload_*) cp "$a" "payload$n.json"; echo "payload-mode $(stat -c %a "$a")";; esac
    [ "$prev" = --credentials-fd ] && echo "credentials $(eval "cat <&$a" | tr '\n' '|')"
    prev=$a
  done
  echo end
} >> calls
if [ -f "step$n.hang" ]; then echo $$ > pid; touch started; exec sleep 300; fi
s="step$n"; [ -f "$s.code" ] || s=default
[ -f "$s.out" ] && cat "$s.out"
exit "$(cat "$s.code" 2>/dev/null || echo 0)"
)SH";

void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void writeTool(const std::filesystem::path& path) {
  writeFile(path, kScript);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

}  // namespace

void FakeTool::install(const std::filesystem::path& root) {
  writeTool(root / "rest" / "morvarest" / "morvarest");
  writeTool(root / "rest" / "morvaadapter");
}

void FakeTool::answer(const std::filesystem::path& folder, int step, const std::string& output,
                      int code) {
  writeFile(folder / ("step" + std::to_string(step) + ".out"), output);
  writeFile(folder / ("step" + std::to_string(step) + ".code"), std::to_string(code));
}

void FakeTool::answerAlways(const std::filesystem::path& folder, const std::string& output,
                            int code) {
  writeFile(folder / "default.out", output);
  writeFile(folder / "default.code", std::to_string(code));
}

void FakeTool::hang(const std::filesystem::path& folder, int step) {
  writeFile(folder / ("step" + std::to_string(step) + ".hang"), "");
}

// A record is kept only when its "end" line is reached, so a half-written run is left out. A
// missing log gives an empty list.
std::vector<ToolCall> FakeTool::calls(const std::filesystem::path& folder) {
  std::ifstream in(folder / "calls");
  std::vector<ToolCall> out;
  ToolCall current;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("call ")) {
      current = ToolCall{};
    } else if (line.starts_with("cwd ")) {
      current.cwd = line.substr(4);
    } else if (line.starts_with("env ")) {
      current.env.push_back(line.substr(4));
    } else if (line.starts_with("arg ")) {
      current.args.push_back(line.substr(4));
    } else if (line.starts_with("credentials ")) {
      current.credentials = line.substr(12);
    } else if (line.starts_with("payload-mode ")) {
      current.payloadMode = line.substr(13);
    } else if (line == "end") {
      out.push_back(current);
    }
  }
  return out;
}

// The script logs these calls beside itself, not in the working folder, so both install folders
// are read. Each line is one call, and a missing file counts as zero.
int FakeTool::logconfigRuns(const std::filesystem::path& root) {
  int runs = 0;
  for (const auto& file :
       {root / "rest" / "morvarest" / "logconfig.calls", root / "rest" / "logconfig.calls"}) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) ++runs;
  }
  return runs;
}

}  // namespace fm::testing

/*
 * Turns a message into one line with a local timestamp and writes it to standard error; the lock
 * is static, so copies of the returned callable share it.
 */
#include "infrastructure/bundle/repository/plain_log.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace solver::bundle {

std::string FormatPlainLogLine(std::chrono::system_clock::time_point time,
                               std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 8 print as 2024 and 09.
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     message);
}

PlainLog StandardErrorLog() {
  return [](std::string_view message) {
    static std::mutex mutex;  // whole lines from concurrent requests
    const std::string line = FormatPlainLogLine(std::chrono::system_clock::now(), message);
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
  };
}

}  // namespace solver::bundle

// The repositories' plain log: skipped bundle folders, cache failures and ignored arguments go to
// standard error as "YYYY/MM/DD HH:MM:SS message", apart from the structured solver log.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace solver::bundle {

// Receives one message without its time prefix.
using PlainLog = std::function<void(std::string_view message)>;

// Writes each message to standard error with the local date and time in front.
PlainLog StandardErrorLog();

// "2024/09/05 07:03:09 message" in local time.
std::string FormatPlainLogLine(std::chrono::system_clock::time_point time,
                               std::string_view message);

}  // namespace solver::bundle

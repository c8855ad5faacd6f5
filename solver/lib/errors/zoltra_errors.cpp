#include "lib/errors/zoltra_errors.hpp"

#include <ctime>

#include <fmt/format.h>

namespace solver::errors {
namespace {

std::string textAt(const std::vector<ErrorValue>& values, size_t index) {
  if (const auto* text = std::get_if<std::string>(&values[index])) return *text;
  return {};
}

int64_t integerAt(const std::vector<ErrorValue>& values, size_t index) {
  if (const auto* number = std::get_if<int64_t>(&values[index])) return *number;
  return 0;
}

}  // namespace

std::string LocalTimestampRFC3339() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(stamp) + "Z";
  const long absolute = offset < 0 ? -offset : offset;
  return fmt::format("{}{}{:02}:{:02}", stamp, offset < 0 ? '-' : '+', absolute / 3600,
                     (absolute % 3600) / 60);
}

std::string ZOLTRAErrors::message() const {
  return ErrMsg.empty() ? std::string("ZOLTRA Error: Unknown error occurred") : ErrMsg;
}

std::string ZOLTRAErrors::ErrorFromValues(const std::vector<ErrorValue>& values) {
  if (values.empty()) return message();
  TimeStamp = LocalTimestampRFC3339();
  for (size_t i = 0; i < values.size() && i < 7; ++i) {
    switch (i) {
    case 0: ErrMsg = textAt(values, i); break;
    case 1: {
      const auto* code = std::get_if<constants::ZoltraReturnCode>(&values[i]);
      ReturnCode = code != nullptr ? *code : constants::ZoltraReturnCode::Success;
      break;
    }
    case 2: ExtendedInfo = textAt(values, i); break;
    case 3: Severity = integerAt(values, i); break;
    case 4: ReportedFor = textAt(values, i); break;
    case 5: Reason = textAt(values, i); break;
    case 6: StatusCode = integerAt(values, i); break;
    default: break;
    }
  }
  if (Severity == 0) Severity = 3;
  if (ReportedFor.empty()) ReportedFor = "ZOLTRA Engine";
  return message();
}

}  // namespace solver::errors

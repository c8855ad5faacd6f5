/*
 * Writes the diagnostics of the token service to two places. TPMLogger builds a line from its
 * class, operation and masked application id and passes it to the native debug log, swallowing
 * exceptions. Logger formats narrow or wide messages into fixed buffers and appends them to a file
 * through write(), which turns the object off when the file cannot be opened.
 */
#include "apptoken/tpm_logger.hpp"

#include <cstdio>
#include <ctime>
#include <cwchar>

#include "apptoken/tpm_forms.hpp"
#include "serverlib/debug_log.hpp"

namespace Morva::VNIC {

// The conversion to ustl::string stays inside the try: an exception that left this noexcept
// function would end the process.
void TPMLogger::LogMessage(int level, const char* message) const noexcept {
  try {
    LogMessage(level, ustl::string(message));
  } catch (...) {}
}

void TPMLogger::LogMessage(int level, const ustl::string& message) const noexcept {
  try {
    // TPM_INFO and unknown levels keep these defaults.
    uint32_t debugLevel = qxsrv::kDebugInfo;
    const wchar_t* format = L"%hs, InfoMessage:\"%hs\"\n";
    if (level == TPM_WARNING) {
      debugLevel = qxsrv::kDebugWarning;
      format = L"%hs, WarnMessage:\"%hs\"\n";
    } else if (level == TPM_ERROR) {
      debugLevel = qxsrv::kDebugError;
      format = L"%hs, ErrorMessage:\"%hs\"\n";
    }
    ustl::string prefix("TPMLOG ");
    prefix += className;
    prefix += "::";
    prefix += operationName;
    // Of a longer id only the last four characters appear: "app-12345678" is logged as XX5678.
    prefix += " : hostAppId:\"XX";
    prefix += TPMStringUtil::MaskString(hostAppId, 4);
    prefix += "\"";
    if (_DebugPrintEnabled(debugLevel)) _DebugPrint(format, prefix.c_str(), message.c_str());
  } catch (...) {
    // logging never fails an operation
  }
}

}  // namespace Morva::VNIC

// The instance is never deleted, so destructors that run at exit can still log.
Logger& Logger::getInstance() {
  static Logger* instance = new Logger();  // lives until exit
  return *instance;
}

// Longer messages are cut to 1023 characters.
void Logger::TPMLogMessage(int level, const char* component, const char* format, ...) {
  if (disabled) return;
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  write(level, component, message);
}

void Logger::TPMLogMessage(int level, const char* component, const wchar_t* format, ...) {
  if (disabled) return;
  wchar_t wide[1024];
  va_list args;
  va_start(args, format);
  int written = std::vswprintf(wide, 1024, format, args);
  va_end(args);
  // vswprintf fails on overflow: keep what fits, as the cut narrow form does.
  if (written < 0) wide[1023] = 0;
  char message[1024];
  std::mbstate_t state{};
  // The conversion follows the current C locale. A character that it cannot express makes the call
  // fail, and the line is then written with an empty message.
  const wchar_t* source = wide;
  size_t converted = std::wcsrtombs(message, &source, sizeof(message) - 1, &state);
  if (converted == static_cast<size_t>(-1)) converted = 0;
  message[converted] = 0;
  write(level, component, message);
}

void Logger::write(int level, const char* component, const char* message) {
  // The order must match DBGLevel, where ERROR is 2 and WARNING is 3; TPMDebugLevel numbers them
  // the other way round.
  static const char* const kNames[] = {"INFO", "DEBUG", "ERROR", "WARNING"};
  const char* levelName = level >= 0 && level <= 3 ? kNames[level] : "UNKNOWN";
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  // The file is opened and closed for each line, so nothing stays open between calls.
  std::FILE* file = std::fopen(fileName.c_str(), "a");
  if (file == nullptr) {
    disabled = true;
    std::fprintf(stderr, "Error: Failed to open or create log file: %s\n", fileName.c_str());
    return;
  }
  std::fprintf(file, "[%s] %s - %s: %s\n", stamp, levelName, component, message);
  std::fclose(file);
}

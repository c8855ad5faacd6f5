// Diagnostics of the application-token service: TPMLogger writes one masked, prefixed line per
// message to the native debug log; Logger is the TPM stack's own small file log.
#pragma once

#include <cstdarg>
#include <string>

#include "serverlib/ustl_string.hpp"

namespace Morva::VNIC {

enum TPMDebugLevel { TPM_INFO = 0, TPM_WARNING = 1, TPM_ERROR = 2 };

class TPMLogger {
 public:
  TPMLogger(const ustl::string& hostAppId, const ustl::string& className,
            const ustl::string& operationName)
      : className(className), operationName(operationName), hostAppId(hostAppId) {}

  void LogMessage(int level, const ustl::string& message) const noexcept;
  void LogMessage(int level, const char* message) const noexcept;

  ustl::string className;
  ustl::string operationName;
  ustl::string hostAppId;
};

}  // namespace Morva::VNIC

enum DBGLevel { DBG_INFO = 0, DBG_DEBUG = 1, DBG_ERROR = 2, DBG_WARNING = 3 };

// Appends time-stamped lines to a file in the current folder; silent for good once the file
// cannot be opened.
class Logger {
 public:
  static Logger& getInstance();
  explicit Logger(std::string fileName = "TSSCPP_Log.txt") : fileName(std::move(fileName)) {}

  void TPMLogMessage(int level, const char* component, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  void TPMLogMessage(int level, const char* component, const wchar_t* format, ...);

  bool disabled = false;
  std::string fileName;

 private:
  void write(int level, const char* component, const char* message);
};

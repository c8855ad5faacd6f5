// The per-server adapter log "<log folder>/<key>/server.log" (50 MB, 3 backups). Loggers of one key
// share one writer, which is released when the last of them goes, so no file stays open for a
// server nobody works on and no two writers rotate one file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/server/morvaadapter/models/models.hpp"
#include "app/server/logger/logger.hpp"

namespace fm::morvaadapter {

// The adapter's log: the process logger's line format under the module "morvaadapter", written to
// the server's own file only, or to the process-wide log when there is no server key or file.
class AdapterLogger final : public models::Logger {
 public:
  explicit AdapterLogger(std::unique_ptr<logger::Logger> inner) : inner_(std::move(inner)) {}

  void Debug(std::string_view message, const models::LogPairs& pairs = {},
             ::common::source_location where = ::common::source_location::current()) override;
  void Error(std::string_view message, const models::LogPairs& pairs = {},
             ::common::source_location where = ::common::source_location::current()) override;
  void Info(std::string_view message, const models::LogPairs& pairs = {},
            ::common::source_location where = ::common::source_location::current()) override;
  void Warn(std::string_view message, const models::LogPairs& pairs = {},
            ::common::source_location where = ::common::source_location::current()) override;
  void LogCommand(std::string_view operation, std::string_view command,
                  ::common::source_location where = ::common::source_location::current()) override;
  void LogResponse(std::string_view operation, int exitCode, std::string_view response,
                   ::common::source_location where = ::common::source_location::current()) override;
  void LogRetry(std::string_view operation, int attempt, int maxRetries, std::string_view reason,
                ::common::source_location where = ::common::source_location::current()) override;
  // Closes the server file; the writer itself is let go with the last logger holding it.
  common::Status Close();

 private:
  std::unique_ptr<logger::Logger> inner_;
};

// A logger on "<log folder>/<key>/server.log" (50 MB, 3 backups), or on the process-wide log when
// the key is empty or the file cannot be had. Loggers of one key share one file writer.
std::shared_ptr<AdapterLogger> NewAdapterLogger(const std::string& key);

std::string formatKVPairs(const models::LogPairs& values);
std::string redactCredentials(std::string_view args);

}  // namespace fm::morvaadapter

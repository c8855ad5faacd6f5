#include "app/server/morvaadapter/adapter_logger.hpp"

#include <chrono>
#include <filesystem>

#include "app/server/logger/server_logs.hpp"
#include "common/text.hpp"

namespace fm::morvaadapter {

namespace {

constexpr size_t kMaxLoggedResponse = 2048;

}  // namespace

std::string formatKVPairs(const models::LogPairs& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); i += 2) {
    out += "  ";
    out += values[i].text();
    if (i + 1 < values.size()) {
      out += '=';
      out += values[i + 1].text();
    }
  }
  return out;
}

std::string redactCredentials(std::string_view args) {
  std::vector<std::string> words;
  for (std::string_view word : common::text::splitFields(args)) words.emplace_back(word);
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] == "-u" || words[i] == "-p") {
      if (i + 1 < words.size()) words[++i] = "***";
    } else if (words[i].starts_with("--salt")) {
      if (words[i].find('=') != std::string::npos) {
        words[i] = "--salt=***";
      } else if (i + 1 < words.size()) {
        words[++i] = "***";
      }
    }
  }
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

void AdapterLogger::Debug(std::string_view message, const models::LogPairs& pairs,
                          ::common::source_location where) {
  inner_->logAt(logger::Level::kDebug, where, std::string(message) + formatKVPairs(pairs));
}
void AdapterLogger::Info(std::string_view message, const models::LogPairs& pairs,
                         ::common::source_location where) {
  inner_->logAt(logger::Level::kInfo, where, std::string(message) + formatKVPairs(pairs));
}
void AdapterLogger::Warn(std::string_view message, const models::LogPairs& pairs,
                         ::common::source_location where) {
  inner_->logAt(logger::Level::kWarning, where, std::string(message) + formatKVPairs(pairs));
}
void AdapterLogger::Error(std::string_view message, const models::LogPairs& pairs,
                          ::common::source_location where) {
  inner_->logAt(logger::Level::kError, where, std::string(message) + formatKVPairs(pairs));
}

void AdapterLogger::LogCommand(std::string_view operation, std::string_view command,
                               ::common::source_location where) {
  inner_->logAt(logger::Level::kInfo, where,
                "executing morvaadapter command  operation=" + std::string(operation) +
                    " args=" + redactCredentials(command));
}

void AdapterLogger::LogResponse(std::string_view operation, int exitCode, std::string_view response,
                                ::common::source_location where) {
  std::string shown(response.substr(0, kMaxLoggedResponse));
  if (response.size() > kMaxLoggedResponse) shown += "...[truncated]";
  inner_->logAt(logger::Level::kDebug, where,
                "morvaadapter response  operation=" + std::string(operation) +
                    " exitCode=" + std::to_string(exitCode) + " response=" + shown);
}

void AdapterLogger::LogRetry(std::string_view operation, int attempt, int maxRetries,
                             std::string_view reason, ::common::source_location where) {
  inner_->logAt(logger::Level::kWarning, where,
                "retrying morvaadapter command  operation=" + std::string(operation) +
                    " attempt=" + std::to_string(attempt) +
                    " maxRetries=" + std::to_string(maxRetries) + " reason=" + std::string(reason));
}

common::Status AdapterLogger::Close() { return inner_->Close(); }

std::shared_ptr<AdapterLogger> NewAdapterLogger(const std::string& key) {
  if (!key.empty()) {
    auto writer = logger::ServerFileWriter(key, "server.log", 50, 3);
    if (writer) {
      return std::make_shared<AdapterLogger>(std::make_unique<logger::Logger>(
          "morvaadapter", std::vector<std::shared_ptr<logger::Writer>>{*writer}, true, 1));
    }
  }
  return std::make_shared<AdapterLogger>(std::make_unique<logger::Logger>(
      "morvaadapter", std::vector<std::shared_ptr<logger::Writer>>{}, false, 1));
}

}  // namespace fm::morvaadapter

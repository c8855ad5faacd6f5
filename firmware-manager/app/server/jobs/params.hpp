// A runner's parameters: the job's stored JSON text decoded once, through the record's field table,
// into the runner's typed record. Rows keep the text as it was written, so old rows read the same.
#pragma once

#include <string>
#include <string_view>

#include "app/server/logger/logger.hpp"
#include "common/json_lenient.hpp"

namespace fm::jobs {

// Lenient members of another JSON type count as absent, each named in a warning; text that is no
// JSON object reads as no parameters, with a warning saying why.
template <class T> T decodeJobParams(std::string_view jobID, std::string_view text) {
  auto decoded = common::json::decode<T>(text.empty() ? std::string_view("{}") : text);
  if (!decoded.ok()) {
    logger::Warn("Job {}: jobParams cannot be read ({}); reading none", jobID,
                 decoded.error().text());
    return T{};
  }
  for (const std::string& field : common::json::ignoredFields(*decoded))
    logger::Warn("Job {}: jobParams.{}; read as absent", jobID, field);
  return std::move(*decoded);
}

}  // namespace fm::jobs

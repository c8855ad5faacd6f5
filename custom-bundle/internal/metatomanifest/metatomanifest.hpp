// Converts a bundle's XML component catalogue (meta.xml) into its JSON form (manifest.json).
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/error.hpp"

namespace pendrall::metatomanifest {

struct ConvertOptions {
  // Stands in for a product's release date when the catalogue gives no full date.
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  // Zero: one worker per logical processor.
  unsigned workers = 0;
};

// Writes <outputDir>/manifest.json (folders made as needed). Missing content takes the defaults;
// only an unreadable file, a document without root element or a failed write is an error.
common::Status Convert(const std::string& metaXmlPath, const std::string& outputDir,
                       const ConvertOptions& options = {});

}  // namespace pendrall::metatomanifest

// Converts a bundle's XML component catalogue (meta.xml) into its JSON form (manifest.json).
#pragma once

#include <string>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace pendrall::metatomanifest {

struct ConvertOptions {
  // Its wall time stands in for a product's release date when the catalogue gives no full date.
  const common::Clock* clock = &common::systemClock();
  // Zero: one worker per logical processor.
  unsigned workers = 0;
};

// Writes <outputDir>/manifest.json (folders made as needed). Missing content takes the defaults;
// only an unreadable file, a document without root element or a failed write is an error.
common::Status Convert(const std::string& metaXmlPath, const std::string& outputDir,
                       const ConvertOptions& options = {});

}  // namespace pendrall::metatomanifest

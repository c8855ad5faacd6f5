// A component location in a temporary folder with bundles written as pkg_details.json.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "support/log_capture.hpp"

namespace solver::cbl::testing {

class PkgFolder {
 public:
  std::string location() const { return folder_.str(); }
  // Writes <location>/<id>/manifest/pkg_details.json.
  void write(const std::string& id, const std::string& text) const {
    std::filesystem::path manifest = std::filesystem::path(folder_.str()) / id / "manifest";
    std::filesystem::create_directories(manifest);
    std::ofstream(manifest / "pkg_details.json") << text;
  }

 private:
  solver::testing::TempFolder folder_;
};

}  // namespace solver::cbl::testing

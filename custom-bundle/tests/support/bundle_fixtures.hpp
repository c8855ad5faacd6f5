// Small base bundle documents that several build and command-line tests start from.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/temp_folder.hpp"

namespace pendrall::testing {

// Path inside the test folder and the file's content.
using FileTable = std::vector<std::pair<std::string, std::string>>;

inline void writeFiles(const common::testing::TempFolder& folder, const FileTable& files) {
  for (const auto& [path, content] : files) folder.write(path, content);
}

// A Kyr11 bundle's metadata.json with one component, p1 version v1, a critical network driver whose
// only file is `fileName` at version 1.0.
inline std::string oneDriverMetadata(const std::string& fileName) {
  return R"({"Bundles":[{"TRESKGeneration":["Kyr11"]}],"Components":[{"ProductId":"p1","Versions":[)"
         R"({"VersionId":"v1","Package":{"Category":[{"Lang":"en","Value":"Driver - Network"}],)"
         R"("Files":[{"Name":")" +
         fileName +
         R"(","Version":"1.0"}],"UpgradeRequirements":"Critical",)"
         R"("Prerequisites":{"SupportedOperatingSystems":[]},"SupportedProducts":[]}}]}]})";
}

}  // namespace pendrall::testing

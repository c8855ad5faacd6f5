// The job, workflow, activity, client and controller-watching layers sit below the HTTP layer: none
// of their files includes the router or any header of api/, so a job never depends on how a request
// arrived.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(Layering, JobAndWorkflowFoldersIncludeNoHttpLayer) {
  const fs::path root = fs::path(OSTREL_SOURCE_DIR) / "app" / "server";
  const std::vector<std::string> below = {"jobs",     "taskqueue", "workflows", "localhost",
                                          "activity", "clients",   "deps",      "errors"};
  // The HTTP layer's record, its answers and its handlers all live under api/.
  const std::vector<std::string> banned = {
      "\"common/http_router.hpp\"", "\"common/http_server.hpp\"", "httplib.h", "\"app/server/api/"};
  std::vector<std::string> hits;
  int files = 0;
  for (const auto& folder : below) {
    ASSERT_TRUE(fs::is_directory(root / folder)) << folder;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto extension = entry.path().extension();
      if (extension != ".cpp" && extension != ".hpp") continue;
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        if (!line.starts_with("#include")) continue;
        for (const auto& name : banned) {
          if (line.find(name) != std::string::npos)
            hits.push_back(fs::relative(entry.path(), root).string() + ":" +
                           std::to_string(number) + ": " + line);
        }
      }
    }
  }
  EXPECT_GT(files, 20);  // the walk found the folders' sources
  for (const auto& hit : hits) ADD_FAILURE() << hit;
}

}  // namespace

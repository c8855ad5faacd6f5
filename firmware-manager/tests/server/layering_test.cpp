// The job, workflow, activity, client and controller-watching layers sit below the HTTP layer: none
// of their files includes the router or any header of api/, so a job never depends on how a request
// arrived. The hub's folders include each other one way only, and each folder's code lives in the
// folder's own namespace.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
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

// The namespace of each folder below app/server/; a subfolder not listed takes its parent's, and
// a namespace nested in a folder's is the folder's too (fm::morvaadapter::cli).
const std::map<std::string, std::string> kFolderNamespaces = {
    {"activity", "fm::activity"},
    {"api", "fm::api"},
    {"api/auth", "fm::auth"},
    {"certmgr", "fm::certmgr"},
    {"clients", "fm::clients"},
    {"config", "fm::config"},
    {"crypto", "fm::crypto"},
    {"database", "fm::database"},
    {"deps", "fm"},
    {"errors", "fm::errors"},
    {"jobs", "fm::jobs"},
    {"localhost", "fm::localhost"},
    {"localization", "fm::localization"},
    {"logger", "fm::logger"},
    {"morvaadapter", "fm::morvaadapter"},
    {"oembrand", "fm::oembrand"},
    {"taskqueue", "fm::taskqueue"},
    {"workflows", "fm::workflows"},
    {"workflows/fwupdate", "fm::fwupdate"},
};

// "namespace fm::jobs {" at the start of a line.
bool isNamedOpening(const std::string& line) {
  return (line == "namespace fm {" || line.starts_with("namespace fm::")) && line.ends_with(" {") &&
         std::count(line.begin(), line.end(), ' ') == 2;
}

// What a block in another folder's namespace may hold: the names a header only points to.
bool isForwardDeclaration(const std::string& line) {
  return (line.starts_with("struct ") || line.starts_with("class ")) && line.ends_with(";") &&
         std::count(line.begin(), line.end(), ' ') == 1;
}

TEST(Layering, EachFolderDefinesOnlyInItsOwnNamespace) {
  const fs::path root = fs::path(OSTREL_SOURCE_DIR) / "app" / "server";
  std::vector<std::string> hits;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto extension = entry.path().extension();
    if (extension != ".cpp" && extension != ".hpp") continue;
    std::string folder = fs::relative(entry.path().parent_path(), root).string();
    if (folder == ".") continue;  // the start-up files at the top
    while (!kFolderNamespaces.contains(folder)) {
      ASSERT_NE(folder.find('/'), std::string::npos) << "no namespace listed for " << folder;
      folder = folder.substr(0, folder.rfind('/'));
    }
    const std::string& own = kFolderNamespaces.at(folder);
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    std::string foreign;  // the other folder's namespace of the block being read, if any
    int opened = 0;
    for (int number = 1; std::getline(in, line); ++number) {
      if (foreign.empty() && isNamedOpening(line)) {
        const std::string name = line.substr(10, line.size() - 12);
        if (name != own && !name.starts_with(own + "::")) {
          foreign = name;
          opened = number;
        }
      } else if (!foreign.empty()) {
        if (line.starts_with("}")) {
          foreign.clear();
        } else if (!line.empty() && !isForwardDeclaration(line)) {
          hits.push_back(fmt::format("{}:{}: defines in {}, not {}",
                                     fs::relative(entry.path(), root).string(), opened, foreign,
                                     own));
          foreign.clear();
        }
      }
    }
  }
  EXPECT_GT(files, 100);  // the walk found the folders' sources
  for (const auto& hit : hits) ADD_FAILURE() << hit;
}

// The folder of a path below app/server/ ("jobs/engine.hpp" -> "jobs"); a file at the top is its
// own node.
std::string nodeOf(const std::string& relative) {
  const auto slash = relative.find('/');
  return slash == std::string::npos ? relative : relative.substr(0, slash);
}

TEST(Layering, HubFoldersIncludeEachOtherWithoutACircle) {
  const fs::path root = fs::path(OSTREL_SOURCE_DIR) / "app" / "server";
  const std::string prefix = "#include \"app/server/";
  // folder -> included folder -> one include line that makes the edge
  std::map<std::string, std::map<std::string, std::string>> edges;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto extension = entry.path().extension();
    if (extension != ".cpp" && extension != ".hpp") continue;
    const std::string file = fs::relative(entry.path(), root).string();
    const std::string from = nodeOf(file);
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (!line.starts_with(prefix)) continue;
      const size_t end = line.find('"', prefix.size());
      const std::string to = nodeOf(line.substr(prefix.size(), end - prefix.size()));
      if (to == from) continue;
      std::string where = file;
      where += ':';
      where += std::to_string(number);
      where += ": ";
      where += line;
      edges[from].try_emplace(to, std::move(where));
    }
  }
  ASSERT_TRUE(edges.contains("jobs"));  // the walk read the includes
  // A depth-first walk; a folder met again while it is still open closes a circle.
  std::set<std::string> done;
  std::vector<std::string> open;
  std::vector<std::string> circles;
  std::function<void(const std::string&)> walk = [&](const std::string& node) {
    open.push_back(node);
    for (const auto& [next, why] : edges[node]) {
      auto seen = std::find(open.begin(), open.end(), next);
      if (seen != open.end()) {
        std::string circle;
        for (auto it = seen; it != open.end(); ++it) {
          const std::string& to = std::next(it) == open.end() ? next : *std::next(it);
          circle += "\n  " + edges[*it][to];
        }
        circles.push_back(circle);
      } else if (!done.contains(next)) {
        walk(next);
      }
    }
    open.pop_back();
    done.insert(node);
  };
  for (const auto& [node, unused] : edges)
    if (!done.contains(node)) walk(node);
  for (const auto& circle : circles) ADD_FAILURE() << "include circle:" << circle;
}

}  // namespace

// A handler set over a real table in a temporary folder, served on loopback, with a scripted
// solver peer and a line-per-package stand-in for the metadata document.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/files.hpp"
#include "common/http_server.hpp"
#include "common/scoped_service_credential.hpp"
#include "common/temp_folder.hpp"
#include "internal/api/api.hpp"
#include "internal/api/handlers/handlers.hpp"
#include "internal/componentpackages/storage.hpp"
#include "internal/database/cbl/component_packages.hpp"

namespace pendrall::testing {

// Answers the bundle-details route: writes pkg_details.json into the manifest folder and answers
// 200, or answers `status` with `body` without writing anything.
class ScriptedSolver {
 public:
  // The route is registered before the server starts. Its callback runs on server threads, which
  // is why the scripted answer and the recorded bodies are kept under the mutex.
  ScriptedSolver() {
    server_.router().post("/api/zoltra/bundles/details/calculate",
                          [this](common::http::Request& request, common::http::Response& response) {
                            std::lock_guard<std::mutex> lock(mutex_);
                            // Recorded before the answer is chosen, so the count includes attempts
                            // that are answered with an error.
                            bodies_.push_back(request.body);
                            // Both conditions are needed: an error status leaves the manifest
                            // folder alone even when `writes` is true.
                            if (status_ == 200 && writes_) {
                              auto manifest =
                                  common::json::decode<zoltra::BundleDetailsRequest>(request.body);
                              // The running count goes into the text, so a test can tell which
                              // call produced the file: "details 2" can only come from the second
                              // request.
                              std::ofstream(manifest->ManifestPath + "/pkg_details.json")
                                  << "details " << bodies_.size() << "\n";
                            }
                            response.setJson(status_, body_);
                          });
    // A non-fatal check, because a fatal one returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(server_.start().ok());
  }
  // Stopping here ends the callbacks before the mutex and the vector they use are destroyed.
  ~ScriptedSolver() { (void)server_.stop(std::chrono::seconds(5)); }

  // `writes` defaults to false here although a new solver writes; a test that wants a 200 with a
  // file must pass true.
  void answer(int status, std::string body, bool writes = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
    body_ = std::move(body);
    writes_ = writes;
  }
  // Returns a copy taken under the lock, so the caller can inspect it while further requests
  // arrive.
  std::vector<std::string> bodies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }
  std::string url() const { return server_.baseUrl(); }
  int port() const { return server_.port(); }

 private:
  common::http::Server server_{common::http::ServerOptions{}};
  std::mutex mutex_;
  int status_ = 200;
  std::string body_ =
      R"({"HttpStatus":200,"StatusCode":0,"Status":"Successfully created the file"})";
  bool writes_ = true;
  std::vector<std::string> bodies_;
};

// metadata.json as one primary file name per line; entries are the names.
// The solver client's waits between attempts pass at once.
inline const common::Clock& instantClock() {
  // Being static, the clock outlives each client that is given a reference to it. Sleeping
  // advances it instead of blocking, so a solver call with three attempts finishes without real
  // waits.
  static const common::ManualClock clock(common::ManualClock::Mode::kAdvanceOnSleep);
  return clock;
}

// Merge and Remove read the whole document, change the list and write it back, so a test can
// compare the document as plain text. An entry is a type-erased std::string.
class LineMetadata final : public handlers::PackageMetadata {
 public:
  common::Result<handlers::MetadataEntry>
  Build(const componentpackages::Component& component) override {
    // Has to be a std::string: Merge casts the entry back to exactly that type, and any other
    // stored type would make the cast throw.
    std::string name(componentpackages::baseName(component.Primary.Name));
    // The file name is the switch: a primary file with "unreadable" in its name makes this step
    // fail.
    if (name.find("unreadable") != std::string::npos) {
      return common::Error("cannot read package",
                           handlers::MetadataBuildError{name, "cannot read package"});
    }
    return handlers::MetadataEntry(name);
  }
  handlers::PackageInfo Extract(const componentpackages::Component& component) override {
    // The base name "noname" gives a package without a name; version and type are fixed.
    return {component.BaseName == "noname" ? "" : "Name of " + component.BaseName, "1.2.3",
            "Firmware"};
  }
  common::Status Merge(const std::string& path,
                       const std::vector<handlers::MetadataEntry>& entries) override {
    // New names go after the existing ones without a check for duplicates: a document holding
    // x.rpm merged with a.rpm reads x.rpm, a.rpm.
    std::vector<std::string> names = read(path);
    for (const auto& entry : entries) names.push_back(std::any_cast<std::string>(entry));
    return write(path, names);
  }
  common::Result<bool> Remove(const std::string& path, const std::string& primary) override {
    std::vector<std::string> names = read(path);
    // Removes each line equal to the name. If none matches, the document is still rewritten with
    // the same names.
    std::erase(names, primary);
    if (common::Status written = write(path, names); !written.ok()) return written.error();
    // True while packages remain. False means the document has become empty, though the file
    // itself stays.
    return !names.empty();
  }

  static std::vector<std::string> read(const std::string& path) {
    std::vector<std::string> names;
    // A missing file gives a stream that reads no lines, so it counts as an empty list and the
    // first Merge creates the document.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
  }

 private:
  static common::Status write(const std::string& path, const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    return common::replaceFileAtomically(path, text, {.mode = 0644});
  }
};

// SetUp wires the handlers but does not serve them, so a derived fixture can adjust them before
// calling startServer, or call them directly without a server.
class HandlersFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = cbl::Open(folder.file("ostrel.db"));
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    db = std::shared_ptr<cbl::DB>(std::move(opened).value());
    // Kept in its own folder, apart from the bundle's manifest folder, so tests can tell the
    // source from the copy made of it.
    masterDependency = folder.write("source/masterdependency.xml", "<deps/>\n");
    handlers = handlers::Handlers::New(db, folder.file("storage"), "X-Forwarded-User", 0, "",
                                       masterDependency);
    handlers->setSolverClient(std::make_shared<zoltra::Client>(solver.url(), instantClock()));
    handlers->setPackageMetadata(std::make_shared<LineMetadata>());
    handlers->setTempFolder(folder.file("tmp"));
    std::filesystem::create_directories(folder.file("tmp"));
    // Derived from the same storage path that the handlers were given, so tests look where the
    // handlers write.
    bundle = componentpackages::BundlePaths(folder.file("storage"));
  }
  void startServer(common::http::ServerOptions options = {}) {
    server = std::make_unique<common::http::Server>(options);
    // Routes are mounted before the start, and the credential given here is the one whose secret
    // hubHeaders sends.
    api::mountRoutes(server->router(), credential.credential(), "X-Forwarded-User", handlers);
    ASSERT_TRUE(server->start().ok());
  }
  void TearDown() override {
    // The pointer is empty in tests that never start a server. Stopping before the members are
    // destroyed keeps requests from using them while they go.
    if (server) (void)server->stop(std::chrono::seconds(5));
  }

  httplib::Result call(const std::string& method, const std::string& path,
                       const std::string& body = "", const std::string& contentType = "") {
    // A new client for each call lets a test send requests from several threads at once.
    httplib::Client client("127.0.0.1", server->port());
    client.set_read_timeout(60, 0);
    httplib::Headers headers = hubHeaders();
    if (method == "GET") return client.Get(path, headers);
    // Anything but "GET" is sent as a POST, whatever the method string says.
    return client.Post(path, headers, body, contentType.c_str());
  }

  // A stored package: its files in the packages folder and its row.
  cbl::ComponentPackage addStored(const std::string& id, const std::string& primary,
                                  const std::string& state = "VALIDATED") {
    std::filesystem::create_directories(bundle.packages);
    std::filesystem::create_directories(bundle.manifest);
    cbl::ComponentPackage row;
    row.ID = id;
    row.Name = "Package " + id;
    row.ResourceURI = "/brantis/v1/component-packages/" + id;
    row.PackageType = "rpm";
    row.Version = "1.0";
    row.PrimaryFileName = primary;
    // The signature shares the primary file's stem: "a.rpm" goes with "a.compsig".
    std::string stem = std::filesystem::path(primary).stem().string();
    row.SignatureFiles = {stem + ".compsig"};
    row.SignatureFileCount = 1;
    row.SizeInMb = 1.5;
    row.SHA256Checksum = std::string(64, 'a');
    row.StoragePath = bundle.packages + "/" + primary;
    row.State = state;
    // Fixed times give all stored rows the same updatedAt, which leaves the id to decide their
    // order.
    row.CreatedAt = "2026-01-02T03:04:05Z";
    row.UpdatedAt = "2026-01-02T03:04:05Z";
    // The temporary folder's write takes a path relative to itself, so the absolute storage path
    // is converted first.
    folder.write(std::filesystem::path(row.StoragePath).lexically_relative(folder.path()),
                 "package");
    folder.write(std::filesystem::path(bundle.packages + "/" + stem + ".compsig")
                     .lexically_relative(folder.path()),
                 "sig");
    // The function returns a value, which rules out a fatal check here.
    EXPECT_TRUE(cbl::CreateComponentPackage(*db, row).ok());
    return row;
  }

  std::string manifestFile(const std::string& name) const { return bundle.manifest + "/" + name; }

  // What the hub sends with each call: the user it authenticated and the install's secret.
  httplib::Headers hubHeaders() const {
    return {{"X-Forwarded-User", "alice"},
            {std::string(common::kServiceCredentialHeader), credential.secret()}};
  }

  // Members are destroyed in reverse order, so the folder goes last, after the database and server
  // that use it. The credential is built from the folder's path and has to follow it.
  common::testing::TempFolder folder{"pendrall-handlers"};
  common::testing::ScopedServiceCredential credential{folder.path()};
  ScriptedSolver solver;
  std::shared_ptr<cbl::DB> db;
  std::string masterDependency;
  std::shared_ptr<handlers::Handlers> handlers;
  componentpackages::BundleFolders bundle;
  std::unique_ptr<common::http::Server> server;
};

inline std::string fileText(const std::string& path) {
  auto read = common::readWholeFile(path);
  // The marker keeps a missing file distinct from an empty one, which reads as "".
  return read.ok() ? *read : "<missing>";
}

}  // namespace pendrall::testing

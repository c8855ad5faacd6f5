// An uploaded bundle file of arbitrary bytes, opened as a ZIP file and as a disk image, inspected
// and copied into a depot, all inside one private folder. Whatever the bytes, nothing may land
// outside the folders the manager was given, and releasing an opened bundle leaves no trace.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "baseline/bundle.hpp"
#include "support/bundle_fixture.hpp"

namespace {

namespace fs = std::filesystem;

class Quiet : public baseline::Logger {
 public:
  void log(baseline::LogLevel, const std::string&, ::common::source_location) override {}
};

struct World {
  fs::path root;
  fs::path upload;   // where the bundle file lies (its ZIP extraction folder goes beside it)
  fs::path depot;    // the depot: disk images unpack into its upload folder, bundles copy here
  fs::path outside;  // a sibling that must stay empty
  std::shared_ptr<baseline::BaselineManager> manager;

  World() {
    char name[] = "/tmp/bundle-archive-fuzz-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    root = name;
    upload = root / "upload" / "inner";
    depot = root / "depot";
    outside = root / "outside";
    baseline::Config cfg;
    cfg.MaxZipEntries = 64;
    cfg.MaxUploadBytes = 1 << 20;
    cfg.BundleUploadMinReserveMB = 1;
    cfg.MetadataGeneratorPath = (root / "no-generator").string();
    auto peer = std::make_shared<baseline::testing::FakePeer>();
    manager = std::make_shared<baseline::BaselineManager>(
        peer, std::make_shared<baseline::LocalDepotStore>(depot.string()), peer, peer, nullptr, cfg,
        std::vector<baseline::BaselineManager::Option>{
            baseline::BaselineManager::WithLogger(std::make_shared<Quiet>())});
  }
  ~World() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  void reset() {
    std::error_code ignored;
    fs::remove_all(upload.parent_path(), ignored);
    fs::remove_all(depot, ignored);
    fs::create_directories(upload);
    fs::create_directories(outside);
  }

  // Only the given folders below the root may hold anything.
  void check() const {
    for (const auto& entry : fs::directory_iterator(root)) {
      const fs::path name = entry.path().filename();
      if (name != "upload" && name != "depot" && name != "outside") std::abort();
    }
    if (!fs::is_empty(outside)) std::abort();
    for (const auto& entry : fs::directory_iterator(upload.parent_path())) {
      if (entry.path().filename() != "inner") std::abort();
    }
  }
};

void openInspectCopy(World& world, const fs::path& file) {
  auto opened = world.manager->mountBundle(file.string());
  world.check();
  if (!opened.ok()) {
    // A refused archive leaves nothing beside the file.
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
      if (entry.path() != file) std::abort();
    }
    return;
  }
  if (baseline::validateBundleStructure(opened->root).ok()) {
    auto result = world.manager->inspectBundleDir({}, opened->root);
    if (result.ok() && baseline::checkBundleID(result->treskID).ok()) {
      (void)world.manager->extractISO(opened->root, *result, false);
    }
  }
  world.check();
  const std::string folder = opened->root;
  opened->release();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  for (const char* name : {"bundle.zip", "bundle.iso"}) {
    world.reset();
    const fs::path file = world.upload / name;
    {
      std::ofstream out(file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    openInspectCopy(world, file);
  }
  return 0;
}

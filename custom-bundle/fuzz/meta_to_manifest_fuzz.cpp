// A bundle's meta.xml converted into manifest.json.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/clock.hpp"
#include "fuzz/fuzz_files.hpp"
#include "internal/metatomanifest/metatomanifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = pendrall::fuzzing::writeInput("meta.xml", data, size);
  pendrall::metatomanifest::ConvertOptions options;
  // The clock stands at a fixed moment, 480000 hours or 20000 days after the epoch, so the time of
  // the run cannot alter what an input does. It is static because options keeps only its address.
  static const common::ManualClock kFixed(
      common::ManualClock::Mode::kBlocking, common::ManualClock::kDefaultStart,
      std::chrono::system_clock::time_point(std::chrono::hours(480000)));
  options.clock = &kFixed;
  // One worker, so that an input replays the same way.
  options.workers = 1;
  (void)pendrall::metatomanifest::Convert(
      path, (pendrall::fuzzing::scratchFolder() / "out").string(), options);
  return 0;
}

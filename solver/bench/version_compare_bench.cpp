// Nanoseconds per CompareVersions call for each version kind, with typical texts of that kind.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/versionid/version_id.hpp"

namespace {

// Times one CompareVersions call per version kind, on texts typical of that kind. Each
// registration at the end of the file passes a row number, and BM_CompareVersions looks that row
// up in the shared table before its timed loop starts. The row number is the only link between a
// benchmark's printed name and the texts it times, so the table, the enum and the registrations
// have to stay in step.
struct KindSample {
  const char* deviceClass;
  const char* installed;
  const char* available;
  const char* extension;
  std::vector<std::string> targets;
  std::vector<std::string> swKeys;
};

// The table is built on the first call and lives until the process ends, so the references handed
// out stay valid and its strings are not rebuilt for later benchmarks.
const std::vector<KindSample>& samples() {
  static const std::vector<KindSample> all = {
      {"2F317B9D-C9E3-4D76-BFF6-B9D0D085A952", "2.72 Sep 04 2022", "2.78", "", {}, {}},
      {"AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4",
       "Z17 v2.54 (12/03/2021)",
       "2.56_2022_01_05",
       "",
       {},
       {}},
      {"fchba", "12.8-340.8", "12.8.340.9", "", {}, {}},
      {"F6DE0320-2E0F-489A-B238-6DD8AE7C3811", "HPD4RXD4", "RXD5", "", {}, {}},
      {"757378B9-0016-4DEB-97DB-02BF1CD0B86A",
       "16.35.20.04",
       "16.35.2004",
       "",
       {"a6b1a447-382a-5a4f-15b3-101715b30117"},
       {}},
      {"58EDF963-9038-4E01-80C5-59B770E09E25", "B1.20", "C1.10", "", {}, {}},
      {"C008FC1B-7F48-46D6-9560-345641734697", "96.00.5E.00.01", "96.00.89.00.01", "", {}, {}},
      {"", "4.11.3-2", "4.11.3-10", "", {}, {}},
      {"E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B",
       "1.0.0.17-1.rhel8u6",
       "1.0.0.18-1.rhel8u6",
       "rpm",
       {},
       {}},
      {"E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B",
       "7.0.3-1OEM.703.0.0.18644231",
       "7.0.4-1OEM.703.0.0.18644231",
       "zip",
       {},
       {}},
      {"E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B",
       "007.2707.0000.0000",
       "7.27.07.00",
       "exe",
       {"20a6e8e4-bf33-4c71-a6bf-d9ec2ca7733b"},
       {}},
  };
  return all;
}

// Row numbers in samples(), in the same order: kMorva is 0, the first row, and kExe is 10, the
// last. A row inserted in the middle needs its enumerator at the same place, or the later
// benchmarks time another kind's texts.
enum Kind { kMorva, kUefi, kFchba, kScsi, kCommonMellanox, kUbm, kGpu, kUnknown, kRpm, kVib, kExe };

void BM_CompareVersions(benchmark::State& state) {
  // The index is not range-checked, so an Arg has to be below the number of rows.
  const KindSample& sample = samples()[static_cast<size_t>(state.range(0))];
  for (auto _ : state) {
    auto result =
        solver::versionid::CompareVersions(sample.deviceClass, sample.installed, sample.available,
                                           "Z17", sample.targets, sample.extension, sample.swKeys);
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_CompareVersions)->Name("CompareVersions/MORVA")->Arg(kMorva);
BENCHMARK(BM_CompareVersions)->Name("CompareVersions/Uefi")->Arg(kUefi);
BENCHMARK(BM_CompareVersions)->Name("CompareVersions/Fchba")->Arg(kFchba);
BENCHMARK(BM_CompareVersions)->Name("CompareVersions/Scsi")->Arg(kScsi);
BENCHMARK(BM_CompareVersions)->Name("CompareVersions/CommonMellanox")->Arg(kCommonMellanox);
BENCHMARK(BM_CompareVersions)->Name("CompareVersions/Ubm")->Arg(kUbm);
BENCHMARK(BM_CompareVersions)->Name("CompareVersions/GPU")->Arg(kGpu);
BENCHMARK(BM_CompareVersions)->Name("CompareVersions/Unknown")->Arg(kUnknown);
// This benchmark and the next two share one device class; their rows are told apart by the
// extension: rpm, zip and exe.
BENCHMARK(BM_CompareVersions)->Name("CompareVersions/Rpm")->Arg(kRpm);
BENCHMARK(BM_CompareVersions)->Name("CompareVersions/VMwareVib")->Arg(kVib);
BENCHMARK(BM_CompareVersions)->Name("CompareVersions/ExeStorCLI")->Arg(kExe);

}  // namespace

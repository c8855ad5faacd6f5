// The bundle record's catalogue fields, the component records, pkg_details.json, and the
// signature scan over a copied bundle.
#include <sys/stat.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "baseline/bundle.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "text_util.hpp"

namespace baseline {
namespace fs = std::filesystem;

std::string localizedValue(const std::vector<LocalizedText>& list, std::string_view lang) {
  for (const auto& item : list) {
    if (common::text::equalsIgnoreCase(item.Lang, lang)) return item.Value;
  }
  return list.empty() ? std::string() : list.front().Value;
}

std::string stripHTMLTags(std::string_view text) {
  if (text.empty()) return {};
  static const RE2 kTag("<[^>]*>");
  std::string out(text);
  RE2::GlobalReplace(&out, kTag, "");
  return std::string(common::text::trimSpace(quillmore::decodeHtmlEntities(out)));
}

namespace {

// How long a bundle waits for a solver that does not listen yet: 30 tries 2 s apart.
constexpr int kSolverAttempts = 30;
constexpr std::chrono::seconds kSolverRetryWait{2};

bool solverNotUp(const common::Error& error) {
  const auto* transport = error.as<common::http::TransportError>();
  return transport != nullptr && transport->kind == common::http::TransportErrorKind::kConnect;
}
int64_t numberOrZero(const std::string& text) { return common::text::parseInt64(text).value_or(0); }
}  // namespace

std::string formatReleaseDate(const ReleaseDateParts& d) {
  if (d.Year.empty() || d.Month.empty() || d.Day.empty()) return {};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", numberOrZero(d.Year),
                     numberOrZero(d.Month), numberOrZero(d.Day), numberOrZero(d.Hours),
                     numberOrZero(d.Minutes), numberOrZero(d.Seconds));
}

std::string deriveDisplayName(const std::string& version, const ReleaseDateParts& d) {
  if (version.empty()) return {};
  if (d.Year.empty() || d.Month.empty() || d.Day.empty()) return "TRESK " + version;
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string month = d.Month;
  if (auto m = common::text::parseInt64(d.Month); m && *m >= 1 && *m <= 12) month = kMonths[*m - 1];
  return fmt::format("TRESK {} ({} {} {})", version, d.Day, month, d.Year);
}

std::string deriveBundleGeneration(const std::vector<std::string>& generations,
                                   const std::string& name) {
  std::string g = generations.empty() ? std::string() : generations.front();
  if (g.empty()) {
    static const RE2 kGen("(?i)\\bkyr(\\d+)");
    std::string digits;
    if (RE2::PartialMatch(name, kGen, &digits)) g = "Kyr" + digits;
  }
  if (g.empty()) return {};
  g = common::text::asciiLower(g);
  if (g.rfind("kyr", 0) == 0) g.erase(0, 3);
  return g.empty() ? std::string() : "BUNDLE_KYR_" + g;
}

std::string collectOSNames(const std::vector<OperatingSystemName>& systems) {
  std::vector<std::string> names;
  for (const auto& s : systems) {
    if (!s.Name.empty() && std::find(names.begin(), names.end(), s.Name) == names.end())
      names.push_back(s.Name);
  }
  return common::json::encode(names, {.indent = {}, .escapeHtml = false, .sortKeys = false});
}

std::map<std::string, int> buildCompsigMap(const std::string& folder) {
  std::map<std::string, int> counts;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return counts;
  static const RE2 kPart("_part\\d+$");
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sub;
    if (it->is_directory(sub)) continue;
    std::string name = it->path().filename().string();
    std::string lower = common::text::asciiLower(name);
    if (lower.size() < 8 || lower.compare(lower.size() - 8, 8, ".compsig") != 0) continue;
    std::string base = name.substr(0, name.size() - 8);
    RE2::Replace(&base, kPart, "");
    ++counts[base];
  }
  return counts;
}

namespace {

// The verifier reads RPM, fwpkg and executable files whole. Workers share this many bytes of such
// files at a time, so ten workers on ten large packages cannot hold them all at once; a file
// larger than the budget runs alone.
constexpr uint64_t kWholeReadBudget = uint64_t{1} << 30;

class ByteBudget {
 public:
  explicit ByteBudget(uint64_t cap) : cap_(cap) {}
  void acquire(uint64_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return used_ == 0 || used_ + n <= cap_; });
    used_ += n;
  }
  void release(uint64_t n) {
    std::lock_guard lock(mutex_);
    used_ -= n;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t cap_;
  uint64_t used_ = 0;
};

uint64_t wholeReadSize(const std::string& path) {
  const std::string lower = common::text::asciiLower(path);
  bool whole = false;
  for (const char* ext : {".rpm", ".fwpkg", ".exe"}) {
    const size_t n = std::strlen(ext);
    if (lower.size() >= n && lower.compare(lower.size() - n, n, ext) == 0) whole = true;
  }
  struct stat st {};
  if (!whole || ::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::string stemOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}
}  // namespace

common::Status BaselineManager::updateBundleFromISO(const Context& ctx, const std::string& bundleId,
                                                    const ProcessISOResult& result,
                                                    const std::string& fallbackName, int64_t size,
                                                    const std::string& checksum,
                                                    const std::optional<std::string>& mountLocation,
                                                    bool customHint) {
  const TreskBundle& b = result.bundle;
  BundleChanges f;
  std::string name = localizedValue(b.Name, "en");
  if (name.empty()) name = fallbackName;
  f["name"] = name;
  f["description"] = stripHTMLTags(localizedValue(b.Description, "en"));
  f["summary"] = stripHTMLTags(localizedValue(b.DocumentationNotes, "en"));
  f["updated_at"] =
      common::text::formatRfc3339(std::chrono::system_clock::now(), common::text::Zone::kLocal);
  f["release_date"] = formatReleaseDate(b.Released);
  f["bundle_type"] = std::string(result.isCustom ? "CUSTOM" : "BASE");
  f["release_version"] = b.Version.Value;
  std::string enhancements;
  for (const auto& note : b.History.ReleaseNotes) {
    if (common::text::equalsIgnoreCase(note.Lang, "en")) {
      enhancements = note.Enhancements;
      break;
    }
  }
  if (enhancements.empty() && !b.History.ReleaseNotes.empty())
    enhancements = b.History.ReleaseNotes.front().Enhancements;
  f["enhancements"] = stripHTMLTags(enhancements);
  f["display_name"] =
      result.isCustom && !name.empty() ? name : deriveDisplayName(b.Version.Value, b.Released);
  size_t parts = 1;
  for (char c : b.Version.Value) parts += c == '.';
  f["bundle_name_format"] =
      std::string(!b.Version.Value.empty() && parts >= 4 ? "BUNDLE_4OCTET" : "BUNDLE_3OCTET");
  f["bundle_generation"] = deriveBundleGeneration(b.TRESKGeneration, name);
  f["supported_os_list"] = collectOSNames(b.Prerequisites.SupportedOperatingSystems);
  f["languages"] = localizedValue(b.LangList, "en");
  f["component_count"] = int64_t{result.packageCount};
  f["size_in_mb"] = size / 1048576;
  f["sha256_checksum"] = checksum;
  f["tresk_source"] = std::string(result.isCustom ? "OSTREL" : "QVX");
  f["location_url"] = "depot/volume/pub/computeUpdate/" + bundleId;
  if (mountLocation) f["mount_location"] = *mountLocation;
  if (result.isCustom && !result.baseTreskID.empty() && result.baseTreskID != result.treskID) {
    f["base_bundle_uri"] = "/brantis/v1/firmware-bundles/" + result.baseTreskID;
  }
  if (customHint) f["custom_tresk_generated"] = int64_t{1};
  if (auto updated = store_->UpdateBundle(ctx, bundleId, f); !updated.ok()) {
    return updated.error().wrap(fmt::format("update firmware bundle {}", bundleId));
  }
  return {};
}

common::Status BaselineManager::saveComponents(const std::string& bundleId,
                                               const ProcessISOResult& result,
                                               const std::string& mountLocation, bool persist) {
  const bool inPlace = persist && !mountLocation.empty();
  const std::string packages =
      inPlace ? bundlePath(mountLocation, {"packages"}) : depot_->PackagesDir(bundleId);
  const auto counts = buildCompsigMap(packages);
  std::vector<Component> records;
  for (const auto& c : result.components) {
    for (const auto& v : c.Versions) {
      for (const auto& file : v.Package.Files) {
        const std::string trimmed(common::text::trimSpace(file.Name));
        if (result.missingFiles.count(trimmed) != 0) continue;
        // A name that could point outside the packages folder gets no record.
        if (auto valid = normalizeComponentFileName(file.Name); !valid.ok()) {
          return valid.error().wrap(
              fmt::format("invalid metadata filename {}", common::text::quote(file.Name)));
        }
        Component rec;
        rec.FirmwareBundleID = bundleId;
        rec.Name = localizedValue(v.Package.Name, "en");
        rec.FileName = file.Name;
        rec.ComponentLocation =
            inPlace ? packages + "/" + file.Name
                    : "depot/volume/pub/computeUpdate/" + bundleId + "/packages/" + file.Name;
        rec.Version = file.Version;
        auto found = counts.find(stemOf(file.Name));
        rec.CompsigCount = found == counts.end() ? 0 : found->second;
        rec.Size = common::text::parseInt64(file.Bytes).value_or(0);
        rec.SHA256Sum = file.SHA256Sum;
        if (result.isCustom) {
          std::string category(common::text::trimSpace(localizedValue(v.Package.Category, "en")));
          std::string upgrade(common::text::trimSpace(v.Package.UpgradeRequirements));
          rec.Category = category.empty() ? "N/A" : category;
          rec.UpgradeRequirements = upgrade.empty() ? "N/A" : upgrade;
        }
        records.push_back(std::move(rec));
      }
    }
  }
  return store_->SaveComponents(Context{}, bundleId, records);
}

common::Result<std::string>
BaselineManager::generatePkgDetails(const Context& ctx, const std::string& bundleId,
                                    const std::string& componentLocation) {
  if (!zoltra_) {
    log_->warn(fmt::format(
        "no ZOLTRA calculator configured, skipping pkg_details.json generation for bundle {}",
        bundleId));
    return std::string();
  }
  const std::string manifest = depot_->ManifestDir(bundleId);
  const std::string target = manifest + "/pkg_details.json";
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) return target;
  const std::string location =
      componentLocation.empty() ? depot_->PackagesDir(bundleId) : componentLocation;
  if (auto made = common::createFolders(manifest, 0755); !made.ok())
    return made.error().wrap("create manifest directory");
  // The hub starts the solver; a bundle onboarded just after start may ask before it listens, so
  // a refused connection is tried again for a while.
  const common::bundles::BundleDetailsRequest request{manifest, location, ""};
  auto answer = zoltra_->CalculateBundleDetails(ctx, request);
  for (int attempt = 1; !answer.ok() && attempt < kSolverAttempts && solverNotUp(answer.error());
       ++attempt) {
    log_->info(fmt::format("ZOLTRA service not reachable yet for bundle {} (attempt {} of {}): {}",
                           bundleId, attempt, kSolverAttempts, answer.error().text()));
    clock_->sleepFor(kSolverRetryWait);
    answer = zoltra_->CalculateBundleDetails(ctx, request);
  }
  if (!answer.ok()) return answer.error().wrap("calculate bundle details");
  if (::stat(target.c_str(), &st) != 0) {
    return common::Error::wrap("pkg_details.json not found after ZOLTRA generation",
                               common::Error(std::strerror(errno)));
  }
  return target;
}

common::Status BaselineManager::validateAllComponentSignatures(
    const Context& ctx, const std::string& packagesDir,
    const std::vector<TreskComponent>& components, const std::set<std::string>& missing,
    const std::string& otherDir, const ProcessISOResult* copied) {
  struct Item {
    std::string path, id, folder;
    signature::HandedDigests* digests = nullptr;
  };
  std::vector<Item> items;
  for (const auto& c : components) {
    for (const auto& v : c.Versions) {
      for (const auto& file : v.Package.Files) {
        const std::string last = baseName(file.Name);
        size_t dot = last.rfind('.');
        if (dot != std::string::npos && last.substr(dot) == ".compsig") continue;
        auto name = normalizeComponentFileName(file.Name);
        if (!name.ok()) {
          return name.error().wrap(
              fmt::format("invalid metadata filename {}", common::text::quote(file.Name)));
        }
        if (missing.count(*name) != 0) continue;
        std::string folder = packagesDir;
        struct stat st {};
        if (!otherDir.empty() && ::lstat((packagesDir + "/" + *name).c_str(), &st) != 0 &&
            ::lstat((otherDir + "/" + *name).c_str(), &st) == 0) {
          folder = otherDir;
        }
        Item item{folder + "/" + *name, stemOf(*name), folder};
        // Digests taken on the way into this folder; a file listed twice is read for the second.
        if (copied != nullptr && verifier && folder == packagesDir) {
          if (auto found = copied->handedDigests.find(*name);
              found != copied->handedDigests.end() && found->second &&
              std::none_of(items.begin(), items.end(), [&](const Item& other) {
                return other.digests == found->second.get();
              })) {
            item.digests = found->second.get();
          }
        }
        items.push_back(std::move(item));
      }
    }
  }
  if (items.empty()) {
    log_->info("sig-validate: no components to validate");
    return {};
  }
  std::mutex mutex;
  std::deque<size_t> queue;
  for (size_t i = 0; i < items.size(); ++i) queue.push_back(i);
  std::vector<common::Status> outcomes(items.size());
  std::vector<size_t> order;  // completion order
  ByteBudget budget(kWholeReadBudget);
  const size_t workers = std::min<size_t>(items.size(), static_cast<size_t>(cfg_.SignatureWorkers));
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      runWithLogContext(ctx, [&] {
        for (;;) {
          size_t index;
          {
            std::lock_guard lock(mutex);
            if (queue.empty()) return;
            index = queue.front();
            queue.pop_front();
          }
          const uint64_t share = wholeReadSize(items[index].path);
          budget.acquire(share);
          const Item& item = items[index];
          common::Status outcome =
              item.digests != nullptr
                  ? verifier->ValidateComponent(item.path, item.folder, item.id, item.digests)
                  : verifyComponentFunc(item.path, item.folder, item.id);
          budget.release(share);
          std::lock_guard lock(mutex);
          outcomes[index] = outcome;
          order.push_back(index);
        }
      });
    });
  }
  for (auto& t : threads) t.join();
  int passed = 0, failedCount = 0;
  common::Status first;
  for (size_t index : order) {
    const std::string file = baseName(items[index].path);
    if (outcomes[index].ok()) {
      ++passed;
      continue;
    }
    ++failedCount;
    log_->error(
        fmt::format("signature validation failed: {}: {}", file, outcomes[index].error().text()));
    if (first.ok()) first = outcomes[index].error().wrap(file);
  }
  log_->info(fmt::format("sig-validate: complete: passed={} failed={}", passed, failedCount));
  return first;
}

}  // namespace baseline

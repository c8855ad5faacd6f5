/*
 * Sets up and tears down the bundle manager and supplies the small pieces it runs on: shared error
 * values, default settings, a plain stderr logger and a first-come semaphore. Construction fills
 * gaps in the settings first, sizes the upload and delete semaphores from them, and applies the
 * caller's options last so that they can replace the defaults. Destruction waits for background
 * jobs. The bundle id parser stands apart and touches no manager state.
 */
#include "baseline/manager.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "baseline/bundle.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace baseline {

// Each sentinel is a function-local static: one object per process, built on first call, so static
// initialisers in other files can use it whatever the initialisation order.
#define BASELINE_SENTINEL(name, text)                                                              \
  const common::Error& name() {                                                                    \
    static const common::Error sentinel = common::Error::sentinel(text);                           \
    return sentinel;                                                                               \
  }
BASELINE_SENTINEL(ErrCapacityLimitReached, "bundle: capacity limit reached")
BASELINE_SENTINEL(ErrDuplicate, "bundle: duplicate")
BASELINE_SENTINEL(ErrHasActiveJobs, "bundle: has active jobs")
BASELINE_SENTINEL(ErrInsufficientDiskSpace, "bundle: insufficient disk space")
BASELINE_SENTINEL(ErrInvalidFile, "bundle: invalid file")
BASELINE_SENTINEL(ErrInvalidFilter, "bundle: invalid filter")
BASELINE_SENTINEL(ErrNotFound, "bundle: not found")
BASELINE_SENTINEL(ErrNotReadyForDeletion, "bundle: not ready for deletion")
#undef BASELINE_SENTINEL

common::Error failWith(const common::Error& sentinel, std::string detail) {
  // The detail becomes the cause beneath the sentinel, so the sentinel's own text stays the same
  // for every failure of its kind.
  return sentinel.withCause(common::Error(std::move(detail)));
}

Config withDefaults(Config cfg) {
  // Zero and negative both mean "not set", so neither can be chosen on purpose.
  // MaxConcurrentUpload = 0 becomes 1; a semaphore with no slots would block every upload for
  // good.
  auto orDefault = [](auto& value, auto fallback) {
    if (value <= 0) value = fallback;
  };
  orDefault(cfg.MaxBaselines, 10);
  orDefault(cfg.MaxConcurrentUpload, 1);
  orDefault(cfg.MaxConcurrentDelete, 1);
  if (cfg.MetadataGeneratorTimeout.count() <= 0)
    cfg.MetadataGeneratorTimeout = std::chrono::seconds(120);
  orDefault(cfg.IntegrityWorkers, 4);
  orDefault(cfg.SignatureWorkers, 10);
  orDefault(cfg.MaxUploadBytes, int64_t{10737418240});
  orDefault(cfg.MaxZipEntries, 100000);
  orDefault(cfg.BundleUploadSpaceMultiplier, 2.5);
  orDefault(cfg.BundleUploadMinReserveMB, int64_t{2048});
  return cfg;
}

std::string StdLogger::formatBody(LogLevel level, const std::string& message) {
  // The name is padded to six columns, so a warning saying "disk low" becomes "WARN  disk low" and
  // a newline.
  std::string line = fmt::format("{:<6}", common::logLevelName(level, {.warning = "WARN"}));
  line += message;
  // Adds a newline only when the message does not end in one, so no blank lines appear.
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

void StdLogger::log(LogLevel level, const std::string& message, ::common::source_location) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line =
      fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  line += formatBody(level, message);
  // One fwrite for the whole line keeps lines of concurrent threads from mixing.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void FifoSemaphore::acquire() {
  std::unique_lock lock(mutex_);
  // Tickets fix the order of arrival. With two slots, tickets 0 and 1 pass at once; ticket 2 waits
  // until a release makes free_ 1, and ticket 3 cannot overtake it even if it wakes first.
  const uint64_t ticket = nextTicket_++;
  changed_.wait(lock, [&] { return ticket == serving_ && free_ > 0; });
  --free_;
  ++serving_;
  // Needed when several slots are free: the next ticket may have woken before its turn and gone
  // back to sleep, and no further release need come to wake it.
  changed_.notify_all();
}

void FifoSemaphore::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  // Wakes all waiters because only the one whose ticket is being served may go on; waking a single
  // thread could pick the wrong one and leave the slot idle.
  changed_.notify_all();
}

int FifoSemaphore::waiting() const {
  std::lock_guard lock(mutex_);
  // Tickets handed out minus tickets served; threads that already hold a slot are not counted.
  return static_cast<int>(nextTicket_ - serving_);
}

int FifoSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return free_;
}

BaselineManager::BaselineManager(std::shared_ptr<Store> store, std::shared_ptr<DepotStore> depot,
                                 std::shared_ptr<ActivitySink> activity,
                                 std::shared_ptr<JobTracker> jobs,
                                 std::shared_ptr<ZoltraCalculator> zoltra, Config cfg,
                                 std::vector<Option> options)
    : store_(std::move(store)), depot_(std::move(depot)), activity_(std::move(activity)),
      jobs_(std::move(jobs)), zoltra_(std::move(zoltra)) {
  // zoltra is not checked here, so it may be null and code that uses it must allow for that.
  if (!store_ || !depot_ || !activity_ || !jobs_) {
    throw std::invalid_argument("baseline: store, depot, activity, and jobs must not be nil");
  }
  cfg_ = withDefaults(std::move(cfg));
  log_ = std::make_shared<StdLogger>();
  uploadSem_ = std::make_unique<FifoSemaphore>(cfg_.MaxConcurrentUpload);
  deleteSem_ = std::make_unique<FifoSemaphore>(cfg_.MaxConcurrentDelete);
  checksumFunc = sha256Checksum;
  // Captures this, so the function must not be called after the manager is gone.
  mountBundleFunc = [this](const std::string& path) { return mountBundle(path); };
  verifyComponentFunc = [](const std::string&, const std::string&,
                           const std::string&) -> common::Status {
    // Fails by default, so signatures are refused until a real check is put in place.
    return common::Error("no signature verifier configured");
  };
  for (const auto& option : options) option(*this);
  if (!log_) log_ = std::make_shared<StdLogger>();
}

// Jobs use the members, so the wait must finish before any member is destroyed.
BaselineManager::~BaselineManager() { waitIdle(); }

BaselineManager::Option BaselineManager::WithClock(const common::Clock& clock) {
  // Keeps only the address: the clock must outlive the manager.
  return [&clock](BaselineManager& manager) { manager.clock_ = &clock; };
}

BaselineManager::Option BaselineManager::WithLogger(std::shared_ptr<Logger> logger) {
  return [logger = std::move(logger)](BaselineManager& manager) {
    // A null logger is ignored and the default stays.
    if (logger) manager.log_ = logger;
  };
}

void BaselineManager::runWithLogContext(const Context& ctx, const std::function<void()>& work) {
  // Binding is optional for a logger. Without it the work still runs, only with no context
  // attached to its lines.
  if (auto* propagator = dynamic_cast<ContextPropagator*>(log_.get())) {
    propagator->runWithContext(ctx, work);
    return;
  }
  work();
}

common::Result<TreskBundleID> parseTreskBundleID(std::string_view json) {
  auto doc = common::json::Document::parse(json);
  if (!doc.ok()) return doc.error();
  const common::json::View root = doc->root();
  TreskBundleID id;
  if (root.isNull()) return id;
  if (root.isObject()) {
    auto text = [&](std::string_view key, std::string& out) -> bool {
      common::json::View value = root.memberFold(key);
      // A missing or null member is accepted and leaves the field at its default; only a wrong
      // type fails.
      if (!value.exists() || value.isNull()) return true;
      if (!value.isString()) return false;
      out = std::string(*value.string());
      return true;
    };
    common::json::View custom = root.memberFold("Custom");
    bool ok = text("Product", id.Product) && text("Version", id.Version);
    if (ok && custom.exists() && !custom.isNull()) {
      if (custom.isBool()) {
        id.Custom = *custom.boolean();
      } else {
        ok = false;
      }
    }
    if (ok) return id;
  } else if (root.isString()) {
    // A bare string such as "1.2" is taken as the version, leaving Product and Custom at their
    // defaults.
    id.Version = std::string(*root.string());
    return id;
  }
  // Also reached by an object with a member of the wrong type, for example a number as Version.
  return common::Error(
      fmt::format("Id field is neither object nor string: {}", common::text::trimSpace(json)));
}

}  // namespace baseline

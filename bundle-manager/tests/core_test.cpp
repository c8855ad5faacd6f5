// Manager configuration defaults, FIFO slots, error values and the catalogue readers.
#include <gtest/gtest.h>

#include <thread>

#include "baseline/bundle.hpp"
#include "baseline/manager.hpp"
#include "support/bundle_fixture.hpp"

namespace baseline {
namespace {

// Zero and negative both count as not set. The numeric limits fall back to a default, while a
// positive value is kept even when it is below the default.
TEST(ManagerConfig, ZeroAndNegativeTakeDefaults) {
  for (int sign : {0, -1}) {
    Config cfg;
    cfg.MaxBaselines = sign;
    cfg.MaxConcurrentUpload = sign;
    cfg.MaxConcurrentDelete = sign;
    cfg.MetadataGeneratorTimeout = std::chrono::seconds(sign);
    cfg.IntegrityWorkers = sign;
    cfg.SignatureWorkers = sign;
    cfg.MaxUploadBytes = sign;
    cfg.MaxZipEntries = sign;
    cfg.BundleUploadSpaceMultiplier = sign;
    cfg.BundleUploadMinReserveMB = sign;
    const Config d = withDefaults(cfg);
    EXPECT_EQ(d.MaxBaselines, 10);
    EXPECT_EQ(d.MaxConcurrentUpload, 1);
    EXPECT_EQ(d.MaxConcurrentDelete, 1);
    EXPECT_EQ(d.MetadataGeneratorTimeout, std::chrono::seconds(120));
    EXPECT_EQ(d.IntegrityWorkers, 4);
    EXPECT_EQ(d.SignatureWorkers, 10);
    // This is 10 * 1024 * 1024 * 1024 bytes, ten binary gigabytes, and needs a 64-bit field.
    EXPECT_EQ(d.MaxUploadBytes, 10737418240);
    EXPECT_EQ(d.MaxZipEntries, 100000);
    // Exact comparison is sound here because 2.5 and 0.5 both have exact binary forms.
    EXPECT_EQ(d.BundleUploadSpaceMultiplier, 2.5);
    EXPECT_EQ(d.BundleUploadMinReserveMB, 2048);
    // The path and the template list have no default to fall back on and stay empty.
    EXPECT_TRUE(d.MetadataGeneratorPath.empty());
    EXPECT_TRUE(d.ActiveJobTemplatesBlockingDelete.empty());
  }
  Config given;
  given.MaxConcurrentUpload = 5;
  // A multiplier below 1 is still a positive setting, so it must not be replaced by 2.5.
  given.BundleUploadSpaceMultiplier = 0.5;
  EXPECT_EQ(withDefaults(given).MaxConcurrentUpload, 5);
  EXPECT_EQ(withDefaults(given).BundleUploadSpaceMultiplier, 0.5);
}

TEST(FifoSemaphore, WaitersTakeSlotsInArrivalOrder) {
  FifoSemaphore sem(1);
  // The test holds the only slot itself, so all four threads have to queue instead of slipping
  // through as they start.
  sem.acquire();
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    // Start each waiter only once the previous one is queued, so arrival order is known.
    waiters.emplace_back([&, i] {
      // The slot is declared before the lock and so is given back after it. The next waiter then
      // finds the mutex already free.
      SemaphoreSlot slot(sem);
      std::lock_guard lock(orderMutex);
      order.push_back(i);
    });
    while (sem.waiting() != i + 1) std::this_thread::yield();
  }
  // One release is enough for all four: each waiter passes the slot on when its SemaphoreSlot goes
  // out of scope. After the last one the count is back at 1.
  sem.release();
  // The joins must come before order is read, since that read takes no lock.
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(sem.available(), 1);
}

TEST(ManagerErrors, CarrySentinelAndDetail) {
  // The text is the sentinel's own text, a colon and the detail. Callers should compare with is(),
  // which also holds after wrap() has put more text around the error.
  const common::Error err = failWith(ErrCapacityLimitReached(), "10 of 10 bundles");
  EXPECT_TRUE(err.is(ErrCapacityLimitReached()));
  EXPECT_FALSE(err.is(ErrDuplicate()));
  EXPECT_EQ(err.text(), "bundle: capacity limit reached: 10 of 10 bundles");
  EXPECT_TRUE(err.wrap("upload").is(ErrCapacityLimitReached()));
}

TEST(BaselineManager, ConstructionChecksCollaboratorsAndKeepsALogger) {
  // One fake fills three of the constructor's roles, so all three see the same state.
  auto store = std::make_shared<testing::FakePeer>();
  auto depot = std::make_shared<LocalDepotStore>("");
  // Only the first argument is missing here in a way that counts: the null in fifth place is also
  // passed below, where construction succeeds.
  EXPECT_THROW(BaselineManager(nullptr, depot, store, store, nullptr, {}), std::invalid_argument);

  BaselineManager manager(store, depot, store, store, nullptr, Config{},
                          {BaselineManager::WithLogger(nullptr)});
  // A null logger is replaced by a StdLogger, so logger() has an object to refer to. The cast on a
  // pointer gives null on a mismatch instead of throwing.
  EXPECT_NE(dynamic_cast<StdLogger*>(&manager.logger()), nullptr);
  // The constructor applies the defaults itself: an empty Config ends up with one upload slot and
  // a limit of 10 baselines.
  EXPECT_EQ(manager.uploadSemaphore().available(), 1);
  EXPECT_EQ(manager.config().MaxBaselines, 10);
  bool ran = false;
  manager.runWithLogContext(Context{"r1", nullptr}, [&] { ran = true; });
  EXPECT_TRUE(ran) << "a logger without context support still runs the work";

  // Two spaces follow these four-letter level names. A line break is added if the message has
  // none, so "x\n" does not end in two.
  EXPECT_EQ(StdLogger::formatBody(LogLevel::kWarning, "disk low"), "WARN  disk low\n");
  EXPECT_EQ(StdLogger::formatBody(LogLevel::kInfo, "x\n"), "INFO  x\n");
}

TEST(TreskBundleID, ReadsObjectOrTextAndRefusesOthers) {
  struct Case {
    std::string json;
    bool ok;
    std::string product, version;
    std::optional<bool> custom;
  };
  // Custom is optional so that a missing member can be told from false. A plain text fills just
  // the version, and null reads as an empty id instead of failing.
  const Case cases[] = {
      {R"({"Product":"P","Version":"V1","Custom":true})", true, "P", "V1", true},
      {R"({"Product":"P","Version":"V1"})", true, "P", "V1", std::nullopt},
      {R"("V2")", true, "", "V2", std::nullopt},
      {"null", true, "", "", std::nullopt},
      {"42", false, "", "", std::nullopt},
      {R"([1, 2])", false, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto id = parseTreskBundleID(c.json);
    ASSERT_EQ(id.ok(), c.ok) << c.json;
    if (!c.ok) {
      EXPECT_EQ(id.error().text(), "Id field is neither object nor string: " + c.json);
      continue;
    }
    EXPECT_EQ(id->Product, c.product) << c.json;
    EXPECT_EQ(id->Version, c.version) << c.json;
    EXPECT_EQ(id->Custom, c.custom) << c.json;
  }
}

// The bundle's supported operating systems: an object from the bundle XML's list, an empty list
// from the metadata generator when the bundle names none.
TEST(Catalogue, BundlePrerequisitesReadAsObjectOrList) {
  struct Case {
    std::string prerequisites;  // JSON text of the member; empty leaves it out
    std::string error;          // expected failure text, empty when it reads
    std::vector<std::string> names;
  };
  // A list is accepted whatever it holds and yields no names, even when it has an entry with a
  // Name. Inside an object the types are checked strictly, and the error gives the full path to
  // the bad value, down to the index, such as SupportedOperatingSystems[0].Name.
  const Case cases[] = {
      {R"({"SupportedOperatingSystems":[{"Name":"Nimbus Linux 9","Major":"9"},{"Name":"Tarn"}]})",
       "",
       {"Nimbus Linux 9", "Tarn"}},
      {R"({"SupportedOperatingSystems":[]})", "", {}},
      {"{}", "", {}},
      {"[]", "", {}},
      {R"([{"Name":"kept from an older catalogue"}])", "", {}},
      {"", "", {}},
      {"null", "", {}},
      {R"("Nimbus")", "Bundles[0].Prerequisites: expected object or array, got string", {}},
      {"7", "Bundles[0].Prerequisites: expected object or array, got number 7", {}},
      {R"({"SupportedOperatingSystems":{"Name":"x"}})",
       "Bundles[0].Prerequisites: SupportedOperatingSystems: expected array, got object",
       {}},
      {R"({"SupportedOperatingSystems":[{"Name":5}]})",
       "Bundles[0].Prerequisites: SupportedOperatingSystems[0].Name: expected string, got number 5",
       {}},
  };
  for (const Case& c : cases) {
    std::string json = R"({"Bundles":[{"Id":"2031.01.01")";
    // An empty string leaves the member out, which is a different input from the "null" row,
    // though both read as no names.
    if (!c.prerequisites.empty()) json += R"(,"Prerequisites":)" + c.prerequisites;
    // The Prerequisites closing the document is a separate top-level member; the error paths above
    // start with Bundles[0] to tell the two apart.
    json += R"(}],"Components":[],"Prerequisites":[]})";
    auto doc = parseCatalogue(json);
    if (!c.error.empty()) {
      ASSERT_FALSE(doc.ok()) << json;
      EXPECT_EQ(doc.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(doc.ok()) << json << ": " << doc.error().text();
    ASSERT_EQ(doc->Bundles.size(), 1u);
    EXPECT_EQ(doc->Bundles[0].ID.Version, "2031.01.01") << json;
    std::vector<std::string> names;
    for (const auto& os : doc->Bundles[0].Prerequisites.SupportedOperatingSystems)
      names.push_back(os.Name);
    EXPECT_EQ(names, c.names) << json;
  }
}

}  // namespace
}  // namespace baseline

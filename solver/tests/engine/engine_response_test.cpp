/*
 * Checks where resets, waits, power-off and pending-reset tasks are placed around the components
 * of an install set, for several engine responses. A fake builder hands out tasks whose names tell
 * their kind, so a whole sequence compares as a list of strings. A test fills the fake's component
 * tables, makes a response with the wanted update mode, and run builds the halves and the mid
 * tasks from it. Each run gets a new response, as the response carries state from one building
 * step to the next.
 */
#include "lib/engine/engine_response.hpp"

#include <gtest/gtest.h>

#include <map>

namespace solver::engine {
namespace {

using response_builder::SequenceDetail;
using response_builder::TypeComponents;
using V = std::vector<std::string>;

// Components per type and plain tasks named by kind, so the placement reads as a list of names.
class FakeBuilder final : public UpdateBuilderInterface {
 public:
  std::map<std::string, V> pre;   // per type: components before the install set
  std::map<std::string, V> post;  // per type: components after it
  // Sets RebootRequired on the B+ items alone, which is what brings the closing reset after them.
  bool bPlusReboot = false;
  bool keldTask = false;
  bool bootToUefi = false;
  // The expected lists contain poweroff although this stays false, so that task does not depend on
  // this answer alone.
  bool hostPowerOff = false;

  std::optional<SequenceItem> AddBootToUefiTask() override {
    if (!bootToUefi) return std::nullopt;
    return task("uefi");
  }
  std::optional<SequenceItem> AddPendingResetTask() override { return task("pending"); }
  SequenceItem AddPowerOffTask(const payload::Keld&, bool) override { return task("poweroff"); }
  SequenceItem AddResetTask(const payload::Keld&, bool byController, bool agentForced) override {
    // The agent is tested first and wins when both flags are set; the name then shows who was
    // asked to do the reset.
    SequenceItem item = task(agentForced ? "reset(agent)" : byController ? "reset(bmc)" : "reset");
    item.UpdatableBy = {agentForced ? "RuntimeAgent" : "Bmc"};
    return item;
  }
  SequenceItem AddWaitTask(const payload::Keld&, bool, int64_t seconds) override {
    // The seconds go into the name, so a list such as wait180 checks the length of the wait as
    // well as its place.
    return task("wait" + std::to_string(seconds));
  }
  // A is the one type without a reset, so a pre half of A items alone asks for no mid reset.
  bool CompTypeNeedsReset(const std::string& type) override { return type != "A"; }
  std::optional<std::pair<SequenceItem, SequenceDetail>>
  CreateTaskSequence(const std::string&) override {
    return std::nullopt;
  }
  TypeComponents GetAllCompsByType(const std::string& type) override {
    // Answers from the post table, so items placed in pre are not seen through this call.
    return GetComponentsByType(type, true);
  }
  TypeComponents GetComponentsByType(const std::string& type, bool postInstallSet) override {
    TypeComponents out;
    const auto& table = postInstallSet ? post : pre;
    // B- items are the same list whichever half asks.
    const auto& source = type == "B-" ? post : table;
    auto found = source.find(type);
    if (found == source.end()) return out;
    for (const auto& name : found->second) {
      // Steps and Details grow together, so the detail at an index belongs to the step at the same
      // index.
      out.Steps.push_back(task(name));
      SequenceDetail detail;
      detail.RebootRequired = type == "B+" && bPlusReboot;
      detail.IsSelected = true;
      out.Details.push_back(detail);
    }
    return out;
  }
  payload::Keld GetKeldinfo() const override { return {}; }
  bool IsBootToUefiTaskRequired() const override { return bootToUefi; }
  bool IsHostPowerOffTaskRequired() const override { return hostPowerOff; }
  bool IsKeldTask() const override { return keldTask; }

 private:
  static SequenceItem task(const std::string& name) {
    SequenceItem item;
    item.Name = name;
    return item;
  }
};

V names(const std::vector<SequenceItem>& items) {
  V out;
  for (const auto& item : items) out.push_back(item.Name);
  return out;
}

// Names of the tasks in each part; mid stays empty when the pre half has no steps, because it is
// then not asked for.
struct Build {
  V pre, mid, post;
};

// The update builder's calling order: pre half, post half, then the mid tasks when the pre half had
// items.
Build run(ZoltraBaseEngineResponse& response, FakeBuilder& builder, bool typeDOffline = false) {
  auto pre = response.BuildSequenceFromConfig(builder, {"A", "B", "B+", "D"}, true, false);
  // Needs the finished pre half, since its NeedsReset is passed on to the placement here.
  auto post = response.BuildSequenceFromConfig(builder, {"B-", "C", "B+"}, false, pre->NeedsReset);
  Build out{names(pre->Steps), {}, names(post->Steps)};
  if (!pre->Steps.empty())
    out.mid = names(response.GetMidSequenceTasks(builder, false, typeDOffline));
  return out;
}

template <class Kind>
std::shared_ptr<ZoltraBaseEngineResponse> make(const std::string& updateMode,
                                               bool pendingReset = false) {
  auto options = std::make_shared<ZOLTRAEngineOptions>();
  options->UpdateMode = updateMode;
  auto request = std::make_shared<payload::CalculateISPayload>();
  request->ZoltraOptions.InstallationOptions.PendingResetRequired = pendingReset;
  auto response = std::make_shared<Kind>(options, request, response_builder::BuilderParts{});
  // Turns the request's flag into the response's own state, so it must run after the flag is set
  // and before a sequence is built.
  response->derivePendingResetRequested();
  return response;
}

TEST(TaskPlacement, BaseRules) {
  FakeBuilder b;
  b.pre = {{"A", {"a"}}, {"D", {"d"}}};
  b.post = {{"B-", {"bm"}}, {"C", {"c"}}, {"B+", {"bp"}}};
  b.bPlusReboot = true;
  auto base = make<ZoltraHalvoEngineResponse>("online");
  Build got = run(*base, b);
  // One reset follows the B- item and a second closes the list because bp requires a reboot. The
  // 180 s wait stands between c and bp.
  EXPECT_EQ(got.post, (V{"poweroff", "bm", "reset(bmc)", "c", "wait180", "bp", "reset(bmc)"}));
  EXPECT_TRUE(got.mid.empty());  // the B- reset stands in
  // Matches the single B+ item, bp, in the post half.
  EXPECT_EQ(base->lenItems().at("PB+"), 1);

  // Without C the wait before B+ is 300 s; pre-half types needing a reset get a mid reset.
  b.post = {{"B+", {"bp"}}};
  // Without the reboot flag nothing closes the post half. The D item of the pre half still needs a
  // reset, so it shows up as the mid task.
  b.bPlusReboot = false;
  got = run(*make<ZoltraHalvoEngineResponse>("online"), b);
  EXPECT_EQ(got.post, (V{"wait300", "bp"}));
  EXPECT_EQ(got.mid, (V{"reset(bmc)"}));

  // Offline with type-D items: the C reset goes to the agent.
  b.post = {{"C", {"c"}}};
  // The mode is spelled with a capital here and in lower case further down, so its case must not
  // matter.
  got = run(*make<ZoltraBrantisEngineResponse>("Offline"), b);
  EXPECT_EQ(got.post, (V{"reset(agent)", "c"}));
  EXPECT_TRUE(got.mid.empty());

  // A pending reset replaces every reset, the mid task included.
  b.post = {{"B-", {"bm"}}, {"B+", {"bp"}}};
  b.bPlusReboot = true;
  auto pending = make<ZoltraHalvoEngineResponse>("online", true);
  got = run(*pending, b);
  // Both places that held reset(bmc) now hold pending, while the power-off and the wait stay.
  EXPECT_EQ(got.post, (V{"poweroff", "bm", "pending", "wait300", "bp", "pending"}));
  b.post = {};
  got = run(*make<ZoltraHalvoEngineResponse>("online", true), b);
  EXPECT_EQ(got.mid, (V{"pending"}));
  // ... unless the type-D offline flag is set.
  got = run(*make<ZoltraHalvoEngineResponse>("offline", true), b, true);
  EXPECT_EQ(got.mid, (V{"reset(agent)"}));
}

TEST(TaskPlacement, PerTypeRules) {
  FakeBuilder b;
  b.pre = {{"A", {"a"}}};
  b.post = {{"B-", {"bm"}}, {"C", {"c"}}, {"B+", {"bp"}}};
  Build got = run(*make<ZoltraBrantis4VCEngineResponse>("online"), b);
  EXPECT_TRUE(got.pre.empty());
  // This response leaves out a, c and bp, and begins with a pending reset although the request did
  // not ask for one.
  EXPECT_EQ(got.post, (V{"pending", "poweroff", "wait120", "bm", "reset(bmc)"}));

  got = run(*make<ZoltraWendroEngineResponse>("online"), b);
  // Here the power-off comes after the B- item and no wait separates c from bp. The mid list is
  // empty because A needs no reset.
  EXPECT_EQ(got.post, (V{"bm", "poweroff", "wait300", "reset(bmc)", "c", "bp"}));
  EXPECT_TRUE(got.mid.empty());
  got = run(*make<ZoltraWendroEngineResponse>("offline"), b);
  // Offline differs from online by the missing 300 s wait only.
  EXPECT_EQ(got.post, (V{"bm", "poweroff", "reset(bmc)", "c", "bp"}));
}

}  // namespace
}  // namespace solver::engine

// Compliance: score and dates, the filter chains, and the route over loopback against generated
// bundle folders with a scripted install-set client.
#include <gtest/gtest.h>

#include <map>

#include "handler/rest/compliance_handler.hpp"
#include "handler/rest_fixture.hpp"
#include "lib/compliance/calculator/calculator.hpp"
#include "lib/compliance/calculator/filters.hpp"
#include "lib/compliance/models/models.hpp"
#include "support/bundle_tree.hpp"
#include "support/log_capture.hpp"

namespace solver::compliance {
namespace {

using models::ComponentInfo;

// The score is matched / (matched + deviations) in percent. 1 of 8 is 12.5 and gives 13, where
// rounding half to even would give 12. The last row guards the order of the arithmetic: 23 of 40
// is 0.575, which times 100 in double lands just below 57.5 and gives 57, while multiplying before
// dividing would give 58.
TEST(ComplianceScore, RoundsTheRatioHalfAwayFromZero) {
  const std::array<std::array<int64_t, 3>, 8> cases = {{{1, 2, 33},
                                                        {2, 1, 67},
                                                        {1, 7, 13},
                                                        {1, 0, 100},
                                                        {0, 5, 0},
                                                        {3, 0, 100},
                                                        {1, 1, 50},
                                                        {23, 17, 57}}};
  for (const auto& [matched, deviations, score] : cases) {
    models::ComplianceMatchResult result{matched, deviations, 0, 0, 0};
    result.CalculateScore();
    EXPECT_EQ(static_cast<int64_t>(result.Score), score) << matched << "/" << deviations;
  }
}

TEST(ComplianceDates, ParseOnlyFullDateTimes) {
  using std::chrono::system_clock;
  EXPECT_NE(models::parseAnnouncementDate("2024-05-01T00:00:00Z"), system_clock::time_point{});
  EXPECT_EQ(models::parseAnnouncementDate("2024-05-01T00:00:00.5+02:00"),
            models::parseAnnouncementDate("2024-04-30T22:00:00Z") + std::chrono::milliseconds(500));
  EXPECT_EQ(models::parseAnnouncementDate("2024-05-01"), system_clock::time_point{});
  EXPECT_EQ(models::parseAnnouncementDate(""), system_clock::time_point{});
}

// Builds a component from the fields the filters look at. The default file name is not on the
// filter's list below, so a row reaches FilenameFilter only if it passes its own name.
ComponentInfo component(std::string type, std::string category, std::string sub, std::string match,
                        std::string name = "cp1.fwpkg") {
  ComponentInfo out;
  out.Filename = std::move(name);
  out.ComponentType = std::move(type);
  out.Category = std::move(category);
  out.ComponentSubCategory = std::move(sub);
  out.MatchResult = std::move(match);
  return out;
}

// Two separate chains are checked per row. One reports whether a category filter applies, the
// other whether the component is excluded, and both return a flag with the name of the first
// filter that hit, or "" for none.
TEST(ComplianceFilters, ChainsExcludeAndNameTheFirstFilter) {
  solver::testing::LogCapture logs;
  models::QvxInternalComponentFilters lightsOut;
  lightsOut.Type = "Firmware";
  lightsOut.MatchRule = "installedVersionLessThanBaseline";
  lightsOut.ComponentCategories = models::QvxInternalComponentCategories{};
  // Only the lights-out list is filled, so a row must have this category and the subcategory
  // "morva6" to hit. "morva5" is there to miss.
  lightsOut.ComponentCategories->LightsOut = std::vector<std::string>{"morva6"};
  // The names belong to the same filter, yet the "file name any case" row is a System component
  // and is still excluded. File names therefore work without a category match, and without regard
  // to case.
  lightsOut.FileNames = std::vector<std::string>{"CP9.FWPKG"};
  models::QvxInternalExcludeComponents exclude;
  exclude.ComponentFilters = std::vector<models::QvxInternalComponentFilters>{lightsOut};
  exclude.ComponentTypes = std::vector<std::string>{"SOFTWARE"};
  models::QvxInternalComplianceInstallationOptions install;
  // With downgrades refused, the "GT" rows end in DowngradeFilter. That filter runs before the
  // file name filter, as the "downgrade beats file name" row shows.
  install.Downgrade = false;
  // The options hold pointers, so exclude and install must outlive them, and later changes to
  // exclude are seen without building the options again.
  calculator::ComplianceFilterOptions options{nullptr, &exclude, &install, ""};

  struct Case {
    const char* name;
    ComponentInfo component;
    std::string category;  // expected name from the category chain, "" for none
    std::string exclusion;
  };
  const Case cases[] = {
      {"lights-out LT morva6", component("Firmware", "LightsOut", "morva6", "LT"), "CategoryFilter",
       ""},
      {"lights-out GT", component("Firmware", "LightsOut", "morva6", "GT"), "", "DowngradeFilter"},
      {"other generation", component("Firmware", "LightsOut", "morva5", "LT"), "", ""},
      {"file name any case", component("Firmware", "System", "default", "LT", "cp9.fwpkg"), "",
       "FilenameFilter"},
      {"downgrade beats file name", component("Firmware", "System", "default", "GT", "cp9.fwpkg"),
       "", "DowngradeFilter"},
      {"software type", component("Software", "Software", "default", "LT"), "",
       "ComponentTypeFilter"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calculator::checkCategoryFilter(options, c.component).second, c.category) << c.name;
    EXPECT_EQ(calculator::isExcludedByFilters(options, c.component).second, c.exclusion) << c.name;
  }
  // This compliance type switches the downgrade exclusion off: a "GT" component that would have
  // been excluded above now passes.
  options.ComplianceType = "BaselineDiscovery";
  EXPECT_EQ(
      calculator::isExcludedByFilters(options, component("Firmware", "System", "default", "GT"))
          .second,
      "");
  // A filter without a match rule does not apply, even to the component that matched it in the
  // first row. The vector holds a copy of lightsOut, so the list has to be filled again after the
  // reset.
  lightsOut.MatchRule.reset();
  exclude.ComponentFilters = std::vector<models::QvxInternalComponentFilters>{lightsOut};
  EXPECT_FALSE(calculator::checkCategoryFilter(options, cases[0].component).first);
}

// Answers each bundle with the install set scripted for its bundle id.
class ScriptedClient : public client::InstallsetClient {
 public:
  // Read at the time of each call, so a test can erase an entry between two requests to make that
  // bundle fail. An id without an entry gives an error, not an empty install set.
  std::map<std::string, common::Result<response_builder::Response>> answers;
  common::Result<response_builder::Response>
  GetInstallset(const models::QvxInternalComplianceInput&, const bundle::PackagesInfoPtr& details,
                const bundle::BundleInfo& info) override {
    if (!details) return common::Error("no package details");
    auto found = answers.find(info.BundleId);
    return found == answers.end()
               ? common::Result<response_builder::Response>(common::Error("unscripted"))
               : found->second;
  }
};

// Adds one recommendation per level and numbers its slot and target from 0. With the levels
// "AlreadyUpToDate" and "UpdateRequired", the second one gets "slot1" and "T1", and the route test
// looks for that "T1".
response_builder::SequenceDetail detail(std::string name, std::vector<std::string> levels) {
  response_builder::SequenceDetail out;
  out.ComponentName = std::move(name);
  out.DeviceClass = "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952";
  out.DeviceName = "Morva 6";
  out.ComponentCategory = "Firmware - Lights-Out Management";
  for (size_t i = 0; i < levels.size(); ++i) {
    // The values are matched to fields by position, so a change in the field order of this type
    // would shift their meaning without an error where the types agree.
    out.Recommendation.push_back({response_builder::AnswerText(levels[i]),
                                  response_builder::AnswerText("slot" + std::to_string(i)), "dev",
                                  "2.0", response_builder::AnswerText("T" + std::to_string(i)),
                                  "1.0"});
  }
  return out;
}

// The body is joined as text. A payloadExtra that is not empty must end in a comma because
// "Inventory" follows directly, as in "BundleId": "B1", with its trailing comma. An empty family
// leaves an empty Bios object. The path is JSON-encoded so that special characters in it do not
// break the body.
std::string request(const std::string& metadataPath, const std::string& payloadExtra,
                    const std::string& family = R"("Family": "palvane DL")") {
  return R"({"MetadataPath": )" + common::json::encode(metadataPath) + R"(, "Payload": {)" +
         payloadExtra + R"("Inventory": {"HostOS": {}, "Bios": {)" + family +
         R"(}, "Model": "DL380", "ProcessorVendor": "Intel", "ServerInventory": {"FWInventory": []}}}})";
}

class ComplianceRoute : public ::testing::Test {
 protected:
  // The two bundles differ in folder, ids and date and get the same answer, which leaves the
  // announcement date to decide between them.
  void SetUp() override {
    solver::testing::BundleDef older;
    older.folder = "b1";
    older.treskId = "2024.03.0";
    older.bundleId = "B1";
    older.announcementDate = "2024-03-01T00:00:00Z";
    solver::testing::WriteBundle(root_.str(), older);
    // Copying the older bundle keeps every field that is not overwritten below equal, so a field
    // added to the first definition does not upset the tie.
    solver::testing::BundleDef newer = older;
    newer.folder = "b2";
    newer.treskId = "2024.09.0";
    newer.bundleId = "B2";
    newer.announcementDate = "2024-09-01T00:00:00Z";
    solver::testing::WriteBundle(root_.str(), newer);

    response_builder::Response answer = response_builder::NewResponse();
    answer.SequenceDetails = {detail("cp1.fwpkg", {"AlreadyUpToDate", "UpdateRequired"}),
                              detail("cp2.fwpkg", {"x"})};
    // Lists cp2.fwpkg as affected by its file name, which has to equal the component name given to
    // detail above.
    response_builder::DeniedListEntry affected;
    affected.Filename = "cp2.fwpkg";
    answer.AffectedList = {affected};
    client_->answers.emplace("B1", answer);
    client_->answers.emplace("B2", answer);
  }

  solver::testing::LogCapture logs_;
  solver::testing::TempFolder root_;
  std::shared_ptr<ScriptedClient> client_ = std::make_shared<ScriptedClient>();
  // Declared last because it is built from client_, and members are built in order of declaration
  // and destroyed in reverse. It already exists when SetUp writes the folders and answers, so
  // these are picked up when a request comes in.
  rest::testing::RestServer server_{
      rest::AppRouteHandlers{{}, {}, rest::ComplianceHandler(nullptr, client_), {}}};
};

// The first four rows fail while the body is bound to its type, the rest in the check itself. A
// bundle is picked by its TRESK id: a bundle id alone gives 400, and an unknown TRESK id gives 404
// under the same message id. Without a family, one named bundle is an unsupported platform, while
// a search over both bundles ends with an empty list.
TEST_F(ComplianceRoute, RefusesBadBodiesAndPaths) {
  const std::string route = "/api/zoltra/compliance/calculate";
  const std::string invalid =
      "The value(s) passed to one or more of the input parameter(s) are invalid.";
  struct Case {
    const char* name;
    std::string body;
    long status;
    // The texts for missing fields end in a quote, which pins the end of the list. Without it,
    // "ZoltraComplianceRequest.Payload" would also match a message about a field deeper in the
    // payload.
    std::string contains;
  };
  const Case cases[] = {
      {"not JSON", "{", 400, invalid},
      {"no payload", R"({"MetadataPath": "/x"})", 400,
       "Missing required fields: ZoltraComplianceRequest.Payload\""},
      {"wrong type", R"({"Payload": {"Inventory": {"Model": 5}}})", 400, invalid},
      {"empty inventory", R"({"Payload": {"Inventory": {}}})", 400,
       "Missing required fields: "
       "ZoltraComplianceRequest.Payload.Inventory.ServerInventory.FWInventory\""},
      {"no metadata path", request("", ""), 400, "MetadataPath is required in filesystem mode"},
      {"relative metadata path", request("bundles", ""), 400,
       "MetadataPath must be a clean absolute path: "},
      {"bundle id alone", request(root_.str(), R"("BundleId": "B1", )"), 400,
       R"("MessageId":"EmptyBundleList")"},
      {"unknown bundle", request(root_.str(), R"("BaseBundleTRESKId": "nope", )"), 404,
       R"("MessageId":"EmptyBundleList")"},
      {"no family, one bundle", request(root_.str(), R"("BaseBundleTRESKId": "2024.03.0", )", ""),
       400, R"("Code":"UnsupportedPlatform")"},
      {"no family, all bundles", request(root_.str(), "", ""), 404,
       R"("MessageId":"EmptyBundleList")"},
  };
  for (const Case& c : cases) {
    // The captured log grows over the whole table, so the count before the request is subtracted
    // to get the lines of this row.
    const size_t failedBefore = logs_.linesWith("Compliance check failed").size();
    auto response = server_.post(route, c.body);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    EXPECT_NE(response.body.find(c.contains), std::string::npos) << c.name << ": " << response.body;
    // Binding failures end before the check; every other failure is logged once.
    const size_t logged = logs_.linesWith("Compliance check failed").size() - failedBefore;
    // The conditional binds more loosely than ||, so either of the two texts selects 0.
    EXPECT_EQ(logged, response.body.find(invalid) != std::string::npos ||
                              response.body.find("Missing required fields") != std::string::npos
                          ? 0U
                          : 1U)
        << c.name;
  }
}

TEST_F(ComplianceRoute, AnswersWithTheBestBundle) {
  auto response = server_.post("/api/zoltra/compliance/calculate", request(root_.str(), ""));
  ASSERT_EQ(response.status, 200) << response.body;
  const std::string& body = response.body;
  // Equal matches: the later announcement wins.
  EXPECT_NE(
      body.find(R"("BaseBundleId":"B2","BaseBundleTRESKId":"2024.09.0","BundleType":"palvane")"),
      std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("Score":50,)"), std::string::npos) << body;  // 1 matched, 1 deviation
  EXPECT_NE(body.find(R"("HotfixBundleId":"","HotfixTRESKId":"")"), std::string::npos);
  EXPECT_NE(body.find(R"("OSSupplements":[])"), std::string::npos);
  EXPECT_NE(body.find(R"("UnMatchedCategoryFilters":null)"), std::string::npos);
  EXPECT_NE(body.find(R"("FileName":"cp2.fwpkg")"), std::string::npos);
  EXPECT_NE(body.find(R"("Reason":"NA")"), std::string::npos) << body;  // the affected component
  // T1 is the target of the "UpdateRequired" level. T0 was up to date and must not be in the list.
  EXPECT_NE(body.find(R"("TargetGUIDs":["T1"])"), std::string::npos) << body;

  client_->answers.erase("B2");  // its calculator fails: the other bundle is chosen
  response = server_.post("/api/zoltra/compliance/calculate", request(root_.str(), ""));
  EXPECT_NE(response.body.find(R"("BaseBundleId":"B1")"), std::string::npos) << response.body;
  // One failing bundle merely drops out, as the request above shows. With none left to answer, the
  // result is 500 and not the 404 of an empty bundle list.
  client_->answers.clear();
  response = server_.post("/api/zoltra/compliance/calculate", request(root_.str(), ""));
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(response.body.find(R"("Code":"InternalServiceDown")"), std::string::npos);
}

}  // namespace
}  // namespace solver::compliance

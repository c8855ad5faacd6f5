// The solver's answers read back from what the solver writes, with the keys a newer solver may add
// ignored at every level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/solver_answers.hpp"
#include "common/solver_records_json.hpp"

namespace {

namespace json = common::json;
namespace zoltra = common::zoltra;

// Decodes what `value` encodes to and encodes that again: the same text when nothing was lost.
template <class T> std::string roundTrip(const T& value) {
  // The comparison works on text, not on members, so a member the writer leaves out goes unnoticed
  // here. That is why StepsWriteTheirKeysByCommand checks EstimatedTimeoutsInMinutes directly.
  common::Result<T> back = json::decode<T>(json::encode(value));
  // The failure comes back as ordinary text that equals no encoded record, so the caller's
  // EXPECT_EQ fails and prints the reason beside the expected JSON.
  if (!back.ok()) return "decode failed: " + back.error().text();
  return json::encode(*back);
}

using common::testing::fullError;
using common::testing::fullPreflight;
using common::testing::fullResponse;

TEST(SolverRecordsTest, EveryAnswerReadsBackAsWritten) {
  const std::string response = json::encode(fullResponse());
  const std::string preflight = json::encode(fullPreflight());
  const std::string error = json::encode(fullError());
  EXPECT_EQ(roundTrip(fullResponse()), response);
  EXPECT_EQ(roundTrip(fullPreflight()), preflight);
  EXPECT_EQ(roundTrip(fullError()), error);
  // Members whose keys are not their names, spot-checked on the wire.
  for (const char* key :
       {"\"KeyIdentifier\":\"base-lib\"", "\"AvailableVersionInBundle\":\"1.3\"",
        "\"DependentComponentsInfo\":", "\"DependentComponentLists\":",
        "\"DependentComponentList\":", "\"Type\":\"Warning\"", "\"ExecutionTimeoutMinutes\":5",
        "\"Url\":", "\"AffectedOperatingSystems\":"}) {
    // The fragments join key and value without a space, so they match only while the writer's
    // output stays compact. The order of the members does not matter to this search.
    EXPECT_NE(response.find(key), std::string::npos) << key;
  }
  EXPECT_NE(preflight.find("\"Bmc\":true"), std::string::npos);
  EXPECT_NE(preflight.find("\"ComponentsSelectedOutsideOfBL\":"), std::string::npos);
  EXPECT_NE(error.find("\"Message.ExtendedInfo\":"), std::string::npos);
}

// The command decides which keys a step writes. Both steps hold an execution time-out of 30, yet
// only ApplyComponent writes ExecutionTimeoutMinutes; the Wait step goes out without it and
// without a Filename.
TEST(SolverRecordsTest, StepsWriteTheirKeysByCommand) {
  struct Case {
    const char* name;
    // Filled by position, so the order of SequenceItem's members matters: two neighbours of the
    // same type could swap without a compile error and only the texts would show it.
    zoltra::SequenceItem item;
    const char* text;
  };
  const Case cases[] = {
      {"component",
       {"ApplyComponent", 30, 99, "nic.fwpkg", "nic", {"Bmc"}, 0},
       R"({"Command":"ApplyComponent","ExecutionTimeoutMinutes":30,"Filename":"nic.fwpkg","Name":"nic","UpdatableBy":["Bmc"],"WaitTimeSeconds":0})"},
      {"wait has no time-out",
       {"Wait", 30, 0, "", "settle", {}, 120},
       R"({"Command":"Wait","Name":"settle","UpdatableBy":[],"WaitTimeSeconds":120})"},
  };
  for (const Case& c : cases) {
    const std::string text = json::encode(c.item);
    EXPECT_EQ(text, c.text) << c.name;
    auto back = json::decode<zoltra::SequenceItem>(text);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error().text();
    // The comparison is against the text, not against c.item: the Wait step's 30 minutes are
    // already gone after the first encoding, so the decoded item differs from the one in the
    // table.
    EXPECT_EQ(json::encode(*back), text) << c.name;
    // The first case starts with 99 in memory and must come back as 0, because the text holds no
    // key to restore it from.
    EXPECT_EQ(back->EstimatedTimeoutsInMinutes, 0) << c.name << ": never on the wire";
  }
}

TEST(SolverRecordsTest, KeysOfANewerSolverAreIgnored) {
  // The unknown keys sit at the top, in the install set, in a step, in a detail, in a
  // recommendation and in a message. Their values include nested objects, lists and null, so the
  // reader has to pass over whole values and still find the known keys that follow, such as
  // WaitTimeSeconds after Later.
  const std::string text = R"({"ReturnCode":2,"Future":{"x":[1,2]},
    "InstallSet":{"Name":"is-1","Extra":true,
      "Sequence":[{"Command":"ApplyComponent","Name":"nic","Later":"x","WaitTimeSeconds":4}]},
    "SequenceDetails":[{"Filename":"nic.fwpkg","NewList":[{"a":1}],
      "Recommendation":[{"Version":"2.1","Why":"x"}]}],
    "ExtendedInfo":{"Messages":[{"MessageId":"m","Type":"Info","Code":7}],"More":null}})";
  auto response = json::decode<zoltra::Response>(text);
  ASSERT_TRUE(response.ok()) << response.error().text();
  EXPECT_EQ(response->ReturnCode, 2);
  EXPECT_EQ(response->InstallSet.Name, "is-1");
  ASSERT_EQ(response->InstallSet.Sequence.size(), 1U);
  EXPECT_EQ(response->InstallSet.Sequence[0].WaitTimeSeconds, 4);
  ASSERT_EQ(response->SequenceDetails.size(), 1U);
  EXPECT_EQ(response->SequenceDetails[0].Recommendation.at(0).Version, "2.1");
  ASSERT_EQ(response->ExtendedInfo.Messages.size(), 1U);
  // The key on the wire is Type while the member is MessageType, so this also checks the mapping
  // next to the unknown Code key.
  EXPECT_EQ(response->ExtendedInfo.Messages[0].MessageType, "Info");
}

TEST(SolverRecordsTest, ACallerTellsAnAbsentMemberFromAnEmptyOne) {
  struct Case {
    const char* name;
    const char* text;
    // Each flag is the expected `sent` of one member. In the "nulls" case InstallSet is an object
    // and counts as sent, while its null Sequence counts as absent, the same as a missing key.
    bool installSet, sequence, updatableBy, downgrade;
  };
  const Case cases[] = {
      {"nothing", R"({})", false, false, false, false},
      {"nulls", R"({"InstallSet":{"Sequence":null},"UpdateInfo":{"ComponentsSelectedFor":null}})",
       true, false, false, false},
      {"empty lists",
       R"({"InstallSet":{"Sequence":[{"UpdatableBy":[]}]},
           "UpdateInfo":{"ComponentsSelectedFor":{"Downgrade":[]}}})",
       true, true, true, true},
      {"step without UpdatableBy", R"({"InstallSet":{"Sequence":[{"Name":"w"}]}})", true, true,
       false, false},
  };
  for (const Case& c : cases) {
    auto response = json::decode<zoltra::Response>(c.text);
    ASSERT_TRUE(response.ok()) << c.name << ": " << response.error().text();
    const auto& sequence = response->InstallSet.Sequence;
    EXPECT_EQ(response->InstallSet.sent, c.installSet) << c.name;
    EXPECT_EQ(sequence.sent, c.sequence) << c.name;
    // An empty sequence yields false before the index is evaluated. A step whose UpdatableBy is []
    // yields true, and one with only a Name yields false, though both lists are empty.
    EXPECT_EQ(!sequence.empty() && sequence[0].UpdatableBy.sent, c.updatableBy) << c.name;
    // One text serves both record types: the install set is checked through Response, the
    // downgrade list through PreflightAPIResponse.
    auto preflight = json::decode<zoltra::PreflightAPIResponse>(c.text);
    ASSERT_TRUE(preflight.ok()) << c.name << ": " << preflight.error().text();
    EXPECT_EQ(preflight->UpdateInfo.ComponentsSelectedFor.Downgrade.sent, c.downgrade) << c.name;
    // Whatever was read, the writer's output does not depend on it.
    zoltra::Response fresh;
    fresh.InstallSet.Sequence = sequence;
    // Flipping the flag on each copied step makes the two records differ only in what was sent.
    // Equal output then shows that the writer ignores `sent`, so an absent UpdatableBy and an
    // empty one are written alike.
    for (auto& step : fresh.InstallSet.Sequence) step.UpdatableBy.sent = !step.UpdatableBy.sent;
    EXPECT_EQ(json::encode(fresh.InstallSet), json::encode(response->InstallSet)) << c.name;
  }
}

// Bad message content must not fail the whole response: a list of the wrong kind reads as no
// messages, an element that is no object is dropped, and a member that is no text stays empty.
TEST(SolverRecordsTest, MessagesAreReadTolerantly) {
  struct Case {
    const char* name;
    const char* messages;
    std::vector<std::string> read;  // id|type|description|severity|resolution per message
  };
  const Case cases[] = {
      {"not a list", R"("text")", {}},
      {"an object", R"({"MessageId":"m"})", {}},
      {"elements that are no objects", R"([1, "x", null, [], {"MessageId":"m"}])", {"m||||"}},
      {"members that are no texts",
       R"([{"MessageId":7,"Description":"d","Type":true,"Severity":null,"Resolution":["r"]}])",
       {"||d||"}},
      {"keys in any case",
       R"([{"messageid":"m","TYPE":"Error","description":"d","severity":"s","resolution":"r"}])",
       {"m|Error|d|s|r"}},
  };
  for (const Case& c : cases) {
    // The case's text is pasted in as a raw JSON value, so it must be valid JSON by itself; a
    // plain string needs its own quotes, as in the first case.
    const std::string text = std::string(R"({"ExtendedInfo":{"Messages":)") + c.messages + "}}";
    auto response = json::decode<zoltra::Response>(text);
    ASSERT_TRUE(response.ok()) << c.name << ": " << response.error().text();
    std::vector<std::string> read;
    for (const auto& m : response->ExtendedInfo.Messages)
      read.push_back(m.MessageID + "|" + m.MessageType + "|" + m.Description + "|" + m.Severity +
                     "|" + m.Resolution);
    // Comparing the whole vector also shows that dropped elements leave no blank entries: five
    // elements with one object among them give exactly one "m||||".
    EXPECT_EQ(read, c.read) << c.name;
  }
}

}  // namespace

/*
 * Runs the steps of a firmware update one by one against scripted controllers: checking the
 * solver's reply, writing the install-set file, uploading, preparing the controller, invoking the
 * set and watching its task queue, then the report, the server metadata and the inventory. Each
 * step gets a job context from the fixture, and its effects are read back from the adapter's
 * recorded calls, the job's activities, the stored rows and the pauses noted by the test clock. A
 * script hands out its answers in order and repeats the last one, so the order and number of
 * answers decide how many polls or retries a test sees. The state map and the error of one step
 * feed the next, which is why the exact state words and error details are pinned here.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/server/config/config.hpp"
#include "app/server/workflows/fwupdate/installset_file.hpp"
#include "app/server/localhost/monitor.hpp"
#include "app/server/workflows/fwupdate/monitor.hpp"
#include "app/server/workflows/fwupdate/prereq.hpp"
#include "app/server/workflows/fwupdate/refresh.hpp"
#include "app/server/workflows/fwupdate/report.hpp"
#include "app/server/workflows/fwupdate/upload.hpp"
#include "common/files.hpp"
#include "common/json_dom.hpp"
#include "common/temp_folder.hpp"
#include "fwupdate/fixture.hpp"

namespace fm::fwupdate {
namespace {

using namespace std::chrono_literals;
using testing::failed;
using testing::ok;
using testing::ScriptedAdapter;

// Each string is the start of a call as the adapter records it, so one constant both scripts an
// answer and counts calls. The match is by prefix: an install-set read is recorded with " expand"
// after the path and still fits kSets.
const std::string kQueue = "get /redfish/v1/UpdateService/UpdateTaskQueue/";
const std::string kSets = "get /redfish/v1/UpdateService/installsets/";
const std::string kRepo = "get /redfish/v1/UpdateService/ComponentRepository/";

// Builds a task-queue answer. Tasks are numbered by position, so in {{"a", ...}, {"b", ...}} the
// link of b ends in /1/, which the deletion tests rely on. File and state go in unescaped and must
// not contain quotes or backslashes.
std::string queue(std::initializer_list<std::tuple<const char*, const char*>> tasks) {
  std::string out = R"({"Members":[)";
  int n = 0;
  for (const auto& [file, state] : tasks) {
    // n is still the index of the current task here, since it grows only inside the format call
    // below; the first task therefore gets no comma.
    if (n > 0) out += ",";
    out += fmt::format(
        R"({{"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/{}/","Filename":"{}","State":"{}"}})",
        n++, file, state);
  }
  return out + "]}";
}

// Base for the step tests. SetUp builds a new store and job, so a test may call it again to start
// from a fresh PENDING job with no activities. dir_ is a plain member and keeps its files through
// such a call.
class StepsTest : public testing::StoreTest {
 protected:
  JobCtx jc() { return jobCtx(ctx_); }
  fm::testing::TempDir dir_;
};

// ---------------------------------------------------------------------------------------------
// Activities, the solver reply check and the final marking

TEST_F(StepsTest, ProgressActivityKeyFollowsPercentAndReason) {
  struct Case {
    int percent;
    std::string reason;
    std::vector<ArgMap> extra;
    // Compared as the full list, so an earlier line that was not hidden would fail the case too.
    std::vector<std::string> visible;  // after the call
  };
  // The reason picks the message and can override the percent: 0 with an upload failure reads
  // "failed", not "0%". Arguments are pasted in as they are, so components has to bring its own
  // separator: ": a.zip" becomes "Unable to upload components to Morva: a.zip".
  const std::vector<Case> cases = {
      {0, "", {}, {"Firmware update in progress - 0%"}},
      {35,
       "FIRMWARE_UPDATE_UPLOAD_COMPLETE",
       {},
       {"Firmware update in progress - 35%\n\nNote: Upload complete"}},
      {0,
       "FIRMWARE_UPDATE_UPLOAD_FAILED",
       {{{"components", ": a.zip"}}},
       {"Firmware update failed\n\nNote: Unable to upload components to Morva: a.zip"}},
      // An extra map may change the note, never the key.
      {20, "", {{{"reason", "hand-made note"}}}, {"Firmware update in progress - 20%"}},
      {100, "FIRMWARE_UPDATE_SUCCESSFUL", {}, {"Firmware update successful"}},
  };
  for (const auto& c : cases) {
    // Without a new store the lines of earlier cases would still be there. The 50% line that
    // follows gives each case something to hide.
    SetUp();
    SCOPED_TRACE(c.reason + " " + std::to_string(c.percent));
    createActivityProgress(jc(), 50, "");
    createActivityProgress(jc(), c.percent, c.reason, c.extra);
    auto visible = activities();
    // The earlier progress line is hidden by every new one.
    EXPECT_EQ(visible, c.visible);
  }
  // Percent 100 without a reason has no message and records nothing.
  SetUp();
  createActivityProgress(jc(), 100, "");
  EXPECT_TRUE(activities().empty());
}

TEST_F(StepsTest, SolverMessagesFailTheReply) {
  struct Case {
    std::string messages;
    std::string error;  // empty: passes
  };
  // Description and Resolution of one message are joined with ". " and messages with "; ", which
  // gives "D1. R1; D2". A bare string, a lone MessageId or a Description that is no string adds no
  // text, and a reply whose messages yield no text passes.
  const std::vector<Case> cases = {
      {"", ""},
      {"[]", ""},
      {R"(["bare", {"Resolution": "R"}])", "ZOLTRA validation failed: R"},
      {R"([{"Description":"D1","Resolution":"R1"},{"MessageId":"X","Description":"D2"}])",
       "ZOLTRA validation failed: D1. R1; D2"},
      {R"([{"MessageId":"only id"}, {"Description": 5}])", ""},
  };
  for (const auto& c : cases) {
    CalculateResponse reply;
    // The empty string stands for a reply with no ExtendedInfo at all, left at its defaults; "[]"
    // is the case of a message list that is present but empty.
    if (!c.messages.empty()) {
      auto read = common::json::decode<CalculateResponse>(R"({"ExtendedInfo":{"Messages":)" +
                                                          c.messages + "}}");
      ASSERT_TRUE(read.ok()) << read.error().text();
      reply = *read;
    }
    auto checked = checkZOLTRAResponseForErrors(reply);
    EXPECT_EQ(checked.ok() ? "" : checked.error().text(), c.error) << c.messages;
  }
}

TEST_F(StepsTest, InterruptedJobIsMarkedOnceAndNeverOverTerminal) {
  // Each call hands over the cause the job ended with. The last argument is the limit in minutes
  // and shows up again in the status text.
  auto mark = [&](const common::Error& cause) {
    return markFirmwareUpdateInterrupted(&services_, jobID_, cause, 120);
  };
  auto timeout = mark(jobs::kErrDeadlineExceeded);
  EXPECT_EQ(timeout.key, "firmware.update.timeout");
  EXPECT_FALSE(timeout.error);
  auto j = job();
  // A timeout ends as COMPLETE with result FAILURE, while a shutdown ends as ABORTED; code that
  // looks at the state alone would take a timed-out job for a finished one.
  EXPECT_EQ(j.State.value_or(""), "COMPLETE");
  EXPECT_EQ(j.Status.value_or(""), "Job timed out (exceeded 120-minute limit)");
  EXPECT_EQ(j.ResultCode.value_or(""), "FAILURE");
  EXPECT_EQ(j.Generation.value_or(0), 2);  // one write
  // Already terminal: nothing written, no key.
  EXPECT_EQ(mark(jobs::kErrCanceled).key, "");
  EXPECT_EQ(job().Generation.value_or(0), 2);

  SetUp();
  auto aborted = mark(jobs::kErrCanceled);
  EXPECT_EQ(aborted.key, "firmware.update.aborted_shutdown");
  EXPECT_EQ(job().State.value_or(""), "ABORTED");
  EXPECT_EQ(job().Status.value_or(""), "Job aborted due to service shutdown");

  SetUp();
  // A wrapped cancellation is some other failure.
  EXPECT_EQ(mark(jobs::kErrCanceled.wrap("context cancelled during taskqueue monitoring")).key, "");
  EXPECT_EQ(mark(common::Error("boom")).key, "");
  EXPECT_EQ(job().State.value_or(""), "PENDING");
}

TEST_F(StepsTest, ReconnectLogsOutWaitsThreeSecondsAndLogsIn) {
  ScriptedAdapter adapter;
  // One refused login is enough to fail: the helper makes a single attempt, and further tries are
  // up to its caller, as in the queue watch.
  adapter.on("connect", {failed(2, "bad password")});
  auto again = reconnectAfterSessionExpiry(jc(), adapter, "task deletion");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "failed to reconnect: bad password");
  // The old session is closed before the new login, and the three seconds are the only pause.
  EXPECT_EQ(adapter.calls, (std::vector<std::string>{"disconnect", "connect"}));
  EXPECT_EQ(clock_.pauses, (std::vector<std::chrono::seconds>{3s}));
  EXPECT_EQ(activities(),
            (std::vector<std::string>{
                "Firmware update in progress - 50%\n\nNote: Session expired during task deletion, "
                "reconnecting..."}));
}

// ---------------------------------------------------------------------------------------------
// Install-set files and file names from the solver

TEST_F(StepsTest, InstallSetFileHasFixedMemberOrderAndOmitsEmptyMembers) {
  auto set = common::json::decode<InstallSet>(R"({
    "Name": "OSTREL_1 <&>", "IsRecovery": false, "Description": "",
    "Sequence": [{"Command":"ApplyUpdate","Filename":"a.fwpkg","Name":"A","UpdatableBy":["Bmc"],
                  "ExecutionTimeoutMinutes":5,"WaitTimeSeconds":0},
                 {"Command":"Wait","Name":"W","WaitTimeSeconds":30}],
    "Manifest": [{"Name":"m","BundleIndex":1,"DeviceClass":"c","ComponentLocation":"l",
                  "Devices":{"Device":[{"DeviceName":"d","Target":"t","Version":"1",
                     "FirmwareImages":[{"FileName":"a.fwpkg","DirectDownload":true,"ImageType":"x","Size":0}]}]}}]
  })");
  ASSERT_TRUE(set.ok()) << set.error().text();
  auto path = createInstallSetFile(*set, dir_.path().string(), "installset.json");
  ASSERT_TRUE(path.ok()) << path.error().text();
  auto text = common::readWholeFile(*path);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({
  "Name": "OSTREL_1 \u003c\u0026\u003e",
  "Sequence": [
    {
      "Command": "ApplyUpdate",
      "ExecutionTimeoutMinutes": 5,
      "Filename": "a.fwpkg",
      "Name": "A",
      "UpdatableBy": [
        "Bmc"
      ],
      "WaitTimeSeconds": 0
    },
    {
      "Command": "Wait",
      "ExecutionTimeoutMinutes": 0,
      "Name": "W",
      "UpdatableBy": null,
      "WaitTimeSeconds": 30
    }
  ],
  "Manifest": [
    {
      "BundleIndex": 1,
      "ComponentLocation": "l",
      "DeviceClass": "c",
      "Devices": {
        "Device": [
          {
            "DeviceName": "d",
            "Target": "t",
            "Version": "1",
            "FirmwareImages": [
              {
                "FileName": "a.fwpkg",
                "DirectDownload": true,
                "ImageType": "x"
              }
            ]
          }
        ]
      },
      "Name": "m"
    }
  ]
}
)");
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode, leaving the permissions: read and write for the
  // owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  InstallSet bare;
  bare.Name = "n";
  // A set without a sequence keeps the member and writes null, unlike Manifest, which disappears
  // when it is absent.
  EXPECT_EQ(encodeInstallSet(bare), "{\n  \"Name\": \"n\",\n  \"Sequence\": null\n}\n");
  EXPECT_EQ(createInstallSetFile(std::nullopt, dir_.path().string(), "x.json").error().text(),
            "ZOLTRA response contains no InstallSet");
  EXPECT_EQ(createInstallSetFile(bare, "", "x.json").error().text(),
            "directory path cannot be empty");
}

TEST_F(StepsTest, FileNamesFromTheSolverStayInsideTheirFolder) {
  // Names are refused, not trimmed to their last part. Any ".." is enough, even in "x..zip", which
  // would not leave the folder, and a backslash counts as a separator on this platform as well.
  for (const char* bad :
       {"", ".", "..", "../x.zip", "/etc/passwd", "a/b.zip", "a\\b.zip", "x..zip"}) {
    EXPECT_FALSE(joinInside("/depot/packages", bad).ok()) << bad;
  }
  EXPECT_EQ(*joinInside("/depot/packages", "cp1.zip"), "/depot/packages/cp1.zip");
}

TEST_F(StepsTest, ResetStepsAreFilteredFromACopy) {
  InstallSet set;
  set.Name = "s";
  // These items are filled by position: the fourth value is the file name and the fifth the step
  // name. A field added before them in SequenceItem would shift the tables in this file.
  set.Sequence = std::vector<SequenceItem>{{"ApplyUpdate", 0, 0, "a", "A", {}, 0},
                                           {"ResetServer", 0, 0, "", "R", {}, 0},
                                           {"resetserver", 0, 0, "", "r", {}, 0}};
  auto [removed, filtered] = localhost::FilterResetTasksFromInstallSet(set);
  EXPECT_TRUE(removed);
  // Only the exact word "ResetServer" is removed; "resetserver" stays, so three steps become two.
  // The caller's set still has three, which shows that the filter works on a copy.
  ASSERT_EQ(filtered->Sequence.size(), 2u);
  EXPECT_EQ(set.Sequence.size(), 3u);
  EXPECT_FALSE(localhost::FilterResetTasksFromInstallSet(std::nullopt).second);
}

// ---------------------------------------------------------------------------------------------
// Upload

class UploadTest : public StepsTest {
 protected:
  void SetUp() override {
    StepsTest::SetUp();
    // cp1 has two signature parts, so a test can see which one is picked; fw.fwpkg has a signature
    // that is not to be sent; sw.zip has none.
    for (const char* f : {"cp1.zip", "cp1_part1.compsig", "cp1_part2.compsig", "fw.fwpkg",
                          "fw.compsig", "sw.zip"}) {
      std::ofstream(dir_.file(f)) << "x";
    }
    // Only the path is set and no file is written: the scripted "add" call just records it.
    installSet_ = dir_.file("installset.json");
  }
  UploadRequest request(std::vector<SequenceDetail> details, bool preCleanup = false) {
    UploadRequest r;
    // A raw pointer to the fixture's adapter. Tests that need their own script replace it after
    // this call, and that adapter has to outlive the upload.
    r.adapter = &adapter_;
    r.componentDir = dir_.path().string();
    r.installSetPath = installSet_;
    r.details = std::move(details);
    r.preCleanup = preCleanup;
    r.validate = [this](const std::string&, const std::string&,
                        const std::string& id) -> common::Status {
      // The id is noted before the verdict, so a refused component is listed as well. It is the
      // file name without its extension, "cp1" for cp1.zip.
      validated_.push_back(id);
      if (id == badSignature_) return common::Error("signature does not verify");
      return common::okStatus();
    };
    return r;
  }
  static SequenceDetail detail(std::string file, std::vector<std::string> sigs = {},
                               bool selected = true) {
    SequenceDetail d;
    d.Filename = std::move(file);
    d.CompsigList = std::move(sigs);
    d.IsSelected = selected;
    return d;
  }
  ScriptedAdapter adapter_;
  std::string installSet_;
  std::vector<std::string> validated_;
  std::string badSignature_;
};

TEST_F(UploadTest, NothingSelectedTouchesNoController) {
  // One detail is not selected and the other has no file name; neither counts as a component.
  // Cleanup is requested, yet no call goes out, so the selection is checked before the
  // controller's repository is cleared.
  auto done = uploadToMORVA(jc(), request({detail("cp1.zip", {}, false), detail("", {})}, true));
  EXPECT_TRUE(!done.ok() && done.error().is(errNoComponentsSelected));
  EXPECT_TRUE(adapter_.calls.empty());
}

TEST_F(UploadTest, SignatureFailureOrUnsafeNameStopsBeforeAnythingIsSent) {
  badSignature_ = "sw";
  // cp1.zip passes and sw.zip fails. That no call was made, not even for cleanup or for cp1.zip,
  // shows that the whole list is checked before the first one is sent.
  auto done = uploadToMORVA(jc(), request({detail("cp1.zip"), detail("sw.zip")}, true));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(),
            "signature re-validation failed: component sw.zip: signature does not verify");
  EXPECT_TRUE(adapter_.calls.empty());
  // The component name is taken out of the error for the activity; the signature detail stays in
  // the error text only.
  reportFirmwareUploadFailure(jc(), done.error());
  EXPECT_EQ(activities().back(),
            "Firmware update failed\n\nNote: Unable to upload components to Morva: sw.zip");

  auto unsafe = uploadToMORVA(jc(), request({detail("../../etc/shadow")}));
  ASSERT_FALSE(unsafe.ok());
  EXPECT_NE(unsafe.error().text().find("unsafe file name"), std::string::npos);
  // Signature names go through the same check as packages, so an acceptable package does not let
  // ".." through in its signature list.
  auto unsafeSig = uploadToMORVA(jc(), request({detail("cp1.zip", {"..", ""})}));
  EXPECT_FALSE(unsafeSig.ok());
  EXPECT_TRUE(adapter_.calls.empty());
}

TEST_F(UploadTest, SignatureChoiceAndAlreadyPresentComponents) {
  // An "already exists" answer counts as an uploaded component: the job moves on without a retry.
  // The plain ok then serves both remaining uploads.
  adapter_.on(
      "upload",
      {ok("", "upload skipped because component already exists in Morva repository: A component "
              "with the same name exists"),
       ok()});
  auto done = uploadToMORVA(
      jc(), request({detail("cp1.zip", {"x/cp1_part2.compsig", "y/cp1_part1.compsig"}),
                     detail("fw.fwpkg", {"fw.compsig"}), detail("sw.zip", {"", ""})}));
  ASSERT_TRUE(done.ok()) << done.error().text();
  const std::string d = dir_.path().string();
  // The solver lists part2 first and with folders, yet part1 is sent, taken from the component
  // folder. So neither the listed order nor the listed folder decides.
  EXPECT_EQ(adapter_.count("upload " + d + "/cp1.zip sig " + d + "/cp1_part1.compsig"), 1);
  EXPECT_EQ(adapter_.count("upload " + d + "/fw.fwpkg"), 1);
  // An .fwpkg goes up without a signature even when the solver lists one. Counting works by
  // prefix, so the count above would also match a call with " sig" appended; this line rules that
  // out.
  EXPECT_EQ(adapter_.count("upload " + d + "/fw.fwpkg sig"), 0);
  EXPECT_EQ(adapter_.count("upload " + d + "/sw.zip"), 1);
  EXPECT_EQ(adapter_.count("upload " + d + "/sw.zip sig"), 0);
  EXPECT_EQ(adapter_.count("add " + installSet_), 1);
  // The check runs for each component, including the one that turns out to be on the controller
  // already and the one with only empty signature names.
  EXPECT_EQ(validated_, (std::vector<std::string>{"cp1", "fw", "sw"}));
  EXPECT_TRUE(clock_.pauses.empty());
  // No preparation without preCleanup.
  EXPECT_EQ(adapter_.count("deleteall"), 0);
  EXPECT_EQ(adapter_.count("get /redfish/v1/providers/"), 0);
  auto shown = activities();
  EXPECT_EQ(shown,
            (std::vector<std::string>{
                "Firmware update in progress - 45%\n\nNote: InstallSet uploaded to Morva."}));
}

TEST_F(UploadTest, RetriesTenTimesThirtySecondsApart) {
  // Nine refusals and a success make ten attempts with nine pauses of 30 seconds between them, 270
  // seconds in all.
  std::vector<testing::OperationResult> answers(9, failed(1, "busy"));
  answers.push_back(ok());
  adapter_.on("upload", answers);
  ASSERT_TRUE(uploadToMORVA(jc(), request({detail("sw.zip")})).ok());
  EXPECT_EQ(clock_.pauses, std::vector<std::chrono::seconds>(9, 30s));

  ScriptedAdapter always;
  // A single scripted answer is repeated for each call, so this controller refuses all ten
  // attempts. There is no pause after the last one, hence nine again.
  always.on("upload", {failed(1, "busy")});
  clock_.pauses.clear();
  auto r = request({detail("sw.zip")});
  r.adapter = &always;
  auto done = uploadToMORVA(jc(), r);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(
      done.error().text(),
      "component sw.zip: failed to upload after 10 attempts: uploadcomp failed (status=1): busy");
  EXPECT_EQ(always.count("upload"), 10);
  EXPECT_EQ(clock_.pauses.size(), 9u);
  // The install set is not added when one of its components is missing from the controller.
  EXPECT_EQ(always.count("add"), 0);
}

TEST_F(UploadTest, RefusedComponentIsTriedOnceAndItsReasonReachesStatusAndActivity) {
  struct Case {
    const char* name;
    std::vector<SequenceDetail> details;
    const char* call;
  };
  const Case cases[] = {
      {"plain upload", {detail("sw.zip")}, "upload "},
      {"with its signature", {detail("cp1.zip", {"cp1_part1.compsig"})}, "upload "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedAdapter refusing;
    auto refused = failed(1, "uploadcomp: Unable to unpack file");
    // Permanent marks a refusal that a repeat cannot change. Without it the same answer would cost
    // ten attempts, as in the retry test.
    refused.Permanent = true;
    refusing.on("upload", {refused});
    clock_.pauses.clear();
    auto r = request(c.details);
    r.adapter = &refusing;
    auto done = uploadToMORVA(jc(), r);
    ASSERT_FALSE(done.ok());
    const std::string file = c.details.front().Filename;
    // The error names the kind of upload: "with compsig" appears only if a signature was sent
    // along.
    EXPECT_EQ(done.error().text(),
              "component " + file + ": refused, not retried: uploadcomp" +
                  (c.details.front().CompsigList.empty() ? "" : " with compsig") +
                  " failed (status=1): uploadcomp: Unable to unpack file");
    EXPECT_EQ(refusing.count(c.call), 1);
    EXPECT_TRUE(clock_.pauses.empty());
    EXPECT_EQ(refusing.count("add"), 0);
    reportFirmwareUploadFailure(jc(), done.error());
    // The activity keeps just the tool's own words in brackets; "uploadcomp failed (status=1)" and
    // "refused, not retried" stay in the job's error.
    EXPECT_EQ(activities().back(),
              "Firmware update failed\n\nNote: Unable to upload components to Morva: " + file +
                  " (uploadcomp: Unable to unpack file)");
  }
}

TEST_F(UploadTest, JobEndStopsTheRetries) {
  adapter_.on("upload", {failed(1, "failed to execute")});
  // The stop arrives while the upload is running, and that upload then fails. The retry loop has
  // to look for the stop before it pauses, otherwise a shutdown would sit through 30 seconds
  // first.
  adapter_.onCall = [this](const std::string& call) {
    if (call.rfind("upload", 0) == 0) stop_.request_stop();  // shutdown while the upload runs
  };
  auto done = uploadToMORVA(jc(), request({detail("sw.zip")}));
  ASSERT_FALSE(done.ok());
  // The cancellation is what comes back, not the upload failure, so the caller can tell a shutdown
  // from a refusing controller.
  EXPECT_TRUE(done.error().is(jobs::kErrCanceled)) << done.error().text();
  EXPECT_EQ(adapter_.count("upload"), 1);
  EXPECT_TRUE(clock_.pauses.empty());
}

TEST_F(UploadTest, MissingFilesFailNamingTheComponent) {
  auto missing = uploadToMORVA(jc(), request({detail("gone.zip")}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "component gone.zip: required component file not found");
  // The package exists here and only its listed signature is missing. It is not sent unsigned
  // instead: the component fails and no upload call is made.
  auto noSig = uploadToMORVA(jc(), request({detail("sw.zip", {"sw.compsig"})}));
  ASSERT_FALSE(noSig.ok());
  EXPECT_EQ(noSig.error().text(),
            "component sw.zip: failed to upload after 10 attempts: compsig file not found: " +
                dir_.file("sw.compsig"));
  EXPECT_EQ(adapter_.count("upload"), 0);
  EXPECT_TRUE(clock_.pauses.empty());
}

TEST_F(UploadTest, InstallSetLimitClearsBundleSetsAndAddsOnce) {
  // The limit code sits in the error text here; the payload-only case further down covers a reply
  // that carries it nowhere else.
  const auto limit =
      failed(1, "installset add returned non-success code 1: CreateLimitReachedForResource",
             "The resource has reached the limit of possible resources.");
  adapter_.on("add", {limit, ok()});
  // Only sets named TRESK_ are cleared to make room. Quotes around a listed name are removed
  // before the delete call, a name that is no string is skipped, and OSTREL_1 is left alone;
  // removing that kind belongs to the preparation step.
  adapter_.on(
      kSets,
      {ok(R"({"Members":[{"Name":"TRESK_A"},{"Name":"'TRESK_B'"},{"Name":"OSTREL_1"},{"Name":5}]})")});
  ASSERT_TRUE(uploadToMORVA(jc(), request({detail("sw.zip")})).ok());
  EXPECT_EQ(adapter_.count("deleteset TRESK_A"), 1);
  EXPECT_EQ(adapter_.count("deleteset TRESK_B"), 1);
  EXPECT_EQ(adapter_.count("deleteset OSTREL"), 0);
  EXPECT_EQ(adapter_.count("add"), 2);

  // No bundle sets to clear: the add fails without a second try.
  ScriptedAdapter full;
  full.on("add", {limit});
  full.on(kSets, {ok(R"({"Members":[{"Name":"OSTREL_1"}]})")});
  auto r = request({detail("sw.zip")});
  r.adapter = &full;
  auto done = uploadToMORVA(jc(), r);
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(done.error().is(errInstallSetUploadFailed));
  EXPECT_EQ(done.error().text(),
            "installset upload failed (status=1): installset add returned non-success code 1: "
            "CreateLimitReachedForResource");
  EXPECT_EQ(full.count("add"), 1);
  reportFirmwareUploadFailure(jc(), done.error());
  // The same reporting function tells the two upload failures apart by the error it gets: this one
  // names the install set, not a component.
  EXPECT_EQ(activities().back(),
            "Firmware update failed\n\nNote: Unable to upload installset to Morva");

  // A refusal for another reason is not the limit.
  EXPECT_FALSE(isInstallSetLimitReached(nullptr));
  auto payloadOnly = failed(1, "x");
  // The code has a registry prefix, "Base.1.0.", so the check cannot compare the whole MessageId
  // with the bare code.
  payloadOnly.Payload.text =
      R"({"error":{"@Message.ExtendedInfo":[{"MessageId":"Base.1.0.CreateLimitReachedForResource"}]}})";
  EXPECT_TRUE(isInstallSetLimitReached(&payloadOnly));
  auto other = failed(1, "installset add returned non-success code 1: bad json");
  EXPECT_FALSE(isInstallSetLimitReached(&other));
}

TEST_F(UploadTest, ExecutionParametersArePatchedOntoMatchingRepositoryEntries) {
  auto a = detail("sw.zip");
  a.ExecutionParameters = "  -f  ";
  auto b = detail("cp1.zip");
  b.Configuration = "cfg";
  // Entries are matched by file name. The second sw.zip has no link and cannot be patched, and
  // "other" belongs to no chosen component, so four entries lead to two patches.
  adapter_.on(kRepo,
              {ok(R"({"Members":[{"Filename":"sw.zip","@odata.id":"/repo/1"},{"Filename":"sw.zip"},
                                        {"Filename":"cp1.zip","@odata.id":"/repo/2"},{"Filename":"other","@odata.id":"/x"}]})")});
  // The first patch of this entry meets an expired session. It has to be repeated after the login,
  // or the parameters of cp1.zip would be lost without a failure.
  adapter_.on("patch /repo/2", {testing::expired(), ok()});
  auto components = selectComponents({a, b});
  patchComponentExecutionParameters(jc(), components, adapter_, 40);
  // The value is trimmed, "  -f  " to "-f", and only members that are set go into the body, so a
  // component with just a Configuration does not overwrite ExecutionParameters.
  EXPECT_EQ(adapter_.count("patch /repo/1 {\"ExecutionParameters\":\"-f\"}"), 1);
  EXPECT_EQ(adapter_.count("patch /repo/2 {\"Configuration\":\"cfg\"}"),
            2);  // once more after re-login
  EXPECT_EQ(adapter_.count("patch /x"), 0);
  EXPECT_EQ(adapter_.count("connect"), 1);
  // Counts patched components, not calls: three patch calls were made for two of them.
  EXPECT_EQ(
      activities().back(),
      "Firmware update in progress - 40%\n\nNote: Patched 2 components with execution parameters");
}

// ---------------------------------------------------------------------------------------------
// Controller preparation

TEST_F(UploadTest, PreparationDeletesOwnSetsComponentsAndProviders) {
  // Names may come with quotes inside the string, which are removed before the prefix test. That
  // test respects case, so ostrel_b survives, as do the TRESK_ sets.
  adapter_.on(
      kSets,
      {ok(R"({"Members":[{"Name":"\"OSTREL_A\""},{"Name":"ostrel_b"},{"Name":"OSTREL_C"},{"Name":"TRESK_1"}]})")});
  adapter_.on("deleteset OSTREL_C", {failed(1, "locked")});
  adapter_.on("deleteall", {failed(1, "busy")});
  auto cleaned = performPreCleanup(jc(), adapter_);
  ASSERT_FALSE(cleaned.ok());
  // Preparation does not stop at the first failure. It tries each deletion and joins what went
  // wrong with "; ", so one locked set does not keep the components from being deleted.
  EXPECT_EQ(cleaned.error().text(),
            "pre-cleanup errors: delete installset OSTREL_C: locked; delete components: busy");
  EXPECT_EQ(adapter_.count("deleteset OSTREL_A"), 1);
  EXPECT_EQ(adapter_.count("deleteset ostrel_b"), 0);
  EXPECT_EQ(adapter_.count("deleteset TRESK"), 0);

  ScriptedAdapter unreadable;
  unreadable.on(kSets, {failed(1, "down")});
  auto partial = performPreCleanup(jc(), unreadable);
  EXPECT_EQ(partial.error().text(),
            "pre-cleanup errors: fetch installsets: failed to get installsets (status=1): down");
  // Even when the list of sets cannot be read, the components are still deleted.
  EXPECT_EQ(unreadable.count("deleteall"), 1);

  // The second member has no link and is passed over. The provider id is recorded as part of the
  // delete call, so the count below checks it as well.
  adapter_.on("get /redfish/v1/providers/",
              {ok(R"({"Members":[{"@odata.id":"/redfish/v1/providers/1"},{"x":1}]})")});
  ASSERT_TRUE(cleanupWENDROProviders(jc(), adapter_).ok());
  EXPECT_EQ(adapter_.count(
                "delete /redfish/v1/providers/1 X-CHRP-RIS-Provider-ID:QXSERVERSETTINGS-PROVIDER"),
            1);
  ScriptedAdapter noProviders;
  noProviders.on("get /redfish/v1/providers/", {failed(9, "nope")});
  EXPECT_EQ(cleanupWENDROProviders(jc(), noProviders).error().text(),
            "failed to get providers (status=9): nope");
}

TEST_F(UploadTest, AgentRebootPolicyFollowsWhoReboots) {
  struct Case {
    std::string action;
    bool local, manual;
    // Empty means the setting already has the wanted value and nothing may be written.
    std::string patch;  // empty: none
  };
  const std::string never =
      R"({"RebootOptions":{"Action":"Never","DelaySeconds":60,"RebootMessage":"Manual reboot required to install or activate updated firmware or software"}})";
  const std::string ifNeeded =
      R"({"RebootOptions":{"Action":"IfNeeded","DelaySeconds":60,"RebootMessage":"Rebooting at user request in order to activate deployed firmware or software"}})";
  // "Never" is wanted as soon as the update is local or the reboot is manual, otherwise
  // "IfNeeded". A patch is sent only if the current action differs, and case counts: "ifneeded" is
  // rewritten to "IfNeeded", while "Never" on a local update is left as it is.
  const std::vector<Case> cases = {
      {"IfNeeded", false, false, ""},   {"ifneeded", false, false, ifNeeded},
      {"Never", true, false, ""},       {"IfNeeded", false, true, never},
      {"IfNeeded", true, false, never},
  };
  const std::string path = "/redfish/v1/Systems/1/qxkeld/settings/";
  for (const auto& c : cases) {
    ScriptedAdapter a;
    a.on("get " + path, {ok(R"({"RebootOptions":{"Action":")" + c.action + "\"}}")});
    ASSERT_TRUE(configureQXKELDRebootOptions(jc(), a, c.local, c.manual).ok());
    EXPECT_EQ(a.count("patch"), c.patch.empty() ? 0 : 1) << c.action;
    if (!c.patch.empty()) {
      EXPECT_EQ(a.count("patch " + path + " " + c.patch), 1) << c.action;
    }
  }
  // An empty RebootOptions object is an error and not a reason to write the wanted value.
  ScriptedAdapter missing;
  missing.on("get " + path, {ok(R"({"RebootOptions":{}})")});
  EXPECT_EQ(configureQXKELDRebootOptions(jc(), missing, false, false).error().text(),
            "Action field not found in RebootOptions");
}

TEST_F(UploadTest, ControllerReadsNameTheirReplyWhenItIsMissingOrNotAnObject) {
  // Generic because the functions in the table return different result types; it brings them down
  // to one text so that one loop can check them.
  auto errorText = [](const auto& result) {
    return result ? std::string() : result.error().text();
  };
  struct Case {
    std::string path;
    // True where the call asks for expanded members, which the adapter records as " expand" after
    // the path.
    bool expand;
    std::function<std::string(ScriptedAdapter&)> run;  // the error text, empty on success
    std::string failed, unreadable;
  };
  const std::vector<Case> cases = {
      {"/redfish/v1/UpdateService/installsets/", true,
       [&](ScriptedAdapter& a) { return errorText(fetchInstallSetsByPrefix(jc(), a, "OSTREL")); },
       "failed to get installsets (status=3): gone",
       "failed to parse installsets response: not a JSON object"},
      {"/redfish/v1/providers/", false,
       [&](ScriptedAdapter& a) { return errorText(cleanupWENDROProviders(jc(), a)); },
       "failed to get providers (status=3): gone",
       "failed to parse providers response: not a JSON object"},
      {"/redfish/v1/Systems/1/qxkeld/settings/", false,
       [&](ScriptedAdapter& a) {
         return errorText(configureQXKELDRebootOptions(jc(), a, false, false));
       },
       "failed to get qxkeld settings (status=3): gone",
       "failed to parse qxkeld settings: not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ScriptedAdapter down;
    down.on("get " + c.path, {failed(3, "gone")});
    EXPECT_EQ(c.run(down), c.failed);
    // The full call list is compared: a failed read is neither repeated nor followed by a delete
    // or a patch.
    EXPECT_EQ(down.calls,
              (std::vector<std::string>{"get " + c.path + (c.expand ? " expand" : "")}));
    ScriptedAdapter listed;
    // Valid JSON, but an array. It has to be reported as an unreadable reply and not taken for an
    // empty list or missing settings.
    listed.on("get " + c.path, {ok("[1]")});
    EXPECT_EQ(c.run(listed), c.unreadable);
  }
}

// ---------------------------------------------------------------------------------------------
// Invocation and the task-queue watch

class MonitorTest : public StepsTest {
 protected:
  common::Status monitor(std::set<std::string> own = {}) {
    return monitorTaskQueue(jc(), states_, adapter_, own);
  }
  ScriptedAdapter adapter_;
  TaskStateMap states_;
};

TEST_F(MonitorTest, AllCompleteOnFirstPollSucceedsAtOnce) {
  adapter_.on(kQueue, {ok(queue({{"a", "Complete"}, {"b", "COMPLETED"}, {"c", "complete"}}))});
  ASSERT_TRUE(monitor().ok());
  EXPECT_TRUE(clock_.pauses.empty());
  EXPECT_EQ(job().Status.value_or(""), "All 3 firmware update tasks completed successfully");
  // States are stored in lower case but not merged into one word: "COMPLETED" becomes "completed"
  // and "complete" stays, so readers of the map have to accept both.
  EXPECT_EQ(states_, (TaskStateMap{{"a", "complete"}, {"b", "completed"}, {"c", "complete"}}));
}

TEST_F(MonitorTest, InstallingPercentGrowsWithFinishedTasks) {
  adapter_.on(
      kQueue,
      {ok(queue({{"a", "Pending"}, {"b", "Pending"}, {"c", "Pending"}, {"d", "Pending"}})),
       ok(queue({{"a", "Complete"}, {"b", "Complete"}, {"c", "Running"}, {"d", "Pending"}})),
       ok(queue({{"a", "Complete"}, {"b", "Complete"}, {"c", "Complete"}, {"d", "Complete"}}))});
  ASSERT_TRUE(monitor().ok());
  EXPECT_EQ(clock_.pauses, (std::vector<std::chrono::seconds>{60s, 60s}));
  auto all = activities(false);
  ASSERT_FALSE(all.empty());
  // The first activity comes from the second poll, where c is running and two of four tasks are
  // done; four pending tasks alone produce no line. The two pauses above follow the two unfinished
  // polls.
  EXPECT_EQ(all.front(), "Firmware update in progress - 70%\n\nNote: Installing component c");
}

TEST_F(MonitorTest, FailedTaskIsDeletedAndNamedOnceTheRestEnds) {
  // b is gone from the second answer, so its failure can only come from the state map. Dropping
  // states of tasks that left the queue would turn this update into a success.
  adapter_.on(kQueue,
              {ok(queue({{"a", "Running"}, {"b", "Failed"}})), ok(queue({{"a", "Complete"}}))});
  auto done = monitor();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "Firmware update failed for components: b");
  EXPECT_EQ(adapter_.count("delete /redfish/v1/UpdateService/UpdateTaskQueue/1/"), 1);
  EXPECT_EQ(states_["b"], "failed");
  // The names travel as data attached to the error, which is what the upload report and the
  // prerequisite step work from.
  EXPECT_EQ(*componentFailureList(done.error()), "b");
}

TEST_F(MonitorTest, EveryStateWordEndsOrKeepsTheWatch) {
  // Only finished and failed words end a task; every other word, known or not, keeps the watch
  // going until the task reports an end.
  enum class Outcome { kDoneAtOnce, kFailsAtOnce, kWatchesOn };
  struct Case {
    const char* state;
    Outcome outcome;
  };
  // Words are compared whole and without regard to case: "Completing" starts like a finished state
  // and still keeps the watch going, and so does "Cancelled".
  const std::vector<Case> cases = {
      {"Complete", Outcome::kDoneAtOnce},  {"completed", Outcome::kDoneAtOnce},
      {"COMPLETED", Outcome::kDoneAtOnce}, {"Failed", Outcome::kFailsAtOnce},
      {"error", Outcome::kFailsAtOnce},    {"Exception", Outcome::kFailsAtOnce},
      {"Pending", Outcome::kWatchesOn},    {"Running", Outcome::kWatchesOn},
      {"InProgress", Outcome::kWatchesOn}, {"Starting", Outcome::kWatchesOn},
      {"New", Outcome::kWatchesOn},        {"Suspended", Outcome::kWatchesOn},
      {"Cancelled", Outcome::kWatchesOn},  {"Expired", Outcome::kWatchesOn},
      {"Verifying", Outcome::kWatchesOn},  {"staged-for-boot", Outcome::kWatchesOn},
      {"Completing", Outcome::kWatchesOn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    ScriptedAdapter adapter;
    // The second answer ends the watch for cases that pass the first poll. For the others it must
    // not be reached, which the empty pause list proves.
    adapter.on(kQueue, {ok(queue({{"a", "Complete"}, {"b", c.state}})),
                        ok(queue({{"a", "Complete"}, {"b", "Complete"}}))});
    TaskStateMap states;
    // The clock is shared by all cases, unlike the adapter and the map, so its record is cleared
    // each time.
    clock_.pauses.clear();
    auto done = monitorTaskQueue(jc(), states, adapter, {});
    switch (c.outcome) {
    case Outcome::kDoneAtOnce:
      EXPECT_TRUE(done.ok());
      EXPECT_TRUE(clock_.pauses.empty());
      break;
    case Outcome::kFailsAtOnce:
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().text(), "Firmware update failed for components: b");
      EXPECT_TRUE(clock_.pauses.empty());
      break;
    case Outcome::kWatchesOn:
      EXPECT_TRUE(done.ok());
      EXPECT_EQ(clock_.pauses, (std::vector<std::chrono::seconds>{60s}));
      EXPECT_EQ(states["b"], "complete");
      break;
    }
  }
}

TEST_F(MonitorTest, PollIntervalSettingSpacesTheReads) {
  common::testing::TempFolder home{"fm-poll-setting"};
  // Loads real settings from a made-up environment: three names are answered and every other one
  // reads as empty. home is held by reference and value by copy, so the folder has to exist until
  // Load is done.
  auto load = [this, &home](const std::string& value) {
    config::Environment env;
    env.get = [&home, value](std::string_view name) -> std::string {
      if (name == "OSTREL_HOME") return home.path().string();
      if (name == "PROGRAMDATA") return (home.path() / "pd").string();
      if (name == "TASKQUEUE_POLL_INTERVAL_SECONDS") return value;
      return "";
    };
    std::ostringstream quiet;
    env.out = &quiet;
    auto loaded = config::Load(env);
    ASSERT_TRUE(loaded.ok());
    // The watch takes its interval from the services' settings, so this has to happen before
    // monitor() is called.
    services_.Settings = *loaded;
  };
  load("1");
  adapter_.on(kQueue, {ok(queue({{"a", "Running"}})), ok(queue({{"a", "Running"}})),
                       ok(queue({{"a", "Complete"}}))});
  auto done = monitor();
  ASSERT_TRUE(done.ok()) << done.error().text();
  // Two unfinished polls give two pauses of one second, where the tests without this setting see
  // 60.
  EXPECT_EQ(clock_.pauses, (std::vector<std::chrono::seconds>{1s, 1s}));
}

TEST_F(MonitorTest, UnknownStateThatNeverEndsRunsToThePollLimit) {
  adapter_.on(kQueue, {ok(queue({{"a", "Complete"}, {"b", "Suspended"}}))});
  auto done = monitor();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "taskqueue monitoring timed out after 120 attempts");
  // Here a pause follows each poll, the last one included: 120 polls and 120 pauses, which at 60
  // seconds make 120 minutes. The upload retries differ, with no pause after the last attempt.
  EXPECT_EQ(clock_.pauses.size(), 120u);
  EXPECT_EQ(adapter_.count(kQueue), 120);
}

TEST_F(MonitorTest, RefusedDeletionOfAFailedTaskWaitsForTheOthers) {
  // The failed task stays listed; the watch goes on until the running one ends, then fails.
  adapter_.on(kQueue, {ok(queue({{"a", "Running"}, {"b", "Error"}})),
                       ok(queue({{"a", "Running"}, {"b", "Error"}})),
                       ok(queue({{"a", "Complete"}, {"b", "Error"}}))});
  // The link ends in /1/ because b is second in the queue answer.
  adapter_.on("delete /redfish/v1/UpdateService/UpdateTaskQueue/1/", {failed(1, "forbidden")});
  auto done = monitor();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "Firmware update failed for components: b");
  EXPECT_EQ(clock_.pauses.size(), 2u);
  EXPECT_EQ(states_["a"], "complete");
  // Asked once, not at each of the three polls.
  EXPECT_EQ(adapter_.count("delete /redfish/v1/UpdateService/UpdateTaskQueue/1/"), 1);
}

TEST_F(MonitorTest, FailedTaskLeftInQueueDoesNotHoldTheWatch) {
  // The controller keeps the failed task listed (its deletion answered success): the set is done
  // once nothing still works.
  adapter_.on(kQueue, {ok(queue({{"a", "Running"}, {"b", "Failed"}})),
                       ok(queue({{"a", "Complete"}, {"b", "Failed"}}))});
  auto done = monitor();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "Firmware update failed for components: b");
  EXPECT_EQ(clock_.pauses.size(), 1u);
}

TEST_F(MonitorTest, EmptyQueuePassesOnlyForThisSetsOwnTasks) {
  adapter_.on(kQueue, {ok(R"({"Members":[]})")});
  // With a map shared by several sets, an empty queue proves nothing about the current one. Only a
  // finished state of one of its own files does, so this entry must not let main.zip pass.
  states_["prereq.zip"] = "complete";  // from an earlier set of the same job
  auto done = monitor({"main.zip"});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "no firmware update tasks found in taskqueue after 4 attempts");
  // Four empty reads with a pause between them give the controller time to list the new tasks
  // before the watch gives up.
  EXPECT_EQ(clock_.pauses.size(), 3u);

  // Now the set's own task is known to have finished, so the empty queue means that the controller
  // has dropped it, and the watch succeeds.
  states_["main.zip"] = "complete";
  clock_.pauses.clear();
  EXPECT_TRUE(monitor({"main.zip"}).ok());
}

TEST_F(MonitorTest, UnreadableQueueWaitsAndMembersWithoutStateAreSkipped) {
  // A failed read and an object without Members are both waited out like a busy controller. In the
  // third answer Name stands in for the missing Filename, while an entry without a state and one
  // without any name are ignored and do not hold up the end.
  adapter_.on(
      kQueue,
      {failed(1, "timeout"), ok(R"({"Value":1})"),
       ok(R"({"Members":[{"@odata.id":"/t/0","Name":"n.zip","State":"Completed"},{"Filename":"x"},
                                           {"@odata.id":"/t/1","State":"Complete"}]})")});
  ASSERT_TRUE(monitor().ok());
  EXPECT_EQ(clock_.pauses.size(), 2u);
  EXPECT_EQ(states_, (TaskStateMap{{"n.zip", "completed"}}));
}

TEST_F(MonitorTest, ExpiredSessionRetriesLoginWithGrowingPauses) {
  adapter_.on(kQueue, {testing::expired()});
  adapter_.on("connect", {failed(2, "down"), failed(2, "down"), failed(2, "down")});
  auto done = monitor();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "failed to reconnect to Morva after session expiry");
  // Three logins go with pauses of 3, 15 and 30 seconds. After the third refusal the watch fails
  // instead of using up its 120 polls on a dead session.
  EXPECT_EQ(clock_.pauses, (std::vector<std::chrono::seconds>{3s, 15s, 30s}));
  EXPECT_EQ(adapter_.count("connect"), 3);
}

TEST_F(MonitorTest, JobEndDuringAWaitEndsTheWatch) {
  adapter_.on(kQueue, {ok(queue({{"a", "Running"}}))});
  clock_.stopper = &stop_;
  // The clock requests the stop during the first pause, so the watch is interrupted while waiting
  // and not between two calls.
  clock_.stopAfterPauses = 1;
  auto done = monitor();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().text(), "context cancelled during taskqueue monitoring: context canceled");
  // The wrapped text says where the job was stopped, and is() still finds the cancellation
  // underneath, so callers need not compare texts.
  EXPECT_TRUE(done.error().is(jobs::kErrCanceled));
}

TEST_F(MonitorTest, JobEndDuringTheWaitAfterAnUnreadableQueueNamesThatWait) {
  adapter_.on(kQueue, {failed(1, "timeout")});
  clock_.stopper = &stop_;
  clock_.stopAfterPauses = 1;
  auto done = monitor();
  ASSERT_FALSE(done.ok());
  // "polling" instead of "monitoring": the wording tells a wait after an unreadable queue from the
  // normal one between polls.
  EXPECT_EQ(done.error().text(), "context cancelled during taskqueue polling: context canceled");
}

TEST_F(MonitorTest, InvokeReadsTheNameBackAndCleansUpAfterSuccess) {
  InstallSet set;
  set.Name = "OSTREL_X";
  set.Sequence = std::vector<SequenceItem>{{"ApplyUpdate", 0, 0, "a", "A", {}, 0}};
  auto path = createInstallSetFile(set, dir_.path().string(), "installset.json");
  ASSERT_TRUE(path.ok());
  adapter_.on(kQueue, {ok(queue({{"a", "Complete"}}))});
  FirmwareReportInput report;
  InvokeRequest request;
  request.adapter = &adapter_;
  // The request carries the path and the steps but no set name. The name to invoke is read back
  // from the file, so the file has to be written first.
  request.installSetPath = *path;
  request.sequence = set.Sequence;
  request.isMainSet = true;
  request.taskStates = &states_;
  request.report = &report;
  ASSERT_TRUE(invokeAndMonitorInstallSet(jc(), request).ok());
  // Set on the caller's report, which uses it to tell an update that was started from one that
  // never got as far as the controller.
  EXPECT_TRUE(report.InstallInvoked);
  EXPECT_EQ(adapter_.count("invoke OSTREL_X"), 1);
  // After a success the queue is cleared and the invoked set deleted, so neither is left behind
  // for the next update.
  EXPECT_EQ(adapter_.count("clearqueue"), 1);
  EXPECT_EQ(adapter_.count("deleteset OSTREL_X"), 1);
  EXPECT_EQ(activities().back(),
            "Firmware update in progress - 95%\n\nNote: Firmware update complete");

  ScriptedAdapter refusing;
  refusing.on("invoke", {failed(1, "no such set")});
  request.adapter = &refusing;
  EXPECT_EQ(invokeAndMonitorInstallSet(jc(), request).error().text(),
            "installset invoke failed (status=1): no such set");
  // This set has steps but no name. It fails when the name is read back, whatever the adapter
  // would have answered.
  std::ofstream(dir_.file("noname.json")) << R"({"Sequence":[]})";
  request.installSetPath = dir_.file("noname.json");
  EXPECT_EQ(invokeAndMonitorInstallSet(jc(), request).error().text(),
            "installset name not found in installset.json");
}

TEST(ComponentFailureList, ReadsOnlyTheListTheWatchAttached) {
  const common::Error watched("x. Failed components: a, b", FailedComponents{"a, b"});
  // The list comes from the FailedComponents value attached to the error, not from the sentence,
  // and survives further wrapping.
  EXPECT_EQ(*componentFailureList(watched), "a, b");
  EXPECT_EQ(*componentFailureList(watched.wrap("install set")), "a, b");
  EXPECT_FALSE(componentFailureList(common::Error("no tasks")));
  // A text that merely mentions components is no failure list.
  EXPECT_FALSE(componentFailureList(common::Error("report will omit components: BIOS")));
}

// ---------------------------------------------------------------------------------------------
// Prerequisite sets

TEST(PrerequisiteMilestones, SplitTenToFiftyPercent) {
  // Prerequisites share the 40 points from 10 to 50 in equal parts. With two sets the first covers
  // 10 to 30 and the second 30 to 50. Steps inside a part shrink with it and round down: 15 points
  // become 7, so 25 turns into 17.
  EXPECT_EQ(prerequisiteMilestones(0, 1), (ProgressMilestones{10, 20, 25, 30, 35, 40, 50, 40, 50}));
  EXPECT_EQ(prerequisiteMilestones(0, 2), (ProgressMilestones{10, 15, 17, 20, 22, 25, 30, 25, 30}));
  EXPECT_EQ(prerequisiteMilestones(1, 2), (ProgressMilestones{30, 35, 37, 40, 42, 45, 50, 45, 50}));
  // A third of 40 is 13 after rounding down, so the first of three sets ends at 23.
  EXPECT_EQ(prerequisiteMilestones(0, 3).updateComplete, 23);
}

TEST_F(UploadTest, PrerequisiteSetsRunInOrderAndRelabelFailures) {
  auto set = [](std::string name, std::vector<SequenceItem> seq) {
    InstallSet s;
    s.Name = std::move(name);
    s.Sequence = std::move(seq);
    return s;
  };
  PrerequisiteRequest request;
  request.adapter = &adapter_;
  request.componentDir = dir_.path().string();
  request.fileFolder = dir_.path().string();
  // One map serves all the sets and is passed by pointer, so states from P1 are still there while
  // P2 is watched.
  TaskStateMap states;
  request.taskStates = &states;
  request.validate = [](const std::string&, const std::string&, const std::string&) {
    return common::okStatus();
  };
  request.prerequisites = {set("P1", {{"ApplyUpdate", 0, 0, "sw.zip", "S", {}, 0}}),
                           set("P2", {{"ApplyUpdate", 0, 0, "cp1.zip", "C", {}, 0}})};
  adapter_.on("get /redfish/v1/providers/", {ok("{}")});
  // Consumed across both sets: the first answer finishes P1, the second fails cp1.zip in P2, and
  // the third is the queue after the failed task was deleted.
  adapter_.on(kQueue, {ok(queue({{"sw.zip", "Complete"}})), ok(queue({{"cp1.zip", "Failed"}})),
                       ok(R"({"Members":[]})")});
  auto done = runPrerequisiteInstallSets(jc(), request);
  ASSERT_FALSE(done.ok());
  // The watch's error speaks of components; the prerequisite step takes the attached list and
  // words it anew.
  EXPECT_EQ(done.error().text(), "Firmware update failed for prerequisite components: cp1.zip");
  EXPECT_TRUE(std::filesystem::exists(dir_.file("prereq_installset.json")));
  // The first file has no number and the second ends in _2, so a later set does not overwrite an
  // earlier one.
  EXPECT_TRUE(std::filesystem::exists(dir_.file("prereq_installset_2.json")));
  EXPECT_EQ(adapter_.count("deleteall"), 1);  // preparation before the first set only
  reportFirmwareUploadFailure(jc(), done.error());
  // A failure while installing prerequisites is shown in its own words and not as a failed upload.
  EXPECT_EQ(
      activities().back(),
      "Firmware update failed\n\nNote: Firmware update failed for prerequisite components: cp1.zip");

  // Each set breaks one rule: it needs a name, must not restart the server, must bring at least
  // one component, and its file names must stay in the folder. The error gives the set's name, or
  // its position counted from 1 when it has none.
  const std::vector<std::pair<std::vector<InstallSet>, std::string>> refused = {
      {{set("", {{"ApplyUpdate", 0, 0, "a", "A", {}, 0}})},
       "prerequisite installset 1 is missing a name or sequence"},
      {{set("R", {{"ResetServer", 0, 0, "", "R", {}, 0}})},
       "prerequisite installset \"R\" contains ResetServer, which is not supported"},
      {{set("W", {{"Wait", 0, 0, "", "W", {}, 30}})},
       "prerequisite installset \"W\" contains no components to upload"},
      {{set("U", {{"ApplyUpdate", 0, 0, "../x.zip", "X", {}, 0}})},
       "prerequisite installset \"U\": unsafe file name \"../x.zip\""},
  };
  for (const auto& [sets, error] : refused) {
    request.prerequisites = sets;
    auto r = runPrerequisiteInstallSets(jc(), request);
    EXPECT_EQ(r.ok() ? "" : r.error().text(), error);
  }
}

// ---------------------------------------------------------------------------------------------
// Report and server metadata

TEST(Report, StatusPerComponentAndOverall) {
  auto detail = [](std::string file, bool selected, bool reboot, std::string level = "") {
    SequenceDetail d;
    d.Filename = std::move(file);
    d.IsSelected = selected;
    d.RebootRequired = reboot;
    d.ComplianceLevel = std::move(level);
    // file has been moved from by now, so the device name is built from the stored Filename.
    d.DeviceName = "dev-" + d.Filename;
    d.PackageVersion = "2.0";
    return d;
  };
  FirmwareReportInput in;
  in.AttemptedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1738324800));
  in.CompletedAt = in.AttemptedAt + 90s;
  in.BundleID = "b1";
  in.BundleDisplayName = "Bundle <1>";
  // Each file shows one outcome. ok.zip finished; pend.zip finished but needs a reboot; none.zip
  // was chosen but has no task state and counts as FAILED; cur.zip was not chosen because it is up
  // to date and goes to alreadyInstalled; skip.zip was not chosen for another reason and is left
  // out.
  in.SequenceDetails = {
      detail("ok.zip", true, false),   detail("pend.zip", true, true),
      detail("none.zip", true, false), detail("cur.zip", false, false, "alreadyuptodate"),
      detail("wait.zip", true, false), detail("skip.zip", false, false)};
  // An up-to-date component is reported with the version on the server, 1.5, and not with the
  // package's 2.0.
  in.SequenceDetails[3].InstalledVersion = {{"t", "1.5"}};
  // wait.zip belongs to a Wait step, which installs nothing, so it stays out of the report even
  // though its state says "failed".
  in.InstallSequence = {{"Wait", 0, 0, "wait.zip", "W", {}, 0}};
  in.TaskStates = {{"ok.zip", "complete"}, {"pend.zip", "complete"}, {"wait.zip", "failed"}};
  in.InstallInvoked = true;
  auto report = buildFirmwareUpdateReport(in);
  EXPECT_EQ(
      common::json::encode(report),
      R"({"status":"FAILED","attemptedAt":"2025-01-31T12:00:00Z","attemptedBaselineUri":"/brantis/v1/firmware-bundles/b1",)"
      R"("attemptedBaselineDisplayName_":"Bundle \u003c1\u003e","installSwDrivers":false,"downgrade":false,)"
      R"("powerOff":false,"completedAt":"2025-01-31T12:01:30Z","bundleUpdateMethod":null,"firmwareInventoryUpdates":[)"
      R"({"name":"dev-ok.zip","fileName":"ok.zip","version":"2.0","status":"OK"},)"
      R"({"name":"dev-pend.zip","fileName":"pend.zip","version":"2.0","status":"PENDING_REBOOT"},)"
      R"({"name":"dev-none.zip","fileName":"none.zip","version":"2.0","status":"FAILED"}],)"
      R"("alreadyInstalled":[{"name":"dev-cur.zip","fileName":"cur.zip","version":"1.5"}]})");

  FirmwareReportInput empty;
  // With nothing to report the status is OK, and both lists are written as [] and not left out.
  EXPECT_NE(common::json::encode(buildFirmwareUpdateReport(empty)).find(R"("status":"OK")"),
            std::string::npos);
  EXPECT_NE(common::json::encode(buildFirmwareUpdateReport(empty))
                .find(R"("firmwareInventoryUpdates":[],"alreadyInstalled":[])"),
            std::string::npos);
  // A skipped update stays SKIPPED even when an error is set; the error counts only after the flag
  // is cleared.
  empty.Skipped = true;
  empty.Err = common::Error("x");
  EXPECT_EQ(buildFirmwareUpdateReport(empty).Status, "SKIPPED");
  empty.Skipped = false;
  EXPECT_EQ(buildFirmwareUpdateReport(empty).Status, "FAILED");
  // Exact comparison of states: "Complete" is no known state.
  FirmwareReportInput mixed;
  // The exact comparison works for a real update because the watch stores its states in lower
  // case.
  mixed.SequenceDetails = {detail("a", true, false)};
  mixed.TaskStates = {{"a", "Complete"}};
  EXPECT_EQ(buildFirmwareUpdateReport(mixed).FirmwareInventoryUpdates[0].Status, "FAILED");
}

TEST_F(StepsTest, MetadataKeepsTheAppliedBundleOnFailure) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1738324800));
  LastFirmwareUpdate report;
  report.Status = "PENDING_REBOOT";
  // PENDING_REBOOT counts as applied: the bundle and the attempt time are recorded. The empty
  // display name is stored as absent, not as an empty text.
  ASSERT_TRUE(updateServerFirmwareMetadata(&services_, serverID_, "b1", "", report, when).ok());
  auto s = server();
  EXPECT_EQ(s.FirmwareBundleURI.value_or(""), "/brantis/v1/firmware-bundles/b1");
  EXPECT_FALSE(s.FwBundleDisplayName);
  EXPECT_EQ(s.LastFwStatus.value_or(""), "PENDING_REBOOT");
  EXPECT_EQ(s.LastFwAttemptedAt.value_or(""), "2025-01-31T12:00:00Z");

  // "ok" in lower case is treated like a failure, since only the exact status words count as
  // applied. The report itself and UpdatedAt do change, by the 60 seconds added here, while the
  // bundle and its attempt time stay those of b1.
  for (const char* status : {"FAILED", "ok"}) {
    report.Status = status;
    ASSERT_TRUE(
        updateServerFirmwareMetadata(&services_, serverID_, "b2", "Two", report, when + 60s).ok());
    s = server();
    EXPECT_EQ(s.FirmwareBundleURI.value_or(""), "/brantis/v1/firmware-bundles/b1") << status;
    EXPECT_EQ(s.LastFwAttemptedAt.value_or(""), "2025-01-31T12:00:00Z");
    EXPECT_NE(s.LastFirmwareUpdate.value_or("").find(status), std::string::npos);
    EXPECT_EQ(s.UpdatedAt, "2025-01-31T12:01:00Z");
  }
}

// ---------------------------------------------------------------------------------------------
// Inventory refresh

TEST_F(StepsTest, RefreshReplacesWholeOrKeepsWhole) {
  database::FirmwareInventoryItem old;
  old.ServerID = serverID_;
  old.Name = "old";
  ASSERT_TRUE(firmware_->Create({}, old).ok());
  const std::string path = "get /redfish/v1/UpdateService/FirmwareInventory/";
  ScriptedAdapter adapter;
  // An empty list, a failed read and a usable list, in that order. The loop uses up the first two,
  // and neither may remove the stored row: an empty answer is not taken as a server without
  // firmware.
  adapter.on(path, {ok(R"({"Members":[]})"), failed(1, "down"),
                    ok(R"({"Members":[{"Name":"BIOS","Version":"2"},{"Description":""}]})")});
  for (int i = 0; i < 2; ++i) {
    refreshFirmwareInventory(&services_, {}, serverID_, adapter);
    auto rows = firmware_->ListByServerID({}, serverID_);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().Name.value_or(""), "old");
  }
  refreshFirmwareInventory(&services_, {}, serverID_, adapter);
  auto rows = firmware_->ListByServerID({}, serverID_);
  // "old" is gone and both members are stored, even the one that has only an empty description.
  // What the controller did not send is kept as absent, so it can be told from an empty value.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).Name.value_or(""), "BIOS");
  EXPECT_FALSE(rows->at(1).Name);
  EXPECT_FALSE(rows->at(1).Version);
  EXPECT_FALSE(rows->at(1).DeviceContext);
}

}  // namespace
}  // namespace fm::fwupdate

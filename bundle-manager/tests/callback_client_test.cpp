// The callback client against a scripted peer on loopback: what goes on the wire and how each
// answer is read back.
#include <gtest/gtest.h>

#include "baseline/internal/callback/client.hpp"
#include "baseline/internal/callback/trust.hpp"
#include "common/files.hpp"
#include "common/http_server.hpp"
#include "common/scoped_service_credential.hpp"
#include "common/scripted_peer.hpp"
#include "common/temp_folder.hpp"
#include "common/test_certs.hpp"

namespace baseline::callback {
namespace {

using common::testing::SeenRequest;

// The shared scripted peer answering every path with what `reply` set last (200 and no body at
// first).
class ScriptedPeer : public common::testing::ScriptedPeer {
 public:
  ScriptedPeer() { reply(200, ""); }
  void reply(int status, std::string body) { answerOthers({status, std::move(body), ""}); }
  // Needs at least one recorded request, because back() on an empty list is undefined. It returns
  // a copy, so the request stays valid while later calls add to the peer's list.
  SeenRequest last() const { return seen().back(); }
  // Targets asserted in the tests carry this prefix, while error texts name only the path after
  // it, as in GET /firmware-bundles/x.
  std::string base() const { return url() + "/internal/v1"; }
};

// Each block sets the peer's answer, makes a call and then reads last(). The order matters, since
// last() shows just the newest request and an answer stays in force until the next reply().
TEST(CallbackClient, RequestsGoToTheDocumentedTargets) {
  ScriptedPeer peer;
  // The extra slashes must be trimmed before a path is appended: the targets below have exactly
  // one slash between v1 and the resource.
  Client client(peer.base() + "///");
  Context ctx;

  peer.reply(201, "");
  auto job = client.CreateJob(ctx, "FirmwareBundleUpload.New", "n", "s");
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(*job, "") << "an empty 201 is no error";
  EXPECT_EQ(peer.last().target, "/internal/v1/jobs");
  EXPECT_EQ(peer.last().body, R"({"template":"FirmwareBundleUpload.New","name":"n","status":"s"})");
  EXPECT_EQ(peer.last().header("Content-Type"), "application/json");
  EXPECT_EQ(peer.last().header("Accept"), "application/json");

  peer.reply(200, "{}");
  // An id is escaped as one path segment. Left as it is, the slash in "a/b c" would split it in
  // two and name another resource.
  ASSERT_TRUE(client.GetBundleByID(ctx, "a/b c").ok());
  EXPECT_EQ(peer.last().target, "/internal/v1/firmware-bundles/a%2Fb%20c");

  peer.reply(200, R"({"Items":[{"ID":"b1"}],"TotalCount":7})");
  // Empty filter and sort values are still sent as bare names. The query comes out in name order
  // (filter, limit, offset, sort), not in the order of the arguments.
  auto page = client.ListBundles(ctx, "", "", 50, 0);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->TotalCount, 7);
  ASSERT_EQ(page->Items.size(), 1u);
  EXPECT_EQ(page->Items[0].ID, "b1");
  EXPECT_EQ(peer.last().target, "/internal/v1/firmware-bundles?filter=&limit=50&offset=0&sort=");

  peer.reply(200, "");
  // With std::nullopt the result member is left out of the body altogether, not sent as null.
  ASSERT_TRUE(client.SetState(ctx, "j1", "COMPLETE", "done", std::nullopt).ok());
  EXPECT_EQ(peer.last().method, "PATCH");
  EXPECT_EQ(peer.last().body, R"({"state":"COMPLETE","message":"done"})");
  // A result value is JSON text that goes into the body as it stands: the text 1 becomes the
  // number 1, not the string "1".
  ASSERT_TRUE(client.SetState(ctx, "j1", "ERROR", "x", JobResult{{"k", {"1"}}}).ok());
  EXPECT_EQ(peer.last().body, R"({"state":"ERROR","message":"x","result":{"k":1}})");

  // The fields are passed with state first but are written in name order, so size_in_mb leads. The
  // integer stays a bare number and the text is quoted.
  ASSERT_TRUE(
      client
          .UpdateBundle(ctx, "b1", {{"state", std::string("DELETING")}, {"size_in_mb", int64_t{3}}})
          .ok());
  EXPECT_EQ(peer.last().body, R"({"size_in_mb":3,"state":"DELETING"})");

  peer.reply(200, R"(["j2"])");
  // Query values are escaped differently from path segments: a space becomes + here but %20 in a
  // path. The ampersand must become %26, or "T&x" would end the template value at T and start a
  // new parameter.
  auto active = client.FindActiveJobsForBundle(ctx, "b 1", "T&x");
  ASSERT_TRUE(active.ok());
  EXPECT_EQ(*active, std::vector<std::string>{"j2"});
  EXPECT_EQ(peer.last().target, "/internal/v1/jobs/active?bundleId=b+1&template=T%26x");
}

// The hub's internal API refuses calls without the install's secret: every call carries it.
TEST(CallbackClient, EveryCallCarriesTheServiceCredential) {
  // Declared before the credential so that it is destroyed after it; the credential is set up on
  // this folder's path.
  common::testing::TempFolder folder;
  common::testing::ScopedServiceCredential credential(folder.path());
  ScriptedPeer peer;
  Client client(peer.base(),
                {Client::WithServiceCredential(
                    std::make_shared<const common::ServiceCredential>(credential.credential()))});
  // These three calls cover a GET, a PATCH and a POST, so the header cannot depend on the method
  // or on whether a body is sent.
  ASSERT_TRUE(client.GetBundleByID({}, "b1").ok());
  ASSERT_TRUE(client.SetState({}, "j1", "COMPLETE", "done", std::nullopt).ok());
  ASSERT_TRUE(client.Record({}, ActivityEvent{}).ok());
  // Without the count the loop below would pass on an empty list and prove nothing.
  ASSERT_EQ(peer.seen().size(), 3u);
  for (const SeenRequest& seen : peer.seen()) {
    EXPECT_EQ(seen.header(std::string(common::kServiceCredentialHeader)), credential.secret())
        << seen.target;
  }
}

// The body is compared in three ways: how it starts, how it ends and how many members it has. A
// default Bundle is enough, because empty and zero fields must be written too rather than skipped.
TEST(CallbackClient, BundleRecordCarriesEveryFieldInOrder) {
  ScriptedPeer peer;
  Client client(peer.base());
  ASSERT_TRUE(client.CreateBundle({}, Bundle{}).ok());
  const std::string body = peer.last().body;
  EXPECT_EQ(body.rfind(R"({"ID":"","Type":"","Generation":0,"Name":"")", 0), 0u) << body;
  // The closing brace in the pattern pins CustomTRESKGenerated as the last member of the record.
  EXPECT_NE(body.find(R"("ZipFileName":"","CustomTRESKGenerated":false})"), std::string::npos)
      << body;
  // Counts each place where a quote is followed by a colon, which is how a member name ends. That
  // equals the number of members because the text fields of a default Bundle are empty and cannot
  // hold the pair themselves. A field added to or dropped from the record changes the total, so
  // the expected number has to move with it.
  size_t members = 0;
  for (size_t at = body.find("\":"); at != std::string::npos; at = body.find("\":", at + 1))
    ++members;
  EXPECT_EQ(members, 37u);
}

// The hub's listing refuses a filter with its parser's reason; that reason is what the bundles
// route answers, not the store's own marker.
TEST(CallbackClient, AnInvalidFilterKeepsTheHubsReason) {
  struct Case {
    const char* filter;
    std::string answer;  // the hub's plain-text 400
    std::string reason;  // what the caller is told after "invalid filter: "
  };
  // The answers end in a line break and the reasons do not, so the client has to trim the end as
  // well as cut the prefix. The last filter contains the words "invalid filter: " itself, to show
  // that the reason comes from the hub's answer and not from the text the caller sent.
  const Case cases[] = {
      {"id eq 1) or (1=1", "invalid filter: unexpected token at position 7: \") or (1=1\"\n",
       "unexpected token at position 7: \") or (1=1\""},
      {"contains(bogus,'%')", "invalid filter: unknown or unsupported filter property \"bogus\"\n",
       "unknown or unsupported filter property \"bogus\""},
      {"id eq 'x", "invalid filter: unterminated string literal\n", "unterminated string literal"},
      {"name eq 'invalid filter: x'",
       "invalid filter: unknown or unsupported filter property \"name\"\n",
       "unknown or unsupported filter property \"name\""},
  };
  ScriptedPeer peer;
  Client client(peer.base());
  Context ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    peer.reply(400, c.answer);
    auto listed = client.ListBundles(ctx, c.filter, "", 10, 0);
    ASSERT_FALSE(listed.ok());
    // The error has two layers: the marker that callers test with is(), and the hub's reason as
    // its cause. Both must survive, since one selects the kind of failure and the other is what
    // the user reads.
    EXPECT_TRUE(listed.error().is(ErrInvalidFilter()));
    ASSERT_NE(listed.error().cause(), nullptr);
    EXPECT_EQ(listed.error().cause()->text(), c.reason);
  }
}

TEST(CallbackClient, StatusesMapToErrors) {
  ScriptedPeer peer;
  Client client(peer.base());
  Context ctx;

  // This answer stays in force for the next three calls, so the two lookups and the delete are
  // compared on the same 404.
  peer.reply(404, "no such bundle");
  auto missing = client.GetBundleByID(ctx, "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(ErrNotFound()));
  EXPECT_TRUE(client.GetBundleByChecksum(ctx, "ab").error().is(ErrNotFound()));
  auto deleted = client.DeleteBundle(ctx, "x");
  ASSERT_FALSE(deleted.ok());
  EXPECT_FALSE(deleted.error().is(ErrNotFound())) << "only the two lookups turn 404 into not found";
  // An unmapped status gives method, path, status and body in one text. Callers that want to treat
  // a repeated delete as done cannot rely on the not-found marker here.
  EXPECT_EQ(deleted.error().text(), "DELETE /firmware-bundles/x: http 404: no such bundle");

  // The line break at the end of the body is dropped from the error text: "boom\n" is reported as
  // boom.
  peer.reply(500, "boom\n");
  auto failed = client.GetBundleByID(ctx, "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "GET /firmware-bundles/x: http 500: boom");

  // The 400 alone decides the marker for a listing; the body need not start with "invalid filter:
  // ".
  peer.reply(400, "anything");
  EXPECT_TRUE(client.ListBundles(ctx, "bad", "", 10, 0).error().is(ErrInvalidFilter()));

  // The body quoted in an error is cut at 4096 bytes, so of these 5000 characters the last 904 are
  // lost.
  peer.reply(500, std::string(5000, 'e'));
  auto longBody = client.Record(ctx, ActivityEvent{});
  ASSERT_FALSE(longBody.ok());
  EXPECT_EQ(longBody.error().text(), "POST /activities: http 500: " + std::string(4096, 'e'));

  // A success status does not excuse a body that cannot be parsed. An empty body is a different
  // case and is accepted, as the count further down shows.
  peer.reply(200, "{not json");
  auto garbled = client.CreateJob(ctx, "t", "n", "s");
  ASSERT_FALSE(garbled.ok());
  EXPECT_EQ(garbled.error().text().rfind("decode response: ", 0), 0u) << garbled.error().text();

  peer.reply(200, "");
  // Taken before the call, so the check at the end sees the requests of this one call and not
  // those of the blocks above.
  const size_t before = peer.seen().size();
  auto none = client.CountActiveBundles(ctx, {"UPLOADING", "INVALID"});
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(peer.last().target,
            "/internal/v1/firmware-bundles/count?exclude_states=UPLOADING%2CINVALID");
  EXPECT_EQ(peer.seen().size(), before + 1) << "no retries";
}

TEST(CallbackClient, NoAnswerIsStatusZeroWithMethodAndPath) {
  std::string base;
  {
    // The peer lives just for this block. Once it is destroyed, base names a port it no longer
    // serves, which gives a connection failure without a made-up address.
    ScriptedPeer gone;
    base = gone.base();
  }
  Client client(base);
  // call() is used directly because its outcome shows the status next to the error. Zero cannot be
  // mistaken for a status that a peer sent.
  auto outcome = client.call({}, "GET", "/firmware-bundles/x", std::nullopt, nullptr);
  EXPECT_EQ(outcome.status, 0);
  ASSERT_FALSE(outcome.error.ok());
  EXPECT_EQ(outcome.error.error().text().rfind("GET /firmware-bundles/x: ", 0), 0u)
      << outcome.error.error().text();
  EXPECT_EQ(outcome.error.error().text().find(base), std::string::npos)
      << "errors never carry the base URL";
}

TEST(CallbackClient, ComponentsGroupedAndRequestIdForwarded) {
  ScriptedPeer peer;
  Client client(peer.base());
  Context ctx{"r1", nullptr};

  // An empty id list is answered locally with an empty map. The check on seen() has to come before
  // the next call, while the peer's list is still empty.
  auto empty = client.ListComponentsForBundles(ctx, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(peer.seen().empty()) << "no ids, no request";

  // The rows arrive as y, x, y. Grouping must gather both y rows and keep their arrival order,
  // giving c1 and c3 under y and c2 under x.
  peer.reply(200, R"([{"FirmwareBundleID":"y","Name":"c1"},{"FirmwareBundleID":"x","Name":"c2"},)"
                  R"({"FirmwareBundleID":"y","Name":"c3"}])");
  auto grouped = client.ListComponentsForBundles(ctx, {"x", "y"});
  ASSERT_TRUE(grouped.ok());
  EXPECT_EQ(peer.last().target, "/internal/v1/firmware-components?bundleIds=x%2Cy");
  EXPECT_EQ(peer.last().header("X-Request-Id"), "r1");
  ASSERT_EQ(grouped->at("y").size(), 2u);
  EXPECT_EQ(grouped->at("y")[1].Name, "c3");
  EXPECT_EQ(grouped->at("x")[0].Name, "c2");

  peer.reply(200, "");
  // The context is empty this time, unlike ctx above, and header() gives an empty string for a
  // header that was not sent.
  ASSERT_TRUE(client.SaveComponents({}, "b1", {Component{}}).ok());
  EXPECT_EQ(peer.last().header("X-Request-Id"), "") << "no id, no header";
  EXPECT_EQ(peer.last().body.rfind(R"({"bundleId":"b1","components":[{"ID":0,)", 0), 0u)
      << peer.last().body;
}

// The hub makes its CA on its first start, possibly after this service started, and may make a
// new one later: the file is read when a call needs it and again when it changed.
TEST(CallbackTrust, CAFileIsReadWhenACallNeedsItAndAgainWhenItChanges) {
  common::testing::TempFolder dir;
  // The server's certificate is issued by the first authority, so a call can succeed only while
  // that one's certificate is in the CA file. The second is just as valid but did not sign the
  // server.
  auto hubCA = common::TestCertificateAuthority::create("hub CA");
  auto otherCA = common::TestCertificateAuthority::create("other CA");
  ASSERT_TRUE(hubCA.ok() && otherCA.ok());
  auto leaf = hubCA->issue();
  ASSERT_TRUE(leaf.ok());
  common::http::ServerOptions options;
  options.tlsPem = common::http::TlsPem{leaf->certificatePem, leaf->keyPem};
  common::http::Server hub(options);
  hub.router().get("/internal/v1/firmware-bundles/count",
                   [](common::http::Request&, common::http::Response& res) {
                     res.setJson(200, R"({"count":3})");
                   });
  ASSERT_TRUE(hub.start().ok());

  const std::string caFile = dir.str() + "/ca.crt";
  common::http::ClientOptions base;
  base.timeout = std::chrono::seconds(10);
  auto trust = std::make_shared<CallbackTrust>(caFile, base);
  // The client is given a source instead of a finished HTTP client, so CallbackTrust can hand out
  // a different one once the file has changed. The lambda holds its own shared pointer, which
  // keeps the trust object alive as long as the source.
  Client client("https://localhost:" + std::to_string(hub.port()) + "/internal/v1",
                {Client::WithHTTPClientSource([trust] { return trust->client(); })});
  auto count = [&] { return client.CountActiveBundles({}, {}); };

  // The steps share one file and must run in this order, each starting from what the previous one
  // left. "unchanged" repeats the success with the hub's CA still in place, and the last step
  // shows that an earlier success does not outlive a change of the file.
  struct Step {
    std::string label;
    std::function<void()> change;
    std::string errorStart;  // empty: the call succeeds
  } steps[] = {
      {"no file yet", [] {},
       "GET /firmware-bundles/count?exclude_states=: read --callback-ca-cert " + caFile},
      {"not a certificate",
       [&] { ASSERT_TRUE(common::replaceFileAtomically(caFile, "junk").ok()); },
       "GET /firmware-bundles/count?exclude_states=: no certificates found in --callback-ca-cert " +
           caFile},
      {"another CA", [&] { ASSERT_TRUE(otherCA->writeCertificate(caFile).ok()); },
       "GET /firmware-bundles/count?exclude_states=: "},
      {"the hub's CA", [&] { ASSERT_TRUE(hubCA->writeCertificate(caFile).ok()); }, ""},
      {"unchanged", [] {}, ""},
      {"replaced by another CA", [&] { ASSERT_TRUE(otherCA->writeCertificate(caFile).ok()); },
       "GET /firmware-bundles/count?exclude_states=: "},
  };
  for (const Step& step : steps) {
    // An ASSERT that fails inside change() leaves that lambda alone, so the call below still runs
    // and reports against the step's label.
    step.change();
    auto got = count();
    if (step.errorStart.empty()) {
      ASSERT_TRUE(got.ok()) << step.label << ": " << got.error().text();
      EXPECT_EQ(*got, 3) << step.label;
    } else {
      ASSERT_FALSE(got.ok()) << step.label;
      // Just the start is compared. For a wrong CA the rest is the TLS layer's own wording, which
      // the table leaves open.
      EXPECT_EQ(got.error().text().rfind(step.errorStart, 0), 0u)
          << step.label << ": " << got.error().text();
    }
  }
  (void)hub.stop(std::chrono::seconds(5));
}

}  // namespace
}  // namespace baseline::callback

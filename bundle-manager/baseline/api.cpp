/*
 * Answers the firmware-bundle HTTP routes: list, read, upload or trigger, and delete, plus an open
 * health check. registerRoutes wraps the four bundle handlers with bind, so a request first gets
 * its id, then passes the credential check, and only then reaches its handler. Reads go to the
 * store and are written out as JSON by writeBundle; uploads and deletions go to the manager, whose
 * job id comes back with status 202. A multipart upload is parsed on a second thread and streamed
 * to the manager through PartPipe, so the order in which the two threads stop matters.
 */
#include "baseline/api.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "baseline/errors.hpp"
#include "baseline/internal/logging/logging.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace baseline {
namespace {

using common::http::Request;
using common::http::Response;

// Counts the bytes kept, after control characters have been dropped.
constexpr size_t kMaxRequestIdBytes = 128;
// 16 MiB, or 16,777,216 bytes. It bounds the JSON trigger body only; multipart bodies are streamed
// and do not pass this check.
constexpr size_t kMaxJsonBody = 16 * 1024 * 1024;

void respondJSON(Response& res, int status, const std::string& json) {
  res.status = status;
  res.headers.set("Content-Type", "application/json");
  res.body = json + "\n";
}

// Status, code and type come from one table row, so they cannot disagree. The message is the
// caller's text and may echo request input such as a bundle id, which is why it goes through the
// JSON writer and is never pasted into the output.
void respondError(Response& res, ApiError error, const std::string& message) {
  const ErrorRow& row = errorRow(error);
  std::string out;
  common::json::Writer w(out, {.indent = {}, .escapeHtml = true, .sortKeys = false});
  w.startObject();
  w.key("error");
  w.startObject();
  w.key("code");
  w.string(row.code);
  w.key("message");
  w.string(message);
  w.key("type");
  w.string(row.type);
  w.endObject();
  w.endObject();
  respondJSON(res, row.status, out);
}

// Absent, empty and unparsable values all become the fallback without an error. With a fallback of
// 50, "limit=abc" gives 50, while "limit=0" gives 0 and is left for the caller's range check.
int64_t queryIntParam(const Request& req, std::string_view name, int64_t fallback) {
  auto raw = req.queryParam(name);
  if (!raw || raw->empty()) return fallback;
  return common::text::parseInt64(*raw).value_or(fallback);
}

bool blank(const std::string& s) { return common::text::trimSpace(s).empty(); }

void writeComponents(common::json::Writer& w, const std::vector<Component>& components) {
  w.startArray();
  for (const Component& c : components) {
    w.startObject();
    // Tests for empty, not blank: a value of only spaces is still written here, whereas
    // writeBundle's optional fields drop it.
    auto item = [&](const char* key, const std::string& value) {
      if (!value.empty()) {
        w.key(key);
        w.string(value);
      }
    };
    item("name", c.Name);
    item("fileName", c.FileName);
    item("version", c.Version);
    item("category", c.Category);
    item("upgradeRequirements", c.UpgradeRequirements);
    w.endObject();
  }
  w.endArray();
}

// One bundle's API object; `qvxComponents` go inside "qvx" (custom bundles in a list that asks
// for them), `components` at the top level (the single-bundle answer).
void writeBundle(common::json::Writer& w, const Bundle& b,
                 const std::vector<Component>* qvxComponents,
                 const std::vector<Component>* components = nullptr) {
  w.startObject();
  // Writes the key even when the value is empty, so clients can count on these fields being
  // present.
  auto text = [&](const char* key, const std::string& value) {
    w.key(key);
    w.string(value);
  };
  // Leaves the key out when the value is empty or only whitespace.
  auto optional = [&](const char* key, const std::string& value) {
    if (!blank(value)) text(key, value);
  };
  text("id", b.ID);
  text("type", b.Type);
  text("name", b.Name);
  text("resourceUri", b.ResourceURI);
  text("createdAt", b.CreatedAt);
  text("updatedAt", b.UpdatedAt);
  w.key("generation");
  w.int64(b.Generation);
  w.key("isActive");
  w.boolean(b.IsActive);
  w.key("baseBundleUri");
  // An empty URI becomes JSON null; the key itself is written either way.
  if (b.BaseBundleURI.empty()) {
    w.null();
  } else {
    w.string(b.BaseBundleURI);
  }
  optional("description", b.Description);
  optional("releaseDate", b.ReleaseDate);
  optional("summary", b.Summary);
  optional("bundleType", b.BundleType);
  optional("platformFamily", b.PlatformFamily);
  optional("releaseVersion", b.ReleaseVersion);
  optional("enhancements", b.Enhancements);
  optional("advisories", b.Advisories);
  optional("supportedOsList", b.SupportedOsList);
  optional("releaseNotes", b.ReleaseNotes);
  optional("supportUrl", b.SupportURL);
  optional("displayName", b.DisplayName);
  optional("bundleGeneration", b.BundleGeneration);
  optional("bundleNameFormat", b.BundleNameFormat);
  w.key("vmwareAddonInfo");
  // The record holds this field as JSON text. It is copied through only if it parses to an array;
  // empty, broken or non-array text becomes [], so the reply has an array in each case.
  auto addon = common::json::Document::parse(b.VmwareAddonInfo);
  if (addon.ok() && addon->root().isArray()) {
    w.value(*addon->root().get());
  } else {
    w.startArray();
    w.endArray();
  }
  w.key("qvx");
  w.startObject();
  optional("locationType", b.LocationType);
  optional("state", b.State);
  optional("locationUrl", b.LocationURL);
  optional("languages", b.Languages);
  optional("sha256Checksum", b.SHA256Checksum);
  optional("fileName", b.FileName);
  optional("treskSource", b.TreskSource);
  optional("mountLocation", b.MountLocation);
  // Zero counts as unknown here and in the size below, and the key is left out.
  if (b.ComponentCount != 0) {
    w.key("componentCount");
    w.int64(b.ComponentCount);
  }
  if (b.SizeInMb != 0) {
    w.key("sizeInMb");
    w.int64(b.SizeInMb);
  }
  w.key("isCustomizable");
  w.boolean(b.IsCustomizable);
  w.key("downloadable");
  // All three conditions are needed: a generated custom file, a name for it, and a finished
  // inventory. A generated bundle in another state reports false.
  w.boolean(b.CustomTRESKGenerated && !b.FileName.empty() && b.State == kStateInventoryCompleted);
  // A null pointer leaves the key out, while a pointer to an empty list writes []. The same holds
  // for the top-level list below.
  if (qvxComponents != nullptr) {
    w.key("components");
    writeComponents(w, *qvxComponents);
  }
  w.endObject();
  if (components != nullptr) {
    w.key("components");
    writeComponents(w, *components);
  }
  w.endObject();
}

// Binds the request id to the reply, the context and the running thread for the handler's run.
common::http::Handler
withRequestID(std::function<void(Request&, Response&, const Context&)> handler) {
  // The wrapped handler is moved into the closure, which lives as long as the route does.
  return [handler = std::move(handler)](Request& req, Response& res) {
    Context ctx{requestIDFromHeader(req.header("X-Request-Id")), nullptr};
    // Set before the handler runs, so error replies carry the id as well.
    res.headers.set("X-Request-Id", ctx.requestId);
    logging::runWithContext(ctx, [&] { handler(req, res, ctx); });
  };
}

// Turns a failed job start into a reply; the first matching kind wins. The three expected refusals
// are logged as warnings and their text is sent to the client. Other errors are logged in full,
// but the client sees only failMessage, so internal detail stays in the log.
void respondJobError(ApiServer& s, Response& res, const common::Error& err,
                     const std::string& prefix, const std::string& failLog,
                     const char* failMessage) {
  if (err.is(ErrInvalidFile())) {
    s.log->warn(fmt::format("{}: onboarding rejected (invalid bundle): {}", prefix, err.text()));
    respondError(res, ApiError::InvalidRequest, err.text());
  } else if (err.is(ErrCapacityLimitReached())) {
    s.log->warn(fmt::format("{}: onboarding rejected (capacity): {}", prefix, err.text()));
    respondError(res, ApiError::CapacityReached, err.text());
  } else if (err.is(ErrInsufficientDiskSpace())) {
    s.log->warn(
        fmt::format("{}: onboarding rejected (insufficient space): {}", prefix, err.text()));
    respondError(res, ApiError::InsufficientSpace, err.text());
  } else {
    s.log->error(fmt::format("{}: {}: {}", prefix, failLog, err.text()));
    respondError(res, ApiError::Internal, failMessage);
  }
}

std::string jobIdBody(const std::string& jobId) {
  std::string out;
  common::json::Writer w(out);
  w.startObject();
  w.key("jobId");
  w.string(jobId);
  w.endObject();
  return out;
}

// Hands the file part of a multipart body, read on another thread, to the manager as a pull
// stream. At most kWindow bytes wait between the two, so memory stays flat for any upload size.
class PartPipe : public ByteSource {
 public:
  // Blocks until bytes are waiting or the producer has closed. Waiting bytes are handed out before
  // a failure or the end is reported, so a consumer gets what arrived before a broken upload. A
  // result of 0 means the end, so size must be above zero. The wait does not look at abandoned_,
  // so the consumer must have finished reading before abandon() is called.
  common::Result<size_t> read(char* buffer, size_t size) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return offset_ < data_.size() || closed_; });
    if (offset_ < data_.size()) {
      const size_t n = std::min(size, data_.size() - offset_);
      std::memcpy(buffer, data_.data() + offset_, n);
      offset_ += n;
      // Once drained, the string is emptied and the offset returns to the start, so the next
      // chunks reuse the space.
      if (offset_ == data_.size()) {
        data_.clear();
        offset_ = 0;
      }
      // Wakes a push() that is waiting for room.
      changed_.notify_all();
      return n;
    }
    if (failure_) return *failure_;
    return size_t{0};
  }

  // Producer side. After abandon() the rest of the part is read and dropped.
  void push(std::string_view chunk) {
    std::unique_lock lock(mutex_);
    // Looks at the unread bytes before the append, so one chunk may carry the total past kWindow:
    // with 1,048,575 bytes unread, a 65,536-byte chunk is still taken and the next push waits.
    changed_.wait(lock, [&] { return data_.size() - offset_ < kWindow || abandoned_; });
    if (abandoned_) return;
    if (offset_ > 0 && offset_ == data_.size()) {
      data_.clear();
      offset_ = 0;
    }
    data_.append(chunk);
    changed_.notify_all();
  }
  // The first call wins, and later ones cannot change the outcome. No failure means a normal end;
  // a given one is returned by read() after the remaining bytes.
  void close(std::optional<common::Error> failure) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    failure_ = std::move(failure);
    changed_.notify_all();
  }
  // Called when the consumer is done, early or not. It releases a push() blocked on a full window
  // and makes later ones return at once, so the producer thread can run to its end and be joined.
  void abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    data_.clear();
    offset_ = 0;
    changed_.notify_all();
  }

 private:
  static constexpr size_t kWindow = 1 << 20;
  // Guards all the fields below; changed_ serves both directions, room for the producer and data
  // or end for the consumer.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string data_;
  size_t offset_ = 0;
  bool closed_ = false;
  bool abandoned_ = false;
  std::optional<common::Error> failure_;
};

// True only for multipart/form-data with a non-empty boundary. The first boundary parameter
// decides, and one pair of quotes is stripped: boundary="ab" passes, boundary="" does not. Without
// a semicolon there are no parameters, so the answer is false.
bool hasBoundary(std::string_view contentType) {
  size_t semicolon = contentType.find(';');
  if (semicolon == std::string_view::npos) return false;
  std::string_view media = common::text::trimSpace(contentType.substr(0, semicolon));
  if (!common::text::equalsIgnoreCase(media, "multipart/form-data")) return false;
  std::string_view rest = contentType.substr(semicolon + 1);
  while (!rest.empty()) {
    size_t next = rest.find(';');
    // For the last parameter next is npos, and substr then takes the rest of the text.
    std::string_view param = common::text::trimSpace(rest.substr(0, next));
    size_t eq = param.find('=');
    if (eq != std::string_view::npos &&
        common::text::equalsIgnoreCase(common::text::trimSpace(param.substr(0, eq)), "boundary")) {
      std::string_view value = common::text::trimSpace(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      return !value.empty();
    }
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  return false;
}

bool isMultipartRequest(const Request& req) {
  // Kept in a named string because media below is a view into it.
  const std::string type = req.header("Content-Type");
  std::string_view media =
      common::text::trimSpace(std::string_view(type).substr(0, type.find(';')));
  return common::text::equalsIgnoreCase(media, "multipart/form-data");
}

// Two threads share the work: the reader thread parses the form and pushes the file part into the
// pipe, while this one waits for the file name and then lets the manager pull from the pipe. The
// local mutex guards phase, readerDone, readStatus and partFilename; the pipe has its own lock.
void handleUploadMultipart(ApiServer& s, Request& req, Response& res, const Context& ctx) {
  const std::string prefix = "POST /v1/firmware-bundles (multipart)";
  if (!hasBoundary(req.header("Content-Type"))) {
    return respondError(res, ApiError::InvalidRequest, "invalid multipart Content-Type header");
  }
  PartPipe pipe;
  std::mutex mutex;
  std::condition_variable changed;
  // kBefore lasts until a part named "file" starts, kFile while its bytes are piped, and kAfter
  // from the start of the next part.
  enum class Phase { kBefore, kFile, kAfter } phase = Phase::kBefore;
  bool readerDone = false;
  // Filled only when the form ended without a file part; a failure inside the file part travels
  // through the pipe instead.
  common::Status readStatus;
  std::string partFilename;
  std::thread reader([&] {
    common::Status status = req.readMultipart(
        [&](const common::http::FormPart& part) {
          std::lock_guard lock(mutex);
          if (phase == Phase::kFile) {
            phase = Phase::kAfter;
            // The start of another part proves the file part is complete, so the pipe ends without
            // a failure, whatever status the stopped read returns later.
            pipe.close(std::nullopt);
            return false;  // parts after the file part are not read
          }
          if (part.name == "file") {
            phase = Phase::kFile;
            partFilename = part.filename;
            changed.notify_all();
          }
          return true;
        },
        [&](std::string_view chunk) {
          // The phase is copied and the lock released before push(), which may block on a full
          // pipe. Holding the lock there would deadlock: this handler needs it to fetch the file
          // name before the manager starts to drain the pipe.
          Phase now;
          {
            std::lock_guard lock(mutex);
            now = phase;
          }
          // Bytes of parts ahead of the file part are read and dropped.
          if (now == Phase::kFile) pipe.push(chunk);
          return true;
        });
    std::lock_guard lock(mutex);
    // Still in kFile means the file was the last part or the body broke off inside it. Passing the
    // failure on keeps a truncated upload from looking like a complete one.
    if (phase == Phase::kFile) {
      pipe.close(status.ok() ? std::nullopt : std::optional<common::Error>(status.error()));
    } else if (phase == Phase::kBefore) {
      readStatus = status;
    }
    // Needed for a form without a file part, where phase stays kBefore and nothing else would end
    // the handler's wait.
    readerDone = true;
    changed.notify_all();
  });
  // Runs on each return path below. The reader uses the locals above by reference, so it must be
  // joined before they go; this object is declared after them and is therefore destroyed first.
  // abandon() has to come before join(), or a reader blocked in push() would never finish.
  struct Join {
    PartPipe& pipe;
    std::thread& reader;
    ~Join() {
      pipe.abandon();
      reader.join();
    }
  } join{pipe, reader};

  std::string filename;
  {
    std::unique_lock lock(mutex);
    // A short file part may already be over by now, so phase can be kAfter here; partFilename is
    // valid then too.
    changed.wait(lock, [&] { return phase != Phase::kBefore || readerDone; });
    if (phase == Phase::kBefore) {
      // Tells a form that could not be parsed from a well-formed one that lacks the field.
      if (!readStatus.ok())
        return respondError(res, ApiError::InvalidRequest, "invalid multipart form data");
      return respondError(res, ApiError::FieldMissing, "missing 'file' field in multipart form");
    }
    filename = partFilename;
  }
  // Uploaded names may come from either family of systems.
  const size_t cut = filename.find_last_of("/\\");
  // "C:\fw\a.zip" and "/tmp/a.zip" both become "a.zip". A name ending in a separator becomes empty
  // and is refused below, as are "." and "..", which name folders.
  if (cut != std::string::npos) filename = filename.substr(cut + 1);
  if (filename.empty() || filename == "." || filename == "..") {
    return respondError(res, ApiError::FieldMissing, "missing filename in 'file' field");
  }
  s.log->info(fmt::format("{} received: filename={}", prefix, filename));
  // Stays -1 when no usable Content-Length was sent. That header covers the whole form, boundaries
  // and other parts included, so the value is a hint and not the exact file size.
  int64_t size = -1;
  if (auto declared = common::text::parseInt64(req.header("Content-Length"));
      declared && *declared >= 0) {
    size = std::min(*declared, kMaxUploadBodyBytes);
  }
  if (!s.mgr) {
    s.log->error(prefix + ": Upload failed: bundle processing is not available");
    return respondError(res, ApiError::Internal, "failed to save uploaded file");
  }
  // The job can outlive this request, hence the detached context. The pipe is a local, though, and
  // may be read only until Upload returns, which is why Upload has to store the whole stream
  // first.
  auto job = s.mgr->Upload(ctx.detached(), pipe, filename, size);
  if (!job.ok()) {
    return respondJobError(s, res, job.error(), prefix, "Upload failed",
                           "failed to save uploaded file");
  }
  s.log->info(fmt::format("jobID={}: multipart upload accepted, filename={}", *job, filename));
  respondJSON(res, 202, jobIdBody(*job));
}

// Splits at commas, trims each piece and compares it exactly, case included: "id, qvx/components"
// matches, "qvx" alone does not. On the last piece comma is set to the text's size, so start moves
// past the end and the loop stops.
bool selectsComponents(const std::string& select) {
  for (size_t start = 0; start <= select.size();) {
    size_t comma = select.find(',', start);
    if (comma == std::string::npos) comma = select.size();
    if (common::text::trimSpace(std::string_view(select).substr(start, comma - start)) ==
        "qvx/components") {
      return true;
    }
    start = comma + 1;
  }
  return false;
}

// Components of the given bundles: one batch call when the store offers it, else one call per id
// in order, stopping at the first error.
common::Result<std::map<std::string, std::vector<Component>>>
listComponentsForBundles(Store& store, const Context& ctx, const std::vector<std::string>& ids) {
  // Batch listing is an optional interface that a store may also implement, so it is looked up at
  // run time.
  if (auto* batch = dynamic_cast<ComponentBatchLister*>(&store)) {
    return batch->ListComponentsForBundles(ctx, ids);
  }
  std::map<std::string, std::vector<Component>> byBundle;
  for (const std::string& id : ids) {
    auto list = store.ListComponents(ctx, id);
    if (!list.ok()) return list.error();
    byBundle[id] = std::move(*list);
  }
  return byBundle;
}

// The reason a store gave behind ErrInvalidFilter (the filter parser's own words), else the
// sentinel's text.
std::string invalidFilterReason(const common::Error& error) {
  // Follows the cause chain and keeps the deepest link that still matches the sentinel, so
  // wrappers added further out are skipped and the cause right below it is the reason. Starting
  // from the error itself means the pointer is never null.
  const common::Error* sentinel = &error;
  for (const common::Error* link = &error; link != nullptr; link = link->cause()) {
    if (link->is(ErrInvalidFilter())) sentinel = link;
  }
  return sentinel->cause() != nullptr ? sentinel->cause()->text() : sentinel->text();
}

void handleListBundles(ApiServer& s, Request& req, Response& res, const Context& ctx) {
  const std::string filter = req.queryParam("filter").value_or("");
  const std::string sort = req.queryParam("sort").value_or("");
  const int64_t limit = queryIntParam(req, "limit", 50);
  const int64_t offset = queryIntParam(req, "offset", 0);
  // Checked before the store is asked. Both ends are allowed, so 1 and 500 pass and 501 is
  // refused.
  if (limit < 1 || limit > 500)
    return respondError(res, ApiError::InvalidRequest, "limit must be between 1 and 500");
  if (offset < 0) return respondError(res, ApiError::InvalidRequest, "offset must be >= 0");
  auto page = s.store->ListBundles(ctx, filter, sort, limit, offset);
  if (!page.ok()) {
    // A bad filter is the client's mistake and is explained to it; other store errors are only
    // logged and answered with a general message.
    if (page.error().is(ErrInvalidFilter())) {
      return respondError(res, ApiError::InvalidRequest,
                          "invalid filter: " + invalidFilterReason(page.error()));
    }
    s.log->error(
        fmt::format("GET /v1/firmware-bundles: ListBundles failed: {}", page.error().text()));
    return respondError(res, ApiError::Internal, "failed to query firmware bundles");
  }
  // Stays empty unless the query selects components and the page holds a CUSTOM bundle, and then
  // no component lookup is made.
  std::vector<std::string> customIds;
  if (selectsComponents(req.queryParam("select").value_or(""))) {
    for (const Bundle& b : page->Items) {
      if (b.BundleType == "CUSTOM") customIds.push_back(b.ID);
    }
  }
  std::map<std::string, std::vector<Component>> byBundle;
  if (!customIds.empty()) {
    auto grouped = listComponentsForBundles(*s.store, ctx, customIds);
    if (!grouped.ok()) {
      s.log->error(fmt::format("GET /v1/firmware-bundles: ListComponentsForBundles failed: {}",
                               grouped.error().text()));
      return respondError(res, ApiError::Internal, "failed to query firmware components");
    }
    byBundle = std::move(*grouped);
  }
  std::string out;
  common::json::Writer w(out);
  w.startObject();
  w.key("offset");
  w.int64(offset);
  w.key("count");
  // The size of this page, whereas total comes from the store's TotalCount: the last page of 120
  // bundles at limit 50 has count 20 and total 120.
  w.int64(static_cast<int64_t>(page->Items.size()));
  w.key("total");
  w.int64(page->TotalCount);
  w.key("items");
  w.startArray();
  static const std::vector<Component> kNone;
  for (const Bundle& b : page->Items) {
    const std::vector<Component>* attached = nullptr;
    // For a CUSTOM bundle on this page, a non-empty customIds means that components were asked
    // for. If the lookup has no entry for it, kNone gives it an empty list instead of no key; it
    // is static so that the pointer stays valid.
    if (!customIds.empty() && b.BundleType == "CUSTOM") {
      auto found = byBundle.find(b.ID);
      attached = found == byBundle.end() ? &kNone : &found->second;
    }
    writeBundle(w, b, attached);
  }
  w.endArray();
  w.endObject();
  respondJSON(res, 200, out);
}

void handleGetBundle(ApiServer& s, Request& req, Response& res, const Context& ctx) {
  const std::string id = req.pathParam("id");
  if (id.empty()) return respondError(res, ApiError::InvalidRequest, "bundle id is required");
  // The bundle is read first, so an unknown id is answered as not found and not as a bundle
  // without components.
  auto bundle = s.store->GetBundleByID(ctx, id);
  if (!bundle.ok()) {
    if (bundle.error().is(ErrNotFound())) {
      return respondError(res, ApiError::NotFound, "firmware bundle '" + id + "' not found");
    }
    s.log->error(fmt::format("GET /v1/firmware-bundles/{}: GetBundleByID failed: {}", id,
                             bundle.error().text()));
    return respondError(res, ApiError::Internal, "failed to query firmware bundle");
  }
  auto components = s.store->ListComponents(ctx, id);
  if (!components.ok()) {
    s.log->error(fmt::format("GET /v1/firmware-bundles/{}: ListComponents failed: {}", id,
                             components.error().text()));
    return respondError(res, ApiError::Internal, "failed to query firmware components");
  }
  std::string out;
  common::json::Writer w(out);
  // The null argument keeps the list out of "qvx"; here the components go at the top level.
  writeBundle(w, *bundle, nullptr, &*components);
  respondJSON(res, 200, out);
}

// The JSON body of a non-multipart POST as a whole record: a member of the wrong type is a
// malformed request, not an absent one.
common::Result<common::bundles::ProcessRequest> readProcessRequest(Request& req) {
  std::string body;
  bool tooLarge = false;
  common::Status read = req.readBody([&](std::string_view chunk) {
    // Tested before the append, so the buffer never exceeds the cap: a body of exactly 16,777,216
    // bytes is taken, one byte more stops the read.
    if (body.size() + chunk.size() > kMaxJsonBody) {
      tooLarge = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  // Comes before the read status so that the client is told about the size, whatever status a
  // stopped read returns.
  if (tooLarge) return common::Error("request body too large");
  if (!read.ok()) return read.error();
  // A body that is not a JSON object is refused here with the parser's own error, before the typed
  // decode reads it again.
  if (auto doc = common::json::Document::parseObject(body); !doc.ok()) return doc.error();
  return common::json::decode<common::bundles::ProcessRequest>(body);
}

void handleProcessTrigger(ApiServer& s, Request& req, Response& res, const Context& ctx) {
  auto request = readProcessRequest(req);
  if (!request.ok()) {
    return respondError(res, ApiError::InvalidRequest,
                        "invalid request body: " + request.error().text());
  }
  if (request->isoPath.empty() && request->mountLocation.empty()) {
    return respondError(res, ApiError::FieldMissing, "either isoPath or mountLocation is required");
  }
  if (!s.mgr) {
    s.log->error("POST /v1/firmware-bundles: trigger failed: bundle processing is not available");
    return respondError(res, ApiError::Internal, "failed to start bundle processing");
  }
  common::Result<std::string> job = std::string();
  // A non-empty isoPath wins when both are given, and mountLocation is then ignored. The check
  // above guarantees that at least one is set.
  if (request->isoPath.empty()) {
    s.log->info(fmt::format("POST /v1/firmware-bundles received: mountLocation={}",
                            request->mountLocation));
    job = s.mgr->UploadFromMountPoint(ctx.detached(), request->mountLocation,
                                      request->persistMountLocation);
  } else {
    s.log->info(fmt::format("POST /v1/firmware-bundles received: isoPath={} filename={}",
                            request->isoPath, request->filename));
    job = s.mgr->TriggerISOUpload(ctx.detached(), request->isoPath, request->filename,
                                  request->isoSize, request->bundleType);
  }
  if (!job.ok()) {
    return respondJobError(s, res, job.error(), "POST /v1/firmware-bundles", "trigger failed",
                           "failed to start bundle processing");
  }
  s.log->info(fmt::format("jobID={}: processing accepted", *job));
  respondJSON(res, 202, jobIdBody(*job));
}

void handleProcess(ApiServer& s, Request& req, Response& res, const Context& ctx) {
  // Decides by media type alone. A multipart header without a boundary still goes to the upload
  // handler, which answers with a fitting error instead of trying the body as JSON.
  if (isMultipartRequest(req)) return handleUploadMultipart(s, req, res, ctx);
  handleProcessTrigger(s, req, res, ctx);
}

void handleDelete(ApiServer& s, Request& req, Response& res, const Context& ctx) {
  const std::string id = req.pathParam("id");
  if (id.empty()) return respondError(res, ApiError::InvalidRequest, "bundle id is required");
  s.log->info(fmt::format("DELETE /v1/firmware-bundles/{} received", id));
  // A missing manager is turned into an ordinary error, so it takes the same path as a failed
  // Delete and ends as an internal error.
  common::Result<std::string> job =
      s.mgr ? s.mgr->Delete(ctx.detached(), id)
            : common::Result<std::string>(common::Error("deletion is not available"));
  if (!job.ok()) {
    if (job.error().is(ErrNotFound())) {
      s.log->warn(fmt::format("DELETE /v1/firmware-bundles/{}: bundle not found", id));
      return respondError(res, ApiError::NotFound, "firmware bundle '" + id + "' not found");
    }
    s.log->error(
        fmt::format("DELETE /v1/firmware-bundles/{}: Delete failed: {}", id, job.error().text()));
    return respondError(res, ApiError::Internal, "failed to start bundle deletion");
  }
  s.log->info(fmt::format("jobID={}: delete accepted, bundleID={}", *job, id));
  respondJSON(res, 202, jobIdBody(*job));
}

// Any method, and nothing below the path.
void handleHealthz(Request& req, Response& res) {
  // As the fallback of its subrouter this also receives paths below /healthz, which get 404.
  if (req.path != "/healthz") return res.setText(404, "not found");
  res.status = 204;
}

using Handled = void (*)(ApiServer&, Request&, Response&, const Context&);

// Any local process reaches the port; only the hub holds the install's secret.
bool fromHub(ApiServer& s, const Request& req, Response& res) {
  // On refusal the reply is already written, so a caller that gets false must not touch the
  // response. With no credential configured the test fails and the call is refused.
  if (s.credential && s.credential->accepts(req.headers)) return true;
  s.log->warn(fmt::format("{} {}: refused a call without the service credential from {}",
                          req.method, req.path, req.remoteAddress));
  respondError(res, ApiError::Unauthorized, "missing service credential");
  return false;
}

common::http::Handler bind(std::shared_ptr<ApiServer> server, Handled handler) {
  // The request id goes on the outside, so refusals carry it too. The closure shares ownership of
  // the server, which keeps it alive while the route exists.
  return withRequestID(
      [server = std::move(server), handler](Request& req, Response& res, const Context& ctx) {
        // The check comes first, so a refused upload never reaches the code that reads its body.
        if (fromHub(*server, req, res)) handler(*server, req, res, ctx);
      });
}

}  // namespace

std::string requestIDFromHeader(std::string_view header) {
  std::string id;
  // Unsigned on purpose: where char is signed, bytes from 0x80 up would be negative and be dropped
  // as control characters.
  for (unsigned char c : header) {
    // The id is echoed in a response header, so line breaks must not survive: "ab\r\nc" becomes
    // "abc".
    if (c < 0x20 || c == 0x7f) continue;
    if (id.size() >= kMaxRequestIdBytes) break;
    id += static_cast<char>(c);
  }
  return id.empty() ? logging::newRequestID() : id;
}

void registerRoutes(common::http::Router& router, std::shared_ptr<ApiServer> server) {
  // Registered without bind, so health checks need no credential and get no request id.
  router.subrouter("/healthz").fallback(handleHealthz);
  for (const std::string prefix : {"", "/brantis"}) {
    const std::string bundles = prefix + "/v1/firmware-bundles";
    router.get(bundles, bind(server, handleListBundles));
    // The upload body must reach the handler unread, since it is pulled chunk by chunk through
    // readMultipart or readBody; buffering it first would hold a whole upload in memory.
    router.post(bundles, bind(server, handleProcess),
                common::http::RouteOptions{.streamBody = true});
    router.get(bundles + "/{id}", bind(server, handleGetBundle));
    router.del(bundles + "/{id}", bind(server, handleDelete));
  }
}

}  // namespace baseline

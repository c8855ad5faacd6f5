#include "client/bundles.hpp"

#include <re2/re2.h>

#include <filesystem>
#include <functional>

#include "client/poller.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"
#include "models/models_json.hpp"
#include "client/client_json.hpp"

namespace ostrel::client {

const common::Error ErrBadBundlePath = common::Error::sentinel("bad bundle path");

namespace {

using common::Error;
using common::Result;

const RE2& duplicateBundleIDPattern() {
  static const RE2 pattern("[Bb]undle '([^']+)' already exists");
  return pattern;
}

void say(Sink* progress, const std::string& text) {
  if (progress != nullptr) progress->write(text);
}

// The last element of a slash-separated path, as the server's names are compared.
std::string lastElement(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

Error badPath(const std::string& text) { return ErrBadBundlePath.withCause(Error(text)); }

common::Status validateBundlePath(std::string_view path) {
  if (path.empty()) return badPath("firmware bundle path is required");
  std::error_code code;
  std::filesystem::file_status status = std::filesystem::status(std::string(path), code);
  if (code) {
    return badPath("opening firmware bundle " + common::text::quote(path) + ": stat " +
                   std::string(path) + ": " + code.message());
  }
  if (std::filesystem::is_directory(status)) {
    return badPath("firmware bundle " + common::text::quote(path) +
                   " is a directory; expected an .iso or .zip file");
  }
  std::string lower = common::text::asciiLower(lastElement(path));
  if (!lower.ends_with(".iso") && !lower.ends_with(".zip")) {
    return badPath("firmware bundle " + common::text::quote(path) +
                   " must be an .iso or .zip file");
  }
  return common::okStatus();
}

Result<std::optional<models::FirmwareBundle>>
findBundle(const Client& client, const std::function<bool(const models::FirmwareBundle&)>& accept) {
  int64_t offset = 0;
  while (true) {
    models::FirmwareBundleListResponse page;
    common::Status read =
        client.Get("/firmware-bundles?limit=100&offset=" + std::to_string(offset), page);
    if (!read) return Error::wrap("listing firmware bundles", read.error());
    for (const models::FirmwareBundle& bundle : page.items) {
      if (accept(bundle)) return std::optional<models::FirmwareBundle>(bundle);
    }
    offset += static_cast<int64_t>(page.items.size());
    if (page.items.empty() || offset >= page.total) {
      return std::optional<models::FirmwareBundle>();
    }
  }
}

Result<std::string> verifyBundleReady(const Client& client, const std::string& id, Sink* progress) {
  Result<std::optional<models::FirmwareBundle>> bundle = FindBundleByID(client, id);
  if (!bundle) return Error::wrap("verifying firmware bundle", bundle.error());
  if (!bundle->has_value()) return Error("firmware bundle ID match not found");
  if ((*bundle)->qvx.state != "INVENTORY_COMPLETED") {
    return Error("firmware bundle is not available for use");
  }
  say(progress, "Firmware bundle ID verified\n");
  return id;
}

Result<std::string> submitBundleUpload(const Client& client, std::string_view path) {
  const std::string file(path);
  if (FILE* opened = std::fopen(file.c_str(), "rb")) {
    std::fclose(opened);
  } else {
    std::error_code code(errno, std::generic_category());
    return Error("opening firmware bundle " + common::text::quote(path) + ": open " + file + ": " +
                 code.message());
  }
  // Same trust as the API client but no overall time-out: bundles are images of several GB,
  // streamed from the file by the HTTP layer.
  (void)client.http();
  std::shared_ptr<const common::http::Client> upload = newHTTPClient(std::chrono::milliseconds(0));
  common::http::ClientRequest request;
  request.method = "POST";
  request.url = client.BaseURL + "/firmware-bundles";
  request.headers.set("Accept", "application/json");
  if (std::string bearer = client.token(); !bearer.empty()) {
    request.headers.set("Authorization", "Bearer " + bearer);
  }
  common::http::MultipartField part;
  part.name = "file";
  part.file = file;
  part.filename = lastElement(path);
  part.contentType = "application/octet-stream";
  request.multipart.push_back(part);
  if (client.verbose != nullptr) client.verbose->write("Uploading firmware bundle...\n");
  Result<common::http::ClientResponse> response = upload->send(request);
  if (!response) return Error::wrap("uploading firmware bundle", response.error());
  if (response->status != 202) {
    return Error(errorAnswerText(response->status, response->reason, response->body));
  }
  models::OnboardJobResponse answer;
  if (common::Status decoded = common::json::decodeInto(response->body, answer); !decoded) {
    return Error::wrap("decoding upload response", decoded.error());
  }
  if (!answer.jobId.empty()) return answer.jobId;
  Result<std::string> fromLocation = JobIDFromLocation(response->headers.value("Location"));
  if (!fromLocation) return Error::wrap("reading upload job location", fromLocation.error());
  return fromLocation;
}

std::optional<std::string> tryRecoverDuplicateBundle(const Client& client, const Error& error,
                                                     const std::string& fileName, Sink* progress) {
  const std::string text = error.text();
  constexpr std::string_view kIdentical = "identical checksum already exists: ";
  if (size_t at = text.rfind(kIdentical); at != std::string::npos) {
    std::string id(common::text::trimSpace(std::string_view(text).substr(at + kIdentical.size())));
    if (!id.empty()) {
      say(progress, "Firmware bundle already present.\n");
      return id;
    }
  }
  std::string captured;
  if (RE2::PartialMatch(text, duplicateBundleIDPattern(), &captured) && !captured.empty()) {
    say(progress, "Firmware bundle already present..\n");
    return captured;
  }
  if (common::text::asciiLower(text).find("already exists") != std::string::npos) {
    Result<std::optional<models::FirmwareBundle>> found = FindBundleByLocation(client, fileName);
    if (found && found->has_value()) {
      say(progress, "Firmware bundle already present...\n");
      return (*found)->id;
    }
  }
  return std::nullopt;
}

Result<std::string> extractBundleID(const Client& client, const models::Job& job,
                                    const std::string& fileName) {
  if (!job.results.text.empty()) {
    Result<common::json::Document> results = common::json::Document::parse(job.results.text);
    if (results) {
      std::optional<std::string_view> id = results->root().member("treskId").string();
      if (id && !id->empty()) return std::string(*id);
    }
  }
  if (job.resource && !job.resource->id.empty()) return job.resource->id;
  Result<std::optional<models::FirmwareBundle>> found = FindBundleByLocation(client, fileName);
  if (!found) {
    return Error::wrap("upload completed but failed to find bundle by location " +
                           common::text::quote(fileName),
                       found.error());
  }
  if (!found->has_value()) {
    return Error("upload completed but server did not return a bundle ID for location " +
                 common::text::quote(fileName));
  }
  return (*found)->id;
}

}  // namespace

Result<std::optional<models::FirmwareBundle>> FindBundleByLocation(const Client& client,
                                                                   std::string_view location) {
  const std::string name = lastElement(location);
  return findBundle(client, [&name](const models::FirmwareBundle& bundle) {
    return bundle.qvx.fileName == name ||
           (!bundle.qvx.locationUrl.empty() && lastElement(bundle.qvx.locationUrl) == name);
  });
}

Result<std::optional<models::FirmwareBundle>> FindBundleByID(const Client& client,
                                                             std::string_view id) {
  return findBundle(client, [id](const models::FirmwareBundle& bundle) { return bundle.id == id; });
}

Result<std::string> UploadFirmwareBundle(const Client& client, std::string_view path,
                                         Sink* progress, const Clock& clock) {
  if (common::Status valid = validateBundlePath(path); !valid) return valid.error();
  const std::string fileName = lastElement(path);
  say(progress, "Uploading firmware bundle " + common::text::quote(path) + "...\n");
  Result<std::optional<models::FirmwareBundle>> existing = FindBundleByLocation(client, fileName);
  if (!existing) return existing.error();
  if (existing->has_value()) {
    say(progress, "Firmware bundle already present\n");
    return verifyBundleReady(client, (*existing)->id, progress);
  }
  Result<std::string> jobID = submitBundleUpload(client, path);
  if (!jobID) return jobID.error();
  Poller poller = NewPoller(client, progress);
  poller.clock = clock;
  Result<models::Job> job = poller.Wait(*jobID);
  if (!job) {
    if (std::optional<std::string> id =
            tryRecoverDuplicateBundle(client, job.error(), fileName, progress)) {
      return verifyBundleReady(client, *id, progress);
    }
    return Error::wrap("firmware bundle upload job failed", job.error());
  }
  return extractBundleID(client, *job, fileName);
}

}  // namespace ostrel::client

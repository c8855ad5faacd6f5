// Reading hostile bundle uploads. The input is the Content-Type header, a line feed, then parts
// separated by "\0\0", each "<name>\t<file name>\t<content type>\n<content>"; the content arrives
// in chunks whose sizes the input's length sets. The bundle manager is unreachable, so no upload
// may be accepted, and whatever the answer, no file is left in the depot or written beside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/api/baseline_forward.hpp"
#include "common/http_router.hpp"

namespace {

namespace fs = std::filesystem;
using common::http::FormPart;

// The parts of one request body, handed out the way the server streams them.
class FuzzBody : public common::http::BodySource {
 public:
  FuzzBody(std::vector<FormPart> parts, size_t chunk) : parts_(std::move(parts)), chunk_(chunk) {}
  bool isMultipart() const override { return true; }
  common::Status read(const common::http::DataSink&) override {
    return common::Error("not a plain body");
  }
  common::Status readMultipart(const common::http::PartStart& onPart,
                               const common::http::DataSink& onData) override {
    for (const FormPart& part : parts_) {
      if (!onPart({part.name, part.filename, part.contentType, {}}))
        return common::Error("stopped");
      for (size_t at = 0; at < part.content.size(); at += chunk_) {
        if (!onData(std::string_view(part.content).substr(at, chunk_)))
          return common::Error("stopped");
      }
    }
    return common::okStatus();
  }

 private:
  std::vector<FormPart> parts_;
  size_t chunk_;
};

std::vector<FormPart> decodeParts(std::string_view text) {
  std::vector<FormPart> parts;
  while (!text.empty()) {
    const size_t end = text.find(std::string_view("\0\0", 2));
    std::string_view piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 2);
    FormPart part;
    const size_t line = piece.find('\n');
    std::string_view head = piece.substr(0, line);
    part.content = line == std::string_view::npos ? "" : std::string(piece.substr(line + 1));
    std::string* fields[] = {&part.name, &part.filename, &part.contentType};
    for (std::string* field : fields) {
      const size_t tab = head.find('\t');
      *field = std::string(head.substr(0, tab));
      head = tab == std::string_view::npos ? std::string_view{} : head.substr(tab + 1);
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// True when a regular file (or anything but a folder) is left under `root`.
bool leftovers(const fs::path& root) {
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    if (!entry.is_directory()) return true;
  }
  return false;
}

// A folder of this process's own, removed when it ends.
struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "bundle_upload_fuzz.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) __builtin_trap();
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

const fs::path& root() {
  static const Scratch scratch;
  return scratch.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t line = text.find('\n');
  common::http::Request request;
  request.method = "POST";
  request.path = request.target = "/brantis/v1/firmware-bundles";
  request.headers.add("Content-Type", std::string(text.substr(0, line)));
  const std::string_view body =
      line == std::string_view::npos ? std::string_view{} : text.substr(line + 1);
  request.bodySource = std::make_shared<FuzzBody>(decodeParts(body), 1 + size % 7);

  const fs::path depot = root() / "depot";
  fm::api::BaselineForwardSettings settings;  // no bundle manager address: every hand-over fails
  settings.maxUploadBytes = 4096;
  fm::api::BaselineForwarder forwarder(nullptr, settings);
  common::http::Response response;
  forwarder.forwardMultipartUploadToBaseline(request, response, depot.string());
  if (response.status < 400) __builtin_trap();
  if (leftovers(root())) __builtin_trap();
  return 0;
}

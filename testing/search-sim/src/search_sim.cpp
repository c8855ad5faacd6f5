#include "search_sim/search_sim.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace search_sim {
namespace {

using common::json::View;
using common::json::Writer;

std::string FieldName(std::string_view field) {
  constexpr std::string_view kKeyword = ".keyword";
  if (field.ends_with(kKeyword)) field.remove_suffix(kKeyword.size());
  return std::string(field);
}

// The texts a document holds under a field: the value itself or each text of an array.
std::vector<std::string> FieldTexts(View document, std::string_view field) {
  View value = document.member(FieldName(field));
  std::vector<std::string> texts;
  if (auto text = value.string()) texts.emplace_back(*text);
  for (size_t i = 0; value.isArray() && i < value.size(); ++i) {
    if (auto text = value.element(i).string()) texts.emplace_back(*text);
  }
  return texts;
}

std::optional<std::string> ScalarText(View value) {
  if (auto text = value.string()) return std::string(*text);
  if (value.isObject()) {
    if (auto text = value.member("value").string()) return std::string(*text);
    if (auto text = value.member("query").string()) return std::string(*text);
  }
  return std::nullopt;
}

bool Matches(View query, View document) {
  if (!query.exists()) return true;
  if (query.member("match_all").exists()) return true;
  if (View term = query.member("term"); term.isObject()) {
    for (std::string_view field : term.keys()) {
      auto wanted = ScalarText(term.member(field));
      auto texts = FieldTexts(document, field);
      if (!wanted || std::find(texts.begin(), texts.end(), *wanted) == texts.end()) return false;
    }
    return true;
  }
  if (View terms = query.member("terms"); terms.isObject()) {
    for (std::string_view field : terms.keys()) {
      View wanted = terms.member(field);
      auto texts = FieldTexts(document, field);
      bool any = false;
      for (size_t i = 0; i < wanted.size() && !any; ++i) {
        auto text = wanted.element(i).string();
        any = text && std::find(texts.begin(), texts.end(), std::string(*text)) != texts.end();
      }
      if (!any) return false;
    }
    return true;
  }
  if (View match = query.member("match"); match.isObject()) {
    for (std::string_view field : match.keys()) {
      auto wanted = ScalarText(match.member(field));
      auto texts = FieldTexts(document, field);
      bool any = false;
      for (const std::string& text : texts)
        any = any || (wanted && common::text::equalsIgnoreCase(text, *wanted));
      if (!any) return false;
    }
    return true;
  }
  if (View boolean = query.member("bool"); boolean.isObject()) {
    View must = boolean.member("must");
    for (size_t i = 0; i < must.size(); ++i) {
      if (!Matches(must.element(i), document)) return false;
    }
    return true;
  }
  return false;
}

void WriteError(common::http::Response& response, int status, std::string_view type,
                std::string_view reason, const std::string& index) {
  std::string out;
  Writer writer(out);
  auto cause = [&] {
    writer.startObject();
    writer.key("type");
    writer.string(type);
    writer.key("reason");
    writer.string(reason);
    writer.key("index");
    writer.string(index);
    writer.endObject();
  };
  writer.startObject();
  writer.key("error");
  writer.startObject();
  writer.key("root_cause");
  writer.startArray();
  cause();
  writer.endArray();
  writer.key("type");
  writer.string(type);
  writer.key("reason");
  writer.string(reason);
  writer.key("index");
  writer.string(index);
  writer.endObject();
  writer.key("status");
  writer.int64(status);
  writer.endObject();
  response.setJson(status, out);
}

void WriteSource(Writer& writer, View document, View includes) {
  if (!includes.isArray()) {
    writer.value(*document.get());
    return;
  }
  writer.startObject();
  for (std::string_view key : document.keys()) {
    bool wanted = false;
    for (size_t i = 0; i < includes.size() && !wanted; ++i)
      wanted = includes.element(i).string() == key;
    if (!wanted) continue;
    writer.key(key);
    writer.value(*document.member(key).get());
  }
  writer.endObject();
}

}  // namespace

SearchSim::SearchSim() = default;
SearchSim::~SearchSim() { stop(); }

common::Status SearchSim::start(const Options& options) {
  common::http::ServerOptions serverOptions;
  serverOptions.tls = options.tls;
  server_ = std::make_unique<common::http::Server>(serverOptions);
  auto& router = server_->router();
  router.get("/", [this](common::http::Request& request, common::http::Response& response) {
    record(request);
    response.setJson(200, R"({"name":"search-sim","version":{"number":"0"}})");
  });
  router.get("/{index}/_doc/{id}",
             [this](auto& request, auto& response) { handleGet(request, response); });
  router.post("/{index}/_search",
              [this](auto& request, auto& response) { handleSearch(request, response); });
  return server_->start();
}

void SearchSim::stop() {
  if (server_) {
    (void)server_->stop(std::chrono::seconds(5));
    server_.reset();
  }
}

std::string SearchSim::baseUrl() const { return server_ ? server_->baseUrl() : std::string(); }

void SearchSim::createIndex(const std::string& index) {
  std::lock_guard lock(mutex_);
  indices_[index];
}

void SearchSim::failIndex(const std::string& index, int status) {
  std::lock_guard lock(mutex_);
  indices_[index].failure = status;
}

common::Status SearchSim::putDocument(const std::string& index, const std::string& id,
                                      const std::string& json) {
  auto document = common::json::Document::parse(json);
  if (!document.ok()) return std::move(document).error();
  std::lock_guard lock(mutex_);
  indices_[index].documents[id] =
      std::make_shared<common::json::Document>(std::move(document).value());
  return common::okStatus();
}

void SearchSim::record(const common::http::Request& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(
      {request.method, request.path, request.body, request.header("Authorization")});
}

std::vector<RecordedRequest> SearchSim::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> SearchSim::requestsFor(const std::string& index) const {
  std::vector<RecordedRequest> found;
  for (RecordedRequest& request : requests()) {
    if (request.path.starts_with("/" + index + "/")) found.push_back(std::move(request));
  }
  return found;
}

void SearchSim::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void SearchSim::handleGet(common::http::Request& request, common::http::Response& response) {
  record(request);
  const std::string index = request.pathParam("index");
  const std::string id = request.pathParam("id");
  std::shared_ptr<common::json::Document> document;
  {
    std::lock_guard lock(mutex_);
    auto found = indices_.find(index);
    if (found == indices_.end()) {
      WriteError(response, 404, "index_not_found_exception", "no such index [" + index + "]",
                 index);
      return;
    }
    if (found->second.failure != 0) {
      WriteError(response, found->second.failure, "simulated_failure", "simulated failure", index);
      return;
    }
    auto doc = found->second.documents.find(id);
    if (doc != found->second.documents.end()) document = doc->second;
  }
  std::string out;
  Writer writer(out);
  writer.startObject();
  writer.key("_index");
  writer.string(index);
  writer.key("_id");
  writer.string(id);
  writer.key("found");
  writer.boolean(document != nullptr);
  if (document) {
    writer.key("_source");
    writer.value(*document->root().get());
  }
  writer.endObject();
  response.setJson(document ? 200 : 404, out);
}

void SearchSim::handleSearch(common::http::Request& request, common::http::Response& response) {
  record(request);
  const std::string index = request.pathParam("index");
  auto body = common::json::Document::parse(request.body.empty() ? "{}" : request.body);
  if (!body.ok()) {
    WriteError(response, 400, "parsing_exception", body.error().text(), index);
    return;
  }
  const View query = body->root();
  std::vector<std::pair<std::string, std::shared_ptr<common::json::Document>>> hits;
  {
    std::lock_guard lock(mutex_);
    auto found = indices_.find(index);
    if (found == indices_.end()) {
      WriteError(response, 404, "index_not_found_exception", "no such index [" + index + "]",
                 index);
      return;
    }
    if (found->second.failure != 0) {
      WriteError(response, found->second.failure, "simulated_failure", "simulated failure", index);
      return;
    }
    for (const auto& [id, document] : found->second.documents) {
      if (Matches(query.member("query"), document->root())) hits.emplace_back(id, document);
    }
  }
  View sort = query.member("sort").element(0);
  for (std::string_view field : sort.keys()) {
    auto order = sort.member(field).string();
    if (!order) order = sort.member(field).member("order").string();
    const bool descending = order && *order == "desc";
    const std::string name(field);
    std::stable_sort(hits.begin(), hits.end(), [&name, descending](const auto& a, const auto& b) {
      const std::string left(a.second->root().member(name).string().value_or(""));
      const std::string right(b.second->root().member(name).string().value_or(""));
      return descending ? left > right : left < right;
    });
  }
  const size_t size = static_cast<size_t>(query.member("size").int64().value_or(10));
  if (hits.size() > size) hits.resize(size);

  std::string out;
  Writer writer(out);
  writer.startObject();
  writer.key("took");
  writer.int64(1);
  writer.key("timed_out");
  writer.boolean(false);
  writer.key("hits");
  writer.startObject();
  writer.key("total");
  writer.startObject();
  writer.key("value");
  writer.uint64(hits.size());
  writer.key("relation");
  writer.string("eq");
  writer.endObject();
  writer.key("hits");
  writer.startArray();
  for (const auto& [id, document] : hits) {
    writer.startObject();
    writer.key("_index");
    writer.string(index);
    writer.key("_id");
    writer.string(id);
    writer.key("_score");
    writer.number(1.0);
    writer.key("_source");
    WriteSource(writer, document->root(), query.member("_source"));
    writer.endObject();
  }
  writer.endArray();
  writer.endObject();
  writer.endObject();
  response.setJson(200, out);
}

}  // namespace search_sim

#include "lib/core/response_builder/response.hpp"

namespace solver::response_builder {

AnswerArenas& AnswerArenas::operator=(const AnswerArenas& other) {
  if (this != &other) arenas_.insert(arenas_.end(), other.arenas_.begin(), other.arenas_.end());
  return *this;
}

AnswerArenas& AnswerArenas::operator=(AnswerArenas&& other) noexcept {
  if (this == &other) return *this;
  if (arenas_.empty()) {
    arenas_ = std::move(other.arenas_);
  } else {
    arenas_.insert(arenas_.end(), std::make_move_iterator(other.arenas_.begin()),
                   std::make_move_iterator(other.arenas_.end()));
  }
  other.arenas_.clear();
  return *this;
}

common::Arena* AnswerArenas::Add() {
  arenas_.push_back(std::make_shared<common::Arena>());
  return arenas_.back().get();
}

Response NewResponse() {
  Response response;
  response.RecommendedUpdateType = "online";
  return response;
}

std::string EncodeResponse(const Response& response) { return common::json::encode(response); }

}  // namespace solver::response_builder

#include "handler/rest/request_ids.hpp"

#include "common/crypto.hpp"

namespace solver::rest {

common::Result<std::string> GenerateSpanID() {
  common::Result<common::Bytes> bytes = common::randomBytes(8);
  if (!bytes.ok())
    return common::Error::wrap("failed to generate span ID", std::move(bytes).error());
  return common::hexLower(bytes->data(), bytes->size());
}

std::string SanitizeRequestID(std::string_view requestID) {
  std::string out;
  out.reserve(std::min(requestID.size(), kMaxRequestIDLength));
  for (char c : requestID) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    if (out.size() == kMaxRequestIDLength) break;
    out.push_back(c);
  }
  return out;
}

}  // namespace solver::rest

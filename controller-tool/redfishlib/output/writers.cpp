#include "redfishlib/output/writers.hpp"

#include <charconv>
#include <limits>

namespace morvarest::output {
namespace {

bool isOnlyEchoedMessage(const rapidjson::Value& data, const std::string& message) {
  if (!data.IsObject() || data.MemberCount() != 1) return false;
  auto found = data.FindMember("message");
  return found != data.MemberEnd() && found->value.IsString() &&
         std::string_view(found->value.GetString(), found->value.GetStringLength()) == message;
}

bool isListOfObjects(const rapidjson::Value& data) {
  if (!data.IsArray()) return false;
  for (const auto& element : data.GetArray()) {
    if (!element.IsObject()) return false;
  }
  return true;
}

bool hasRawMembers(const rapidjson::Value& data) {
  return data.IsObject() && (data.HasMember("headers") || data.HasMember("body"));
}

}  // namespace

const common::Error& ErrEOF() {
  static const common::Error kEOF = common::Error::sentinel("EOF");
  return kEOF;
}

std::string ValueText(const rapidjson::Value& value) {
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsNumber() || value.IsBool() || value.IsNull()) {
    if (value.IsNull()) return "<nil>";
    return json::Encode(value);
  }
  return json::Encode(value);
}

common::Result<std::string> Reader::ReadBuffer(std::string_view prompt) {
  std::lock_guard lock(mutex_);
  if (w_ != nullptr) {
    *w_ << prompt;
    w_->flush();
  }
  std::string line;
  bool any = false;
  char c = 0;
  while (input_.get(c)) {
    any = true;
    if (c == '\n') break;
    line.push_back(c);
    if (line.size() > kMaxLine) {
      // Drain the rest of the over-long line so the next question starts clean.
      while (input_.get(c) && c != '\n') {
      }
      return common::Error("input line longer than 65536 bytes");
    }
  }
  if (!any) return ErrEOF();
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

void DataWriter::emit(std::string_view text) {
  std::lock_guard lock(mutex_);
  w_ << text;
  w_.flush();
}

void DataWriter::writeSuccessText(const CommandResult& result) {
  if (!result.Message.empty()) emit(result.Message + "\n");
  const rapidjson::Value& data = result.Data.get();
  if (data.IsObject()) {
    if (data.MemberCount() == 0 || isOnlyEchoedMessage(data, result.Message)) return;
    emit(json::EncodeIndent(data) + "\n");
  } else if (isListOfObjects(data) && !data.Empty()) {
    emit(json::EncodeIndent(data) + "\n");
  }
}

common::Status DataWriter::Write(const ExecutionResponse& response) {
  retCode_ = ComputeReturnCode(response);
  for (const ServerResult& server : response.ServerResults) {
    for (const CommandResult& result : server.CommandResults) {
      if (result.Status == kStatusSuccess) {
        writeSuccessText(result);
      } else if (result.Status == kStatusFailed) {
        if (!result.Message.empty()) emit(result.Message);
        if (!result.ErrorReason.IsNull()) {
          std::string reason = ValueText(result.ErrorReason.get());
          if (!reason.empty()) emit(reason.back() == '\n' ? reason : reason + "\n");
        }
      }
    }
  }
  return common::okStatus();
}

int DataWriter::ExitCode() const {
  auto clamp = [](std::int64_t code) {
    if (code > std::numeric_limits<int>::max() || code < std::numeric_limits<int>::min()) return 255;
    return static_cast<int>(code);
  };
  if (retCode_.IntVal != 0) return clamp(retCode_.IntVal);
  if (!retCode_.StringVal.empty()) {
    std::int64_t code = 0;
    const std::string& text = retCode_.StringVal;
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    auto [end, error] = std::from_chars(begin, text.data() + text.size(), code);
    if (error == std::errc() && end == text.data() + text.size()) return clamp(code);
  }
  return 0;
}

void DataWriter::Verbose() {
  std::string value = "0";
  if (retCode_.IntVal != 0) {
    value = std::to_string(retCode_.IntVal);
  } else if (!retCode_.StringVal.empty()) {
    value = retCode_.StringVal;
  }
  emit("MorvaRest return code: " + value + "\n");
}

void DataWriter::Progress(std::string_view text) { emit(std::string(text) + "\n"); }

void DataWriter::ProgressSpinner(std::string_view format, std::string_view spinner) {
  std::string line(format);
  if (size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, spinner);
  emit(line);
}

common::Result<std::string> DataWriter::ReadBuffer(std::string_view prompt) {
  if (reader_ == nullptr) return ErrEOF();
  return reader_->ReadBuffer(prompt);
}

void RawDataWriter::writeRawResponse(const rapidjson::Value& data) {
  for (const char* key : {"headers", "body"}) {
    auto found = data.FindMember(key);
    if (found == data.MemberEnd() || found->value.IsNull()) continue;
    inner_.emit(json::Encode(found->value) + "\n");
  }
}

common::Status RawDataWriter::Write(const ExecutionResponse& response) {
  inner_.setRetCode(ComputeReturnCode(response));
  for (const ServerResult& server : response.ServerResults) {
    for (const CommandResult& result : server.CommandResults) {
      const rapidjson::Value& data = result.Data.get();
      if (result.Status == kStatusSuccess) {
        if (!result.Message.empty()) inner_.emit(result.Message + "\n");
        if (!data.IsObject() || data.MemberCount() == 0) continue;
        if (hasRawMembers(data)) {
          writeRawResponse(data);
        } else if (!isOnlyEchoedMessage(data, result.Message)) {
          inner_.emit(json::EncodeIndent(data) + "\n");
        }
      } else if (result.Status == kStatusFailed) {
        if (hasRawMembers(data)) writeRawResponse(data);
        if (!result.ErrorReason.IsNull()) {
          inner_.emit(ValueText(result.ErrorReason.get()) + "\n");
        } else if (!result.Error.IsNull()) {
          inner_.emit(ValueText(result.Error.get()) + "\n");
        }
      }
    }
  }
  return common::okStatus();
}

}  // namespace morvarest::output

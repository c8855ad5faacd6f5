#include "redfishlib/output/writers.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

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

namespace {

// A number in its shortest digits, in exponent form below 1e-4 and
// from 1e6 on ("1e+06").
std::string numberText(double number) {
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof(buffer), number, std::chars_format::scientific);
  if (error != std::errc()) return "NaN";
  std::string scientific(buffer, end);
  size_t e = scientific.find('e');
  if (e == std::string::npos) return scientific;  // inf, nan
  int exponent = 0;
  std::string_view digits(scientific.data() + e + 1, scientific.size() - e - 1);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
  if (exponent < -4 || exponent >= 6) {
    std::string mantissa = scientific.substr(0, e);
    int magnitude = exponent < 0 ? -exponent : exponent;
    std::string expText = std::to_string(magnitude);
    if (expText.size() < 2) expText = "0" + expText;
    return mantissa + "e" + (exponent < 0 ? "-" : "+") + expText;
  }
  auto [fixedEnd, fixedError] =
      std::to_chars(buffer, buffer + sizeof(buffer), number, std::chars_format::fixed);
  if (fixedError != std::errc()) return scientific;
  return std::string(buffer, fixedEnd);
}

}  // namespace

std::string ValueText(const rapidjson::Value& value) {
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsNull()) return "<nil>";
  if (value.IsBool()) return value.IsTrue() ? "true" : "false";
  if (value.IsNumber()) return numberText(value.GetDouble());
  if (value.IsArray()) {
    std::string out = "[";
    bool first = true;
    for (const auto& element : value.GetArray()) {
      if (!first) out += " ";
      first = false;
      out += ValueText(element);
    }
    return out + "]";
  }
  if (value.IsObject()) {
    std::vector<std::pair<std::string_view, const rapidjson::Value*>> members;
    for (const auto& member : value.GetObject()) {
      members.emplace_back(std::string_view(member.name.GetString(), member.name.GetStringLength()),
                           &member.value);
    }
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out = "map[";
    for (size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out += " ";
      out += std::string(members[i].first) + ":" + ValueText(*members[i].second);
    }
    return out + "]";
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
      while (input_.get(c) && c != '\n') {}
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
    if (code > std::numeric_limits<int>::max() || code < std::numeric_limits<int>::min())
      return 255;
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

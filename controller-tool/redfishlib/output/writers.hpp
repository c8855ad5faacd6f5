// Output writers: print a run's results on standard output, keep its return code, and carry
// progress lines and operator prompts for the commands.
#pragma once

#include <istream>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "redfishlib/output/results.hpp"

namespace morvarest::output {

// What the library needs of a writer.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual common::Status Write(const ExecutionResponse& response) = 0;
};

class ProgressWriter {
 public:
  virtual ~ProgressWriter() = default;
  virtual void Progress(std::string_view text) = 0;
  // `format` holds one "%s", replaced by `spinner`; no line feed is added.
  virtual void ProgressSpinner(std::string_view format, std::string_view spinner) = 0;
};

class InteractiveReader {
 public:
  virtual ~InteractiveReader() = default;
  virtual common::Result<std::string> ReadBuffer(std::string_view prompt) = 0;
};

// What the tool's entry needs of a writer.
class BaseWriter : public ResponseWriter, public ProgressWriter, public InteractiveReader {
 public:
  virtual int ExitCode() const = 0;
  virtual void Verbose() = 0;
};

// The end-of-input error of ReadBuffer; its text is "EOF".
const common::Error& ErrEOF();

// Reads operator answers line by line. Questions from several host workers are served one at a
// time, so a prompt and its answer always belong together.
class Reader {
 public:
  static constexpr size_t kMaxLine = 65536;
  Reader(std::ostream* prompt_stream, std::istream& input) : w_(prompt_stream), input_(input) {}
  common::Result<std::string> ReadBuffer(std::string_view prompt);

 private:
  std::ostream* w_;
  std::istream& input_;
  std::mutex mutex_;
};

class DataWriter : public BaseWriter {
 public:
  DataWriter(std::ostream& out, Reader* reader) : w_(out), reader_(reader) {}

  common::Status Write(const ExecutionResponse& response) override;
  int ExitCode() const override;
  void Verbose() override;
  void Progress(std::string_view text) override;
  void ProgressSpinner(std::string_view format, std::string_view spinner) override;
  common::Result<std::string> ReadBuffer(std::string_view prompt) override;

  const ReturnCode& retCode() const { return retCode_; }
  void setRetCode(ReturnCode code) { retCode_ = std::move(code); }
  // Prints a success result's message and data the text way.
  void writeSuccessText(const CommandResult& result);
  // Writes text and flushes, under the writer's lock.
  void emit(std::string_view text);

 private:
  std::ostream& w_;
  Reader* reader_;
  ReturnCode retCode_;
  std::mutex mutex_;
};

class RawDataWriter : public BaseWriter {
 public:
  explicit RawDataWriter(DataWriter& inner) : inner_(inner) {}

  common::Status Write(const ExecutionResponse& response) override;
  int ExitCode() const override { return inner_.ExitCode(); }
  void Verbose() override { inner_.Verbose(); }
  void Progress(std::string_view text) override { inner_.Progress(text); }
  void ProgressSpinner(std::string_view format, std::string_view spinner) override {
    inner_.ProgressSpinner(format, spinner);
  }
  common::Result<std::string> ReadBuffer(std::string_view prompt) override {
    return inner_.ReadBuffer(prompt);
  }

 private:
  void writeRawResponse(const rapidjson::Value& data);
  DataWriter& inner_;
};

// The text form of a value inside messages: a text unchanged, numbers in shortest form (exponent
// form below 1e-4 and from 1e6 on: "1e+06"), lists "[a b]", records "map[k:v ...]" with sorted
// keys, null "<nil>".
std::string ValueText(const rapidjson::Value& value);

}  // namespace morvarest::output

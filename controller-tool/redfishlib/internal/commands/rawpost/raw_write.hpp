// The request half shared by rawpost, rawput and rawpatch: headers, host choice, the JSON body and
// the split between transport failures and answers with a status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::raw {

enum class WriteMethod { kPost, kPut, kPatch };

struct WriteRule {
  WriteMethod Method = WriteMethod::kPost;
  std::string_view Name;  // "POST"
  bool StepLogs = false;  // debug lines for each step
  std::function<model::CommandOutcome(const model::Args&, const restclient::ResponseData&)>
      HandleAnswer;
};

model::CommandOutcome ExecuteWrite(const model::CommandContext& context, const WriteRule& rule);

// The input check of rawpost and rawpatch: a Redfish path with a body from the input file.
common::Status ValidateInput(const model::CommandContext& context);

// The success outcome of a 2xx answer: silent, the headers/body record, the verbose status line.
model::CommandOutcome WriteSuccess(const model::Args& args,
                                   const restclient::ResponseData& response, bool verbose);

}  // namespace morvarest::commands::raw

namespace morvarest::commands::raw {
// The failure of rawpost and rawpatch for a status outside 200..299 (401: code 32, else 63 with
// the body's value text), or none for a 2xx status.
std::optional<model::CommandOutcome> PostPatchFailure(const restclient::ResponseData& response);

// rawpost (kPost) and rawpatch (kPatch) differ only in their verb: rawpost also reads -v as
// verbose, rawpatch logs each step.
class PostPatchCommand : public CommandInterface {
 public:
  explicit PostPatchCommand(WriteMethod method) : method_(method) {}
  model::CommandOutcome Execute(model::CommandContext context) override;
  std::string Help() const override;
  std::string Name() const override;
  common::Status Validate(model::CommandContext context) override;

 private:
  WriteMethod method_;
};
}  // namespace morvarest::commands::raw

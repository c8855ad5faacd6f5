#include "redfishlib/internal/model/tool_context.hpp"

namespace morvarest::model {

const common::Context& ToolContext() {
  static const common::Context kTool;
  return kTool;
}

}  // namespace morvarest::model

// The door through which Ostrel Server drives a management controller: one adapter per controller
// connection, every operation answering with an OperationResult and never an error.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "app/server/morvaadapter/models/models.hpp"

namespace fm::morvaadapter {

using models::Context;
using models::OperationResult;

class MORVAAdapter {
 public:
  virtual ~MORVAAdapter() = default;
  virtual OperationResult ConnectNode(const Context& ctx) = 0;
  virtual OperationResult DisconnectNode(const Context& ctx) = 0;
  virtual OperationResult ExecuteDeleteAllComponents(const Context& ctx) = 0;
  virtual OperationResult ExecuteDetectMORVA(const Context& ctx) = 0;
  virtual OperationResult ExecuteInstallSetAdd(const Context& ctx, const std::string& file) = 0;
  virtual OperationResult ExecuteInstallSetClearTaskQueue(const Context& ctx) = 0;
  virtual OperationResult ExecuteInstallSetDelete(const Context& ctx, const std::string& name) = 0;
  virtual OperationResult ExecuteInstallSetInvoke(const Context& ctx, const std::string& name) = 0;
  virtual OperationResult
  ExecuteRawDeleteCommand(const Context& ctx, const std::string& path,
                          const std::map<std::string, std::string>& headers) = 0;
  virtual OperationResult ExecuteRawGetCommand(const Context& ctx, const std::string& path,
                                               bool expand) = 0;
  // `body` is a JSON text.
  virtual OperationResult ExecuteRawPatchCommand(const Context& ctx, std::string_view body,
                                                 const std::string& path) = 0;
  virtual OperationResult ExecuteRawPostCommand(const Context& ctx, std::string_view body,
                                                const std::string& path) = 0;
  virtual OperationResult ExecuteTaskQueue(const Context& ctx) = 0;
  virtual OperationResult ExecuteUploadComp(const Context& ctx, const std::string& file) = 0;
  virtual OperationResult ExecuteUploadCompWithCompsig(const Context& ctx, const std::string& file,
                                                       const std::string& signature) = 0;
};

}  // namespace fm::morvaadapter

// Rules over the solver's install-set answer that the update job and the analysis share.
#pragma once

#include <string>

#include "app/server/clients/zoltra_records.hpp"
#include "common/error.hpp"

namespace fm::clients {

// Fails with every validation message that has a text ("ZOLTRA validation failed: a; b"), logging
// each; messages without a description or resolution are passed over.
common::Status checkZOLTRAResponseForErrors(const CalculateResponse& reply);

// The name a person knows a component by: for software its description, component name or file
// name; for other components the device name first.
std::string ComponentDisplayName(const SequenceDetail& detail);

}  // namespace fm::clients

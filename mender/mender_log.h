#pragma once
// The repair tool's records in the main program's event log: the same record with "by": "repair",
// appended without a lock and never rotated (the main program alone rotates).
#include <string_view>

#include "core/json_util.h"

namespace mender {

void log_step(std::string_view step, const core::Json& fields = core::Json::object());

}  // namespace mender

#include "mender/support.h"

namespace mender {

std::optional<std::string> check_support_access() { return std::nullopt; }

void send_logs_to_support(const std::string&) {}

}  // namespace mender

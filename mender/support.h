#pragma once
// The repair tool's use of the Tovrik service: whether a support grant is live, and the log upload.
#include <optional>
#include <string>

namespace mender {

// The session token when the signed-in user has a live support grant, else nullopt.
std::optional<std::string> check_support_access();
// Uploads the event log and shows the result in a dialog of its own.
void send_logs_to_support(const std::string& token);

}  // namespace mender

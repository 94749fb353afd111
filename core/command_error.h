#pragma once
#include <stdexcept>
#include <string>

namespace core {

// A failure the user sees: one English message text, shown by the pages unchanged. Short reason
// codes never go into it; they go into log records only.
class CommandError : public std::runtime_error {
public:
    explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace core

#pragma once
// The listener's turn of one XInput2 raw event into an InputKind, apart from the X connection.
#include <array>
#include <cstdint>

#include "platform/input_listener.h"

namespace platform {

// Per key code: whether the key is the layout's A or D.
struct MovementKeys {
    enum Key : std::uint8_t { Neither, KeyA, KeyD };
    std::array<Key, 256> by_code{};
};

enum class RawType { Press, Release, Button };

inline InputKind raw_input_kind(RawType type, int detail, const MovementKeys& keys) {
    if (type == RawType::Button) return detail == 1 ? InputKind::LeftPress : InputKind::Other;
    const auto key =
        detail >= 0 && detail < 256 ? keys.by_code[static_cast<std::size_t>(detail)] : MovementKeys::Neither;
    const bool down = type == RawType::Press;
    switch (key) {
        case MovementKeys::KeyA: return down ? InputKind::APress : InputKind::ARelease;
        case MovementKeys::KeyD: return down ? InputKind::DPress : InputKind::DRelease;
        default: return InputKind::Other;
    }
}

}  // namespace platform

#pragma once
// A value that is set at most once per process and then read without a lock.
#include <atomic>
#include <mutex>
#include <optional>

namespace core {

template <class T>
class OnceCell {
public:
    // Sets the value unless it is set already; a second attempt keeps the first value.
    bool set(T value) {
        bool stored = false;
        std::call_once(once_, [&] {
            value_.emplace(std::move(value));
            ready_.store(true, std::memory_order_release);
            stored = true;
        });
        return stored;
    }
    // Null until the value is set.
    const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }
    bool is_set() const { return ready_.load(std::memory_order_acquire); }

private:
    std::once_flag once_;
    std::atomic<bool> ready_{false};
    std::optional<T> value_;
};

}  // namespace core

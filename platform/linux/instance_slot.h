#pragma once
// Internal to the Linux shell.
// The single-instance slot. The first process of the program holds a Unix socket of the user's own
// (in the user's runtime folder, else an abstract name); a second start hands its arguments and
// working folder to it over that socket and ends.
#include <functional>
#include <string>
#include <vector>

namespace platform::instance_slot {

using HandOverFn = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

// True when another instance took the hand-over of `args`; false when this process holds the slot
// now (or no slot could be had, in which case it runs without one).
bool hand_over_or_claim(const std::string& identifier, const std::vector<std::string>& args);

// From now on the main loop takes the hand-overs of later starts, each given to `deliver` there.
void watch(HandOverFn deliver);

// Closes the slot and removes this run's socket file. Callable from any thread.
void release();

}  // namespace platform::instance_slot

#pragma once
// Starting the game: ask the running Riot Client through its local interface, else start its
// executable with the arguments that make it launch the game.
#include <filesystem>
#include <optional>
#include <string>

#include "core/json_util.h"

namespace analysis {

inline constexpr const char* kLaunchPath = "/product-launcher/v1/products/valorant/patchlines/live";

struct LaunchSettings {
    // Where the executable is when the install record names none.
    std::filesystem::path fallback_exe = "/opt/Riot Games/Riot Client/RiotClientServices.exe";
    // Named in the not-found text.
    std::string valorant_site = default_valorant_site();
    static std::string default_valorant_site();
};

// "Riot Games/RiotClientInstalls.json" under the machine's shared data folder.
std::filesystem::path install_record_path();

// The executable from the install record text: "rc_default", else "rc_live" (the first that is a
// text, the empty text too); nullopt when the text is not a JSON object naming either.
std::optional<std::filesystem::path> exe_from_install_record(const std::string& text);

// Success (nullopt) or the failure text: "Couldn't find the Riot Client. ..." or "Couldn't start
// the Riot Client: " + the system's description. Blocking.
std::optional<std::string> launch_riot_client(const LaunchSettings& settings = {});

// The "client:launch" record's fields for an outcome.
core::Json launch_record(const std::optional<std::string>& failure);

}  // namespace analysis

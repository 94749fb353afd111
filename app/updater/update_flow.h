#pragma once
// The update flow: check the manifest, download a newer version into a private folder, verify
// its signature, start its installer and end the program; every step goes to the pages as
// "updater:status" and to the log. Also its command bodies and its start-up step.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/dispatcher.h"

namespace app {

Json cmd_updater_get_status(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_updater_check(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_updater_install(CommandContext& ctx, const std::vector<Json>& args);

// What the updater works with.
struct UpdateConfig {
    std::string manifest_url;
    std::string pubkey;  // base64 of the public key file
    std::string current_version;
    std::filesystem::path work_dir;  // the private folders are made below it
    // A manifest or download that delivers fewer than `stall_min_bytes` within this long fails,
    // so a host that trickles a byte at a time cannot hold the one flow for days.
    std::chrono::milliseconds stall_timeout{60'000};
    std::size_t stall_min_bytes = 16 * 1024;
    std::uintmax_t max_bytes = 0;  // the largest download
    std::vector<std::string> own_args;
};

// What the flow does to the world outside the updater.
struct UpdateHooks {
    std::function<void(const Json& status)> emit;
    std::function<bool(const std::filesystem::path& exe, const std::vector<std::string>& args)> start_installer;
    // After a started installer: releases the single-instance slot and ends the process with 0.
    std::function<void()> end_process;
};

// One flow at a time: a call while another flow runs waits for that one to end and returns.
void run_update_flow_with(const UpdateConfig& config, const UpdateHooks& hooks);
// How many callers are waiting for the running flow.
int update_flow_joiners();

// The flow with the program's configuration, reporting to every window of `app`.
void run_update_flow(const platform::AppHandle& app);
// Sends one "updater:status" to every window.
void emit_updater_status(const platform::AppHandle& app, const Json& status);
// The background check of the setup step: 6 s on the process clock, then the flow.
void startup_update_check(const platform::AppHandle& app);
// Start-up: removes the update folders of earlier runs (remove_finished_updates, older than the
// configure_updater call), then runs startup_update_check on the runtime with the kept
// application handle.
void start_update_check();

// run_app: the manifest address, public key and work folder from the configuration.
void configure_updater(const std::string& manifest_url, const std::string& pubkey,
                       const std::filesystem::path& work_dir);
// A test program's public key, used in place of the configured one; set before run_app.
void set_update_test_pubkey(std::string pubkey);
UpdateConfig updater_config();

}  // namespace app

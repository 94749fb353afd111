#pragma once
// Start-up and shutdown of the main program.
#include <filesystem>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "core/json_util.h"
#include "core/settings_store.h"
#include "platform/shell.h"

namespace app {

using core::Json;
using core::Store;

// The program's start routine. Returns (0) only in a second process that handed over to the
// running one; otherwise the process ends when the event loop does, with the loop's exit code.
int run_app();

// Steps of run_app once the application data folder is known: fixes process_start, creates logs/
// and matches/ and fixes log_path and match_dir; the setup step finds run-state.json there.
void prepare_app_dir(const std::filesystem::path& app_dir);
// The application data folder fixed by prepare_app_dir; empty before.
std::filesystem::path app_data_dir();
// The settings store the setup step reads (run_app sets it once the settings are loaded).
void set_shared_store(Store* store);

// The shell's hooks.
void on_setup(const platform::AppHandle& app);
void on_window_event(const platform::AppHandle& app, const std::string& label, platform::WindowEvent event);
void on_run_event(const platform::AppHandle& app, platform::RunEvent event);
void on_second_instance(const platform::AppHandle& app);

// The page's report that it has loaded: phase "ready" and "app:ready" once per run.
Json app_ready();

// Writes "app:panic" and ends the process with code 101 after printing the message.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());
// "file.cpp:12" from a source path and line: the name after the last "/" or "\".
std::string panic_place(std::string_view file, unsigned line);
// Installs the hook that logs an uncaught exception as "app:panic" before the process ends.
void install_panic_hook();

// The "app:previous" fields for the text of the previous run's run-state.json: only a "ready" or
// "starting" phase counts; "version" is copied (null when absent).
std::optional<Json> previous_run_fields(std::string_view run_state_text);

// The application handle kept by the setup step (for the strafe events).
const platform::AppHandle* app_handle();

}  // namespace app

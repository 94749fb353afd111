#pragma once
// Facts about the system the program runs on.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A short OS version text for logs, for example "Debian GNU/Linux 12 (bookworm)"; "linux" when
// nothing better is known.
std::string os_version_text();
// The label of an os-release file's text: its PRETTY_NAME, else its NAME, unquoted and without the
// line's trailing CR or blanks; an empty value counts as absent; empty when it has neither.
std::string os_release_label(std::string_view text);

// This machine's device identifier for the Tovrik service, a lower-case GUID text; empty when
// the machine has none. The raw machine id never leaves the machine: the identifier is derived
// from it for this application alone, so it cannot be matched with other programs' ids.
std::string device_guid();

// The identifier derived from a machine-id file (32 hex digits and an optional line feed);
// empty when the file is missing or malformed.
std::string device_guid_from_file(const std::filesystem::path& machine_id_file);

// The application's own 16 bytes the identifier is derived with, as 32 hex digits.
inline constexpr std::string_view kDeviceAppId = "89ff4469b84daadf4c536f2fcbf5e7a1";
// Whether the system is shutting down: logind's PreparingForShutdown on the system bus; false when
// the bus or logind does not answer within a second.
bool system_shutting_down();

// Version text ("2.44.1") of the web-view runtime library when it can be loaded, else nullopt.
// Loaded at run time so that a program can report a missing runtime instead of failing to start.
std::optional<std::string> webview_runtime_version(const char* library = "libwebkit2gtk-4.1.so.0");

}  // namespace platform

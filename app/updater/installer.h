#pragma once
// The downloaded update on disk: a private folder for it, what kind of file it is (by its content,
// never its name), and the setup program to start.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

enum class InstallerKind {
    SetupProgram,       // an ELF executable or a "#!" script
    ZipArchive,         // may hold a setup program
    WindowsExecutable,  // "MZ": refused
    WindowsInstaller,   // compound file: refused
    Unknown,
};

// How many first bytes of a file the updater reads to tell its kind (an ELF file's type ends at 18).
inline constexpr std::size_t kInstallerHeadBytes = 18;

// From the first kInstallerHeadBytes bytes of a file; further bytes are not looked at.
InstallerKind installer_kind(std::string_view head);

// The arguments the setup program gets: passive mode, an update, then our own arguments.
std::vector<std::string> setup_program_args(const std::vector<std::string>& own_args);

// A new folder of mode 0700 made by mkdtemp below `parent` (created when missing); nullopt on
// failure.
std::optional<std::filesystem::path> make_private_folder(const std::filesystem::path& parent);

// Removes the folders "update-*" below `parent` last changed before `before`, this program's
// start: their installers were started before it (one may have started it). A folder changed
// since may belong to an installer still running, so it stays. An installer still running from
// an older folder (it starts the program before it ends) is waited for, up to `wait` for all of
// them; a folder whose installer still runs then stays. How many were removed.
std::size_t remove_finished_updates(const std::filesystem::path& parent, std::filesystem::file_time_type before,
                                    std::chrono::milliseconds wait = std::chrono::seconds(60));

// Creates `path` for writing: it must not exist yet and is never followed as a link; mode 0600.
// Returns the descriptor, or -1.
int create_private_file(const std::filesystem::path& path);

struct SetupProgram {
    std::optional<std::filesystem::path> path;
    std::string error;
};
// The setup program for a verified download inside `folder`: the download itself, or the first
// setup program in a zip archive, written as `folder`/"setup" (entry names never become paths).
// Entries above `max_bytes` are refused. The program is not made executable here.
SetupProgram find_setup_program(const std::filesystem::path& download, const std::filesystem::path& folder,
                                std::uintmax_t max_bytes);

}  // namespace app

// tovrik-sightdeck-setup: the program's installer. The setup program itself with a zip archive of
// the program folder appended, then the archive's size and a mark, so one file, signed as a whole,
// carries everything. See installer/setup.h for its command line.
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/app_paths.h"
#include "core/credentials.h"
#include "core/json_util.h"
#include "installer/setup.h"
#include "platform/dialog.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMark = "TSDSETUP";
constexpr const char* kTitle = "Tovrik Sightdeck Setup";
constexpr const char* kDesktopName = "net.tovrik.sightdeck.desktop";
// Far above what a payload holds (a main program of about 5 MiB, a repair tool of about 1 MiB, icons
// and a desktop entry of a few KiB), so only an archive that is not one of ours meets them; it is
// refused before anything is written.
constexpr std::uint64_t kMaxEntryBytes = 128ull << 20;
constexpr std::uint64_t kMaxPayloadBytes = 256ull << 20;
constexpr std::uint64_t kMaxDesktopBytes = 64ull << 10;

enum Exit { kDone = 0, kFailed = 1, kCancelled = 2, kNotInstalled = 3, kUsage = 64 };

using ZipPtr = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using ZipFilePtr = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// The archive appended to our own file: [archive][its size, 20 decimal digits][mark].
ZipPtr open_payload(const fs::path& self, std::string& error) {
    ZipPtr none(nullptr, zip_discard);
    std::ifstream f(self, std::ios::binary | std::ios::ate);
    const auto total = static_cast<std::uint64_t>(f.tellg());
    const std::uint64_t tail = 20 + kMark.size();
    std::string trailer(tail, '\0');
    if (!f || total < tail || !f.seekg(static_cast<std::streamoff>(total - tail)) ||
        !f.read(trailer.data(), static_cast<std::streamsize>(tail)) || trailer.substr(20) != kMark) {
        error = "this installer holds no program (it is damaged or incomplete)";
        return none;
    }
    std::uint64_t size = 0;
    for (std::size_t i = 0; i < 20; ++i) {
        const char c = trailer[i];
        if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) size = UINT64_MAX;
        else size = size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (size > total - tail) {
        error = "this installer is damaged";
        return none;
    }
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* source =
        zip_source_file_create(self.c_str(), total - tail - size, static_cast<zip_int64_t>(size), &zerr);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &zerr) : nullptr;
    if (!archive) {
        if (source) zip_source_free(source);
        error = std::string("this installer's archive cannot be read: ") + zip_error_strerror(&zerr);
        zip_error_fini(&zerr);
        return none;
    }
    zip_error_fini(&zerr);
    return ZipPtr(archive, zip_discard);
}

std::string damaged(const std::string& name, const std::string& why) {
    return "this installer is damaged: " + name + " cannot be read (" + why + ")";
}

std::string size_text(std::uint64_t bytes) {
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes >> 10) + " KiB";
}

// Hands an entry's content to `sink` until it is all read or the sink fails; empty unless the
// entry cannot be read whole and as the archive declares it.
std::string copy_entry(zip_t* archive, zip_uint64_t index, const std::string& name, std::uint64_t size,
                       const setup::Sink& sink) {
    ZipFilePtr file(zip_fopen_index(archive, index, 0), zip_fclose);
    if (!file) return damaged(name, zip_strerror(archive));
    char buf[1 << 16];
    std::uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
        if (n < 0) return damaged(name, zip_file_strerror(file.get()));
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > size) return damaged(name, "it is longer than the archive says");
        if (!sink(std::string_view(buf, static_cast<std::size_t>(n)))) return "";
    }
    if (total != size) return damaged(name, "it is shorter than the archive says");
    return "";
}

struct Payload {
    std::vector<setup::PayloadEntry> entries;
    std::string desktop_text;
    std::string error;  // why it cannot be installed
};

// The entries as the archive declares them, each checked against its limit and all of them
// against the total before any is written; the desktop entry is read at once.
Payload read_payload(zip_t* archive) {
    Payload out;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) out.error = "this installer is damaged: its archive cannot be read";
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count && out.error.empty(); ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
            (st.valid & ZIP_STAT_SIZE) == 0) {
            out.error = "this installer is damaged: its file number " + std::to_string(i + 1) + " cannot be read";
            break;
        }
        const std::string name = st.name;
        const std::uint64_t size = st.size;
        const std::uint64_t limit = name == kDesktopName ? kMaxDesktopBytes : kMaxEntryBytes;
        if (size > limit) {
            out.error = "this installer is damaged: " + name + " is too large (" + size_text(size) + ", at most " +
                        size_text(limit) + ")";
            break;
        }
        total += size;
        if (total > kMaxPayloadBytes) {
            out.error = "this installer is damaged: its files are too large together (more than " +
                        size_text(kMaxPayloadBytes) + ")";
            break;
        }
        if (name == kDesktopName) {
            out.error = copy_entry(archive, index, name, size, [&](std::string_view piece) {
                out.desktop_text.append(piece);
                return true;
            });
            continue;
        }
        setup::PayloadEntry entry;
        entry.folder = !name.empty() && name.back() == '/';
        entry.name = name;
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX)
            entry.mode = (attributes >> 16) & 0100 ? 0755 : 0644;
        entry.read = [archive, index, name, size](const setup::Sink& sink) {
            return copy_entry(archive, index, name, size, sink);
        };
        out.entries.push_back(std::move(entry));
    }
    if (out.error.empty() && out.desktop_text.empty()) out.error = "this installer holds no desktop entry";
    return out;
}

void report_failure(setup::Mode mode, const std::string& instruction, const std::string& error,
                    platform::DialogIcon icon = platform::DialogIcon::Error) {
    std::fprintf(stderr, "tovrik-sightdeck-setup: %s: %s\n", instruction.c_str(), error.c_str());
    if (mode != setup::Mode::Quiet && platform::dialogs_available())
        platform::show_task_dialog(kTitle, instruction, error, {}, icon);
}

// The one question of the basic mode: on the display, else on the terminal. False: do nothing.
bool ask(const std::string& instruction, const std::string& content, const std::string& button) {
    if (platform::dialogs_available())
        return platform::show_task_dialog(kTitle, instruction, content, {{1, button}},
                                          platform::DialogIcon::Information) == 1;
    if (!::isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "tovrik-sightdeck-setup: no display or terminal to ask on; start it with /P or /S\n");
        return false;
    }
    std::fprintf(stderr, "%s\n%s\n%s? [y/N] ", instruction.c_str(), content.c_str(), button.c_str());
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

// After an update the program that started us ends; the new one is started once it has, so it
// does not hand its start over to the old one.
void wait_for_updating_program() {
    const auto roaming = platform::roaming_data_dir();
    if (!roaming) return;
    std::string text;
    std::error_code ec;
    if (!platform::read_whole(*roaming / core::kIdentifier / "run-state.json", text, ec)) return;
    const auto state = core::parse_json(text);
    if (!state || !state->is_object() || state->value("phase", "") != "updating" || !state->contains("pid") ||
        !(*state)["pid"].is_number_integer())
        return;
    const auto pid = (*state)["pid"].get<std::int64_t>();
    if (pid <= 0 || pid > INT32_MAX || pid == ::getpid()) return;
    if (auto watch = platform::ProcessWatch::open(static_cast<int>(pid))) watch->wait_ended(30000);
}

int remove_installation(const setup::CommandLine& cl, const setup::Layout& layout) {
    const std::string folder = layout.program_dir.string();
    // Nothing to ask about when nothing is installed, unless the player's data are to go.
    if (cl.mode == setup::Mode::Ask && (cl.purge || setup::installed(layout)) &&
        !ask("Remove Tovrik Sightdeck?",
             "It is removed from " + folder +
                 (cl.purge ? ". Your settings, sign-in and saved matches are removed too."
                           : ". Your settings, sign-in and saved matches stay."),
             "Remove"))
        return kCancelled;
    const setup::Removal removal = setup::remove(layout);
    if (cl.purge) {
        std::error_code ec;
        for (const auto& base : {platform::roaming_data_dir(), platform::local_data_dir()})
            if (base) fs::remove_all(*base / core::kIdentifier, ec);
        for (const char* user : {"token", "riotKey"}) core::secret_set(user, std::nullopt);
    }
    if (!removal.error.empty()) {
        report_failure(cl.mode, "Tovrik Sightdeck could not be removed completely", removal.error);
        return kFailed;
    }
    if (!removal.found) {
        if (cl.mode != setup::Mode::Quiet)
            std::printf("Tovrik Sightdeck is not installed in %s%s\n", folder.c_str(),
                        cl.purge ? "; your settings, sign-in and saved matches were removed" : "");
        return kNotInstalled;
    }
    if (cl.mode != setup::Mode::Quiet) std::printf("Tovrik Sightdeck was removed from %s\n", folder.c_str());
    return kDone;
}

}  // namespace

int main(int argc, char** argv) {
    const setup::CommandLine cl = setup::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (!cl.error.empty()) {
        std::fprintf(
            stderr,
            "tovrik-sightdeck-setup: %s\nusage: tovrik-sightdeck-setup [/S | /P] [/UPDATE] [/R] [/ARGS <program arguments>]\n"
            "       tovrik-sightdeck-setup [/S | /P] /REMOVE [/PURGE]\n",
            cl.error.c_str());
        return kUsage;
    }
    const char* home = std::getenv("HOME");
    const auto data_home = platform::local_data_dir();
    if (!home || *home != '/' || !data_home) {
        std::fprintf(stderr, "tovrik-sightdeck-setup: the home folder is not known\n");
        return kFailed;
    }
    const setup::Layout layout = setup::user_layout(home, *data_home);
    // A setup program stopped in the middle of its swap left no program folder: whatever this run
    // is for, it starts from the installation there was.
    if (const std::string error = setup::recover(layout); !error.empty())
        std::fprintf(stderr, "tovrik-sightdeck-setup: %s\n", error.c_str());
    if (cl.remove) return remove_installation(cl, layout);

    const std::string version = core::kVersion;
    const std::string instruction = "Tovrik Sightdeck " + version + " could not be installed";
    if (cl.update && !setup::installed(layout)) {
        report_failure(cl.mode, instruction, "there is no installation to update in " + layout.program_dir.string());
        return kFailed;
    }
    const auto self = platform::own_executable();
    std::string error;
    ZipPtr archive = self ? open_payload(*self, error) : ZipPtr(nullptr, zip_discard);
    if (!archive) {
        report_failure(cl.mode, instruction, self ? error : "the installer cannot find its own file");
        return kFailed;
    }
    const Payload payload = read_payload(archive.get());
    if (!payload.error.empty()) {
        report_failure(cl.mode, instruction, payload.error);
        return kFailed;
    }
    if (cl.mode == setup::Mode::Ask) {
        const bool over = setup::installed(layout);
        if (!ask("Install Tovrik Sightdeck " + version + "?",
                 (over ? "It replaces the installed version in " : "It is installed in ") +
                     layout.program_dir.string() + ". Your settings, sign-in and saved matches are kept.",
                 "Install"))
            return kCancelled;
    }
    // Passive: the progress in a window, or on standard output without a display.
    std::optional<platform::ProgressWindow> window;
    setup::Progress progress;
    const std::string doing = "Installing Tovrik Sightdeck " + version;
    if (cl.mode == setup::Mode::Passive && platform::dialogs_available()) {
        window.emplace(kTitle, doing + "…");
        progress = [&](int percent, const std::string&) { window->set(percent / 100.0, doing + "…"); };
    } else if (cl.mode == setup::Mode::Passive) {
        progress = [&](int percent, const std::string&) {
            std::printf("%s: %d%%\n", doing.c_str(), percent);
            std::fflush(stdout);
        };
    }
    const setup::Outcome outcome = setup::install(layout, payload.entries, payload.desktop_text, progress);
    window.reset();
    if (!outcome.installed) report_failure(cl.mode, instruction, outcome.error);
    // Installed; a launcher, icon or entry that could not be written is shown, but not a failure.
    else if (!outcome.error.empty())
        report_failure(cl.mode, "Tovrik Sightdeck " + version + " was installed, but not completely", outcome.error,
                       platform::DialogIcon::Warning);
    // The program ended for the update: it starts again, the new version or, after a failure,
    // the one still installed.
    if (cl.run && setup::installed(layout)) {
        wait_for_updating_program();
        std::string spawn_error;
        if (!platform::spawn_detached(layout.program_dir / "tovrik-sightdeck", cl.program_args, spawn_error)) {
            report_failure(cl.mode, "Tovrik Sightdeck could not be started", spawn_error);
            return kFailed;
        }
    }
    return outcome.installed ? kDone : kFailed;
}

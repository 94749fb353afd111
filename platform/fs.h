#pragma once
// File operations whose exact system behaviour matters to the programs.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Files the programs create are the user's own: readable and writable by the owner only (0600);
// folders they create are 0700.

// Opens for appending (creating it), writes all of `data` in one write call, closes.
// Two processes appending at once never interleave inside one call's data. False on failure.
bool append_whole(const std::filesystem::path& path, std::string_view data);

// Writes `data` to `path` + ".tmp"-style temporary `tmp` (created or replaced), flushes it to the
// disk, renames it over `path` and flushes the folder, so neither a kill nor a power cut leaves an
// empty or partial target. False when writing, flushing or renaming fails; the target then keeps
// its previous content.
bool replace_via_temp(const std::filesystem::path& path, const std::filesystem::path& tmp,
                      std::string_view data);

// Replaces many files as replace_via_temp replaces one, with the waits for the disk shared: add()
// writes each temporary file and starts its write-out; commit() then flushes them all, renames
// them all, and flushes each of their folders once. A kill or power cut at any point leaves every
// target with its previous or its new content, never an empty or partial one. Each file added
// holds a descriptor until commit() or the end of the batch; temporary files not renamed stay.
class ReplaceBatch {
public:
    ReplaceBatch() = default;
    ReplaceBatch(const ReplaceBatch&) = delete;
    ReplaceBatch& operator=(const ReplaceBatch&) = delete;
    ~ReplaceBatch();

    // Writes `data` to `tmp` (created or replaced; one per add() of the batch) to go over `path`
    // at commit(). False when creating or writing it fails: that file is then not part of the
    // batch.
    bool add(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view data);
    // For each add() in order, whether its target now has the new content (false for an add()
    // that failed, or a file whose flush or rename failed). The batch is empty afterwards.
    std::vector<bool> commit();

private:
    struct Entry {
        std::filesystem::path path, tmp;
        int fd = -1;  // -1: add() failed
    };
    std::vector<Entry> entries_;
};

// Creates `dir` and any missing parents; the folders it creates are 0700 (existing ones keep
// their modes). False when `dir` is not a folder afterwards.
bool create_private_dirs(const std::filesystem::path& dir, std::error_code& ec);

// Reads a whole file. The error code tells "not found" apart from other failures. `out` keeps
// at least `spare` bytes of capacity past the content, and a string reused for many files keeps
// its buffer when it is already large enough.
bool read_whole(const std::filesystem::path& path, std::string& out, std::error_code& ec,
                std::size_t spare = 0);

}  // namespace platform

#pragma once
// File operations whose exact system behaviour matters to the programs.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Files the programs create are the user's own: readable and writable by the owner only (0600);
// folders they create are 0700.

// From here on what this process creates with the system's default modes is private too
// (0600 files, 0700 folders): the files of libraries and of the helper processes they start (the
// web view's data and cache). The programs this process starts get the mask it had before
// (start_file_mask), as the user set it. Call first thing in main.
void make_created_files_private();
// The file-creation mask this process had before make_created_files_private; -1 when it never
// made its files private (the programs it starts then simply inherit the mask).
int start_file_mask();

// Appends `data`, one line with its line feed, to `path` (created when missing) in one write
// call, so that it is a whole line of the file or not in it at all: two processes appending at
// once never interleave inside one call's data, and what a short write (a full disk) left is cut
// off again. An unfinished line found at the end (a writer killed in the middle, a power cut) is
// cut off before, so nothing is ever glued to it. Takes no lock: the cuts only ever remove a line
// that is not whole, which at worst takes another writer's record with it. False when `data` was
// not written.
bool append_whole(const std::filesystem::path& path, std::string_view data);

// Writes `data` to `path` + ".tmp"-style temporary `tmp` (created or replaced), flushes it to the
// disk, renames it over `path` and flushes the folder, so neither a kill nor a power cut leaves an
// empty or partial target. False when writing, flushing or renaming fails; the target then keeps
// its previous content.
bool replace_via_temp(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view data);

// Writes `data` to `tmp` (created or replaced) and renames it over `path`, without waiting for
// the disk: a kill at any point leaves the previous or the new content, but after a power cut the
// target may be missing, empty or short. Only for files the program can make again and checks
// whenever it reads them (the match cache). False when writing or renaming fails; a temporary
// file not renamed stays.
bool replace_unflushed(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view data);

// Creates `dir` and any missing parents; the folders it creates are 0700 (existing ones keep
// their modes). False when `dir` is not a folder afterwards.
bool create_private_dirs(const std::filesystem::path& dir, std::error_code& ec);

// Reads a whole file. The error code tells "not found" apart from other failures. `out` keeps
// at least `spare` bytes of capacity past the content, and a string reused for many files keeps
// its buffer when it is already large enough.
bool read_whole(const std::filesystem::path& path, std::string& out, std::error_code& ec, std::size_t spare = 0);

}  // namespace platform

// The staging directory's own records, so that a run killed while it puts a
// box in place is finished, or undone, by the next one.
//
// A staging directory lies inside the box directory (".sarvelo-staging-" and
// six characters, mode 0700) and holds a marker naming the box directory's
// device and inode: only a directory owned by the caller and carrying that
// marker is taken for one this tool made; anything else of the name is left
// alone. Once every staged file is synced, a journal listing them (complete,
// or absent: it is written under another name and renamed) decides the
// commit: with it the next run rolls forward (the old metadata removed, the
// remaining staged files renamed into place, the metadata last), without it
// back (the staged files removed). The box directory itself, its owner, mode
// and every entry but the box files stay as they are.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace sarvelo::boxfile {

inline constexpr const char* kStagingPrefix = ".sarvelo-staging-";

// The entry names of an open directory (not "." and ".."); empty if it cannot
// be listed.
std::vector<std::string> directory_entries(int directory);

// The marker text for the open box directory `directory`.
std::string staging_marker(int directory);
// Writes the marker into the open staging directory; false on failure.
bool write_staging_marker(int staging, int directory);

// Writes the journal of `names` (the last the name that marks a complete
// set) and syncs it; returns 0 or the error.
int write_journal(int staging, const std::vector<std::string>& names);

// Puts the journal's files in place (see above); `step` is called before
// each step with its name ("removed NAME", "renamed NAME"). Returns 0 or the
// error of the rename that failed.
int install_journaled(int directory, int staging, const std::vector<std::string>& names,
                      const std::function<void(const std::string&)>& step);

// Under the directory's claim: finishes or undoes every staging directory of
// ours left by a run that was killed, and removes it.
void recover_staging(int directory);

// `sarvelo info`'s recovery: the same, when the directory can be claimed at
// once (a writer at work is left to finish). Errors are ignored: the box is
// then checked as it stands.
void recover_box_directory(const std::filesystem::path& directory);

}  // namespace sarvelo::boxfile

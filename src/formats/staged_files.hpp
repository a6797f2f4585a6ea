// Files written under temporary names and put in place only when every one of
// them is complete, so that a failed, interrupted or concurrent run never
// leaves a set that looks whole but is not.
//
// One writer per directory: the directory is claimed (an exclusive flock on
// it) for the writer's lifetime, and a second writer fails at once. The files
// are staged in a private directory made for this run inside the box
// directory (mode 0700, exclusive name, a marker naming the box directory),
// opened O_CREAT | O_EXCL | O_NOFOLLOW, and written, synced and put in place
// by name relative to directory descriptors: no link is ever followed when
// creating, renaming or removing.
//
// The commit (formats/staging_journal.hpp): once every file is synced, a
// journal of them decides it; the old marking name (the metadata) is removed,
// the files are renamed into place, the marking name last. A run killed at
// any step leaves a state the next run, or `sarvelo info`, rolls forward to
// the new set (journaled) or back to the old one (not journaled): never a
// mixed set taken for whole. The box directory is kept, with its owner, mode,
// ACLs and every entry that is not one of the names; a run refused for a box
// in the way touches nothing.
// Files, the staging directory and the box directory are fsynced before each
// step that depends on them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/sha256.hpp"

namespace sarvelo::boxfile {

struct FileDescriptor {
  int fd = -1;
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : fd(descriptor) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();
  int release() noexcept;
  explicit operator bool() const { return fd >= 0; }
};

// How a StagedFiles commit may go, for tests.
struct StagingOptions {
  bool replace = false;  // the directory may already hold some of the names
  // Called before each commit step with its name ("synced", "journaled",
  // "removed sarvelo.json", "renamed u.bin", ...): tests stop the process there.
  std::function<void(const std::string&)> before_step;
};

class StagedFiles {
 public:
  // Claims `directory` (creating it and its missing parents), checks that it
  // holds none of `names` unless options.replace, and opens one staged file
  // per name, so that an unwritable or busy place is reported before any
  // long work. Throws BoxError.
  StagedFiles(std::filesystem::path directory, const std::vector<std::string>& names,
              StagingOptions options = {});
  // Unless commit() succeeded: removes the staged files and the directories
  // made here, and releases the claim.
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  // Appends to file `index` and feeds its checksum. Different indices may be
  // written from different threads at the same time. Throws BoxError naming
  // the final file.
  void write(std::size_t index, std::span<const std::byte> bytes);
  // The same without the checksum, for a caller that takes it on another
  // thread (sha256() then means nothing for this file).
  void append(std::size_t index, std::span<const std::byte> bytes);
  // SHA-256 of everything written to file `index`; once per file.
  std::string sha256(std::size_t index);
  // Syncs file `index` now rather than in commit(), so that files written
  // on different threads reach the disk side by side. Throws BoxError.
  void sync(std::size_t index);
  // Syncs every file and puts the set in place as described above. Throws
  // BoxError.
  void commit();

  const std::filesystem::path& directory() const { return directory_; }

 private:
  struct File {
    std::string name;
    FileDescriptor fd;
    Sha256 hash;
    std::size_t written = 0, flushed = 0;  // bytes, and bytes handed to the disk
    bool synced = false;
  };

  void step(const std::string& name) const;
  void open_staging();
  void discard() noexcept;
  [[noreturn]] void fail(const std::string& what, int error) const;

  std::filesystem::path directory_;  // as given, for messages
  std::filesystem::path real_;       // the directory itself (links resolved)
  StagingOptions options_;
  std::vector<std::filesystem::path> created_;  // deepest first
  FileDescriptor parent_, directory_fd_, staging_;
  std::string staging_name_;  // in directory_fd_
  std::vector<File> files_;
  bool journaled_ = false;  // the commit is decided: the staging directory stays until done
  bool committed_ = false;
};

}  // namespace sarvelo::boxfile

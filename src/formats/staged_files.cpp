// Staged writing: the claim, the private staging directory, synced writes,
// the commit by exchange or by renames, and clean-up.
#include "formats/staged_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#include "formats/box_format.hpp"

namespace sarvelo::boxfile {
namespace fs = std::filesystem;

namespace {

std::string reason(int error) { return std::strerror(error); }

// Bytes written before the disk is asked to start on them.
constexpr std::size_t kWritebackBlock = std::size_t{16} << 20;

// Prefix of the staging directory inside the box directory.
constexpr const char* kInsidePrefix = ".sarvelo-staging-";

// A name no other run uses: `prefix` and six random letters or digits.
std::string unique_name(const std::string& prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
  std::string name = prefix;
  for (int i = 0; i < 6; ++i) name.push_back(kLetters[pick(device)]);
  return name;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// fsync, retried on EINTR; returns the error or 0.
int sync_descriptor(int fd) {
  int result;
  do result = ::fsync(fd);
  while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

// The entry names of an open directory (not "." and ".."); empty if it cannot
// be listed.
std::vector<std::string> entries(int directory) {
  std::vector<std::string> names;
  const int listing_fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* listing = listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr;
  if (!listing) {
    if (listing_fd >= 0) ::close(listing_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd >= 0) ::close(fd);
    fd = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd >= 0) ::close(fd);
}

int FileDescriptor::release() noexcept { return std::exchange(fd, -1); }

StagedFiles::StagedFiles(fs::path directory, const std::vector<std::string>& names,
                         StagingOptions options)
    : directory_(std::move(directory)), options_(std::move(options)) {
  if (!directory_.has_filename() && directory_.has_parent_path())
    directory_ = directory_.parent_path();  // "dir/" -> "dir"
  try {
    // The place: a directory, made if missing; never a link that leads nowhere.
    struct stat st;
    if (::lstat(directory_.c_str(), &st) == 0) {
      struct stat target;
      if (S_ISLNK(st.st_mode) && ::stat(directory_.c_str(), &target) != 0)
        throw BoxError("cannot write to " + directory_.string() +
                       ": it is a symbolic link to a missing place (left as it is)");
      if (S_ISLNK(st.st_mode)) st = target;
      if (!S_ISDIR(st.st_mode))
        throw BoxError("cannot write to " + directory_.string() + ": it is not a directory");
    } else {
      std::error_code ec;
      for (fs::path p = directory_; !p.empty() && !fs::exists(fs::symlink_status(p, ec));
           p = p.parent_path())
        created_.push_back(p);
      fs::create_directories(directory_, ec);
      if (ec)
        throw BoxError("cannot create directory " + directory_.string() + ": " + ec.message());
    }

    // The claim: an exclusive lock on the directory itself, taken again if
    // the directory was exchanged for another between opening and locking.
    for (int attempt = 0;; ++attempt) {
      std::error_code ec;
      real_ = fs::canonical(directory_, ec);
      if (ec) throw BoxError("cannot write to " + directory_.string() + ": " + ec.message());
      directory_fd_ = FileDescriptor(
          ::open(real_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!directory_fd_) fail("cannot write to " + directory_.string(), errno);
      if (::flock(directory_fd_.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
          created_.clear();  // the other run's now, even if this one made it
          throw BoxError("box directory " + directory_.string() +
                         " is being written by another run");
        }
        // A file system without locks: go on unclaimed rather than not at all.
        if (errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL)
          fail("cannot claim " + directory_.string(), errno);
      }
      struct stat opened, now;
      if (::fstat(directory_fd_.fd, &opened) == 0 && ::stat(real_.c_str(), &now) == 0 &&
          same_file(opened, now))
        break;
      if (attempt == 20) {
        created_.clear();
        throw BoxError("box directory " + directory_.string() +
                       " is being written by another run");
      }
    }

    // The parent, where the staging directory goes when a set is replaced
    // (not across a mount point: the exchange needs one file system).
    if (real_.has_parent_path() && real_ != real_.root_path()) {
      parent_ = FileDescriptor(
          ::open(real_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat parent_st, own;
      if (parent_ && (::fstat(parent_.fd, &parent_st) != 0 ||
                      ::fstat(directory_fd_.fd, &own) != 0 || parent_st.st_dev != own.st_dev))
        parent_ = FileDescriptor();
    }

    clear_stale(names);
    for (const std::string& name : names) {
      if (::fstatat(directory_fd_.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!options_.replace)
        throw BoxError(directory_.string() + " already holds a box (" + name +
                       "); pass --force to replace it");
      holds_names_ = true;
    }

    open_staging(holds_names_ && options_.allow_exchange && parent_);
    for (const std::string& name : names) {
      File file{name, FileDescriptor(::openat(staging_.fd, name.c_str(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW |
                                                  O_CLOEXEC,
                                              0666)),
                Sha256()};
      if (!file.fd) fail("cannot write " + (directory_ / name).string(), errno);
      // A replaced file keeps its permissions.
      struct stat old;
      if (::fstatat(directory_fd_.fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(old.st_mode))
        ::fchmod(file.fd.fd, old.st_mode & 07777);
      files_.push_back(std::move(file));
    }
  } catch (...) {
    discard();  // no destructor runs for a half-made object
    throw;
  }
}

StagedFiles::~StagedFiles() {
  if (!committed_) discard();
}

void StagedFiles::clear_stale(const std::vector<std::string>& names) {
  // Under the claim, no other run is using a staging directory of this one:
  // those left are from runs that were killed. Their staged files and second
  // links go; a subdirectory stranded by an interrupted exchange comes back;
  // anything else is left where it is, and so is the directory then.
  const auto clear = [&](int base, const std::string& staging) {
    const FileDescriptor stale(
        ::openat(base, staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stale) return;
    for (const std::string& name : entries(stale.fd)) {
      struct stat st, here;
      if (::fstatat(stale.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const bool in_place =
          ::fstatat(directory_fd_.fd, name.c_str(), &here, AT_SYMLINK_NOFOLLOW) == 0;
      if (S_ISDIR(st.st_mode)) {
        if (!in_place) ::renameat(stale.fd, name.c_str(), directory_fd_.fd, name.c_str());
      } else if (std::find(names.begin(), names.end(), name) != names.end() ||
                 (in_place && same_file(st, here))) {
        ::unlinkat(stale.fd, name.c_str(), 0);
      }
    }
    ::unlinkat(base, staging.c_str(), AT_REMOVEDIR);
  };
  for (const std::string& name : entries(directory_fd_.fd))
    if (name.rfind(kInsidePrefix, 0) == 0) clear(directory_fd_.fd, name);
  if (parent_) {
    std::string prefix = ".";
    prefix += real_.filename().string();
    prefix += ".sarvelo-";
    for (const std::string& name : entries(parent_.fd))
      if (name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 6) clear(parent_.fd, name);
  }
}

void StagedFiles::fail(const std::string& what, int error) const {
  throw BoxError(what + ": " + reason(error));
}

void StagedFiles::step(const std::string& name) const {
  if (options_.before_step) options_.before_step(name);
}

void StagedFiles::open_staging(bool beside) {
  if (beside) {
    std::string prefix = ".";
    prefix += real_.filename().string();
    prefix += ".sarvelo-";
    for (int attempt = 0; attempt < 100 && !staging_; ++attempt) {
      const std::string name = unique_name(prefix);
      if (::mkdirat(parent_.fd, name.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        break;  // the parent cannot be written: stage inside instead
      }
      staging_name_ = name;
      staging_ = FileDescriptor(
          ::openat(parent_.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // The new directory is claimed too, for when it takes the old one's place.
      if (!staging_ || ::flock(staging_.fd, LOCK_EX | LOCK_NB) != 0) {
        staging_ = FileDescriptor();
        ::unlinkat(parent_.fd, name.c_str(), AT_REMOVEDIR);
        staging_name_.clear();
        break;
      }
      staging_beside_ = true;
      return;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = unique_name(kInsidePrefix);
    if (::mkdirat(directory_fd_.fd, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      fail("cannot write to " + directory_.string(), errno);
    }
    staging_name_ = name;
    staging_ = FileDescriptor(::openat(directory_fd_.fd, name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging_) fail("cannot write to " + directory_.string(), errno);
    return;
  }
  throw BoxError("cannot write to " + directory_.string() + ": no free staging name");
}

void StagedFiles::write(std::size_t index, std::span<const std::byte> bytes) {
  files_.at(index).hash.update(bytes);
  append(index, bytes);
}

void StagedFiles::append(std::size_t index, std::span<const std::byte> bytes) {
  File& file = files_.at(index);
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.fd.fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) fail("cannot write " + (directory_ / file.name).string(), errno ? errno : EIO);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    file.written += static_cast<std::size_t>(written);
  }
  // Start the disk on what is written so far, so that the sync at the end
  // has little left to wait for.
  if (file.written - file.flushed >= kWritebackBlock) {
    ::sync_file_range(file.fd.fd, static_cast<off_t>(file.flushed),
                      static_cast<off_t>(file.written - file.flushed), SYNC_FILE_RANGE_WRITE);
    file.flushed = file.written;
  }
}

void StagedFiles::sync(std::size_t index) {
  File& file = files_.at(index);
  if (file.synced) return;
  if (const int error = sync_descriptor(file.fd.fd))
    fail("cannot write " + (directory_ / file.name).string(), error);
  file.synced = true;
}

std::string StagedFiles::sha256(std::size_t index) { return files_.at(index).hash.finish(); }

void StagedFiles::commit() {
  // A full disk may show only when the data reach it.
  for (File& file : files_) {
    int error = file.synced ? 0 : sync_descriptor(file.fd.fd);
    if (::close(file.fd.release()) != 0 && error == 0) error = errno;
    if (error) fail("cannot write " + (directory_ / file.name).string(), error);
  }
  step("synced");
  if (staging_beside_ && commit_by_exchange()) return;
  commit_in_place();
}

bool StagedFiles::commit_by_exchange() {
  // Every other entry of the old directory goes into the new one: files by a
  // second link now, subdirectories by a move after the exchange.
  std::vector<std::string> subdirectories;
  bool linked_all = true;
  for (const std::string& name : entries(directory_fd_.fd)) {
    if (name.rfind(kInsidePrefix, 0) == 0 ||
        std::any_of(files_.begin(), files_.end(), [&](const File& f) { return f.name == name; }))
      continue;
    struct stat st;
    if (::fstatat(directory_fd_.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      subdirectories.push_back(name);
    } else if (::linkat(directory_fd_.fd, name.c_str(), staging_.fd, name.c_str(), 0) == 0) {
      linked_.push_back(name);
    } else {
      linked_all = false;
      break;
    }
  }
  struct stat own;
  if (linked_all && ::fstat(directory_fd_.fd, &own) == 0) {
    // The new directory takes the old one's owner (where allowed) and mode.
    if (::fchown(staging_.fd, own.st_uid, own.st_gid) != 0) {
      // Not allowed (another user's directory): the new one stays this user's.
    }
    ::fchmod(staging_.fd, own.st_mode & 07777);
  }
  if (linked_all) linked_all = sync_descriptor(staging_.fd) == 0;
  if (linked_all) {
    step("linked");
    if (::renameat2(parent_.fd, real_.filename().c_str(), parent_.fd, staging_name_.c_str(),
                    RENAME_EXCHANGE) == 0) {
      committed_ = true;  // the new set is in place; what follows is tidying
      sync_descriptor(parent_.fd);
      step("exchanged");
      // The staging name now holds the old directory.
      for (const std::string& name : subdirectories)
        ::renameat(directory_fd_.fd, name.c_str(), staging_.fd, name.c_str());
      sync_descriptor(staging_.fd);
      step("moved");
      for (const File& file : files_) ::unlinkat(directory_fd_.fd, file.name.c_str(), 0);
      for (const std::string& name : linked_) ::unlinkat(directory_fd_.fd, name.c_str(), 0);
      // Anything else made there meanwhile keeps the old directory.
      ::unlinkat(parent_.fd, staging_name_.c_str(), AT_REMOVEDIR);
      sync_descriptor(parent_.fd);
      linked_.clear();
      directory_fd_ = std::move(staging_);
      staging_name_.clear();
      return true;
    }
  }
  // No exchange here: the fallback sequence, with only the new files staged.
  for (const std::string& name : linked_) ::unlinkat(staging_.fd, name.c_str(), 0);
  linked_.clear();
  return false;
}

void StagedFiles::commit_in_place() {
  const auto put = [&](const File& file) {
    step("renamed " + file.name);
    if (::renameat(staging_.fd, file.name.c_str(), directory_fd_.fd, file.name.c_str()) != 0)
      fail("cannot rename " + file.name + " into " + directory_.string(), errno);
  };
  if (holds_names_ && !files_.empty()) {
    // The old set stops looking whole before any of its files is replaced.
    step("removed " + files_.back().name);
    if (::unlinkat(directory_fd_.fd, files_.back().name.c_str(), 0) != 0 && errno != ENOENT)
      fail("cannot replace " + (directory_ / files_.back().name).string(), errno);
    if (const int error = sync_descriptor(directory_fd_.fd))
      fail("cannot write to " + directory_.string(), error);
  }
  for (std::size_t i = 0; i + 1 < files_.size(); ++i) put(files_[i]);
  // The set is complete on disk before the name that marks it appears.
  if (const int error = sync_descriptor(directory_fd_.fd))
    fail("cannot write to " + directory_.string(), error);
  if (!files_.empty()) put(files_.back());
  committed_ = true;
  sync_descriptor(directory_fd_.fd);
  if (!created_.empty() && parent_) sync_descriptor(parent_.fd);  // the new directory's entry
  // The empty staging directory goes too; whether that reaches the disk
  // does not matter (the next run clears it).
  const int base = staging_beside_ ? parent_.fd : directory_fd_.fd;
  staging_ = FileDescriptor();
  ::unlinkat(base, staging_name_.c_str(), AT_REMOVEDIR);
  staging_name_.clear();
}

void StagedFiles::discard() noexcept {
  if (staging_) {
    for (const File& file : files_) ::unlinkat(staging_.fd, file.name.c_str(), 0);
    for (const std::string& name : linked_) ::unlinkat(staging_.fd, name.c_str(), 0);
  }
  files_.clear();
  staging_ = FileDescriptor();
  if (!staging_name_.empty()) {
    const int base = staging_beside_ ? parent_.fd : directory_fd_.fd;
    if (base >= 0) ::unlinkat(base, staging_name_.c_str(), AT_REMOVEDIR);
  }
  directory_fd_ = FileDescriptor();  // releases the claim
  // Only empty directories go; remove() leaves any other.
  std::error_code ec;
  for (const fs::path& p : created_) fs::remove(p, ec);
}

}  // namespace sarvelo::boxfile

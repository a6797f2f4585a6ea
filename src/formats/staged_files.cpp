// Staged writing: the claim, the private staging directory, synced writes,
// the journaled commit by renames, and clean-up.
#include "formats/staged_files.hpp"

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
#include "formats/staging_journal.hpp"

namespace sarvelo::boxfile {
namespace fs = std::filesystem;

namespace {

std::string reason(int error) { return std::strerror(error); }

// Bytes written before the disk is asked to start on them.
constexpr std::size_t kWritebackBlock = std::size_t{16} << 20;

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

    // The parent, whose entry for a directory made here is synced.
    if (!created_.empty() && real_.has_parent_path() && real_ != real_.root_path())
      parent_ = FileDescriptor(
          ::open(real_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    // A run refused for a box in the way touches nothing; otherwise what a
    // killed run left is finished or undone first, and looked at again.
    const auto refuse_a_box = [&] {
      if (options_.replace) return;
      for (const std::string& name : names)
        if (::fstatat(directory_fd_.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
          throw BoxError(directory_.string() + " already holds a box (" + name +
                         "); pass --force to replace it");
    };
    refuse_a_box();
    recover_staging(directory_fd_.fd);
    refuse_a_box();

    open_staging();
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

void StagedFiles::fail(const std::string& what, int error) const {
  throw BoxError(what + ": " + reason(error));
}

void StagedFiles::step(const std::string& name) const {
  if (options_.before_step) options_.before_step(name);
}

void StagedFiles::open_staging() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = unique_name(kStagingPrefix);
    if (::mkdirat(directory_fd_.fd, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      fail("cannot write to " + directory_.string(), errno);
    }
    staging_name_ = name;
    staging_ = FileDescriptor(::openat(directory_fd_.fd, name.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!staging_) fail("cannot write to " + directory_.string(), errno);
    if (!write_staging_marker(staging_.fd, directory_fd_.fd))
      fail("cannot write to " + directory_.string(), errno ? errno : EIO);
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
  std::vector<std::string> names;
  for (const File& file : files_) names.push_back(file.name);
  if (names.empty()) return;
  // From here the commit is decided: a run killed on the way is finished by
  // the next one.
  if (const int error = write_journal(staging_.fd, names))
    fail("cannot write to " + directory_.string(), error);
  journaled_ = true;
  step("journaled");
  if (const int error = install_journaled(directory_fd_.fd, staging_.fd, names,
                                          [&](const std::string& name) { step(name); }))
    fail("cannot put the new files in place in " + directory_.string(), error);
  committed_ = true;
  if (parent_) sync_descriptor(parent_.fd);  // the new directory's entry
  step("installed");
  // The staging directory, empty but for its records, goes; whether that
  // reaches the disk does not matter (the next run clears it).
  for (const std::string& name : directory_entries(staging_.fd))
    ::unlinkat(staging_.fd, name.c_str(), 0);
  staging_ = FileDescriptor();
  ::unlinkat(directory_fd_.fd, staging_name_.c_str(), AT_REMOVEDIR);
  staging_name_.clear();
}

void StagedFiles::discard() noexcept {
  // The staging directory is this run's: every entry in it is. Once the
  // commit is journaled it stays, for the next run to finish.
  if (staging_ && !journaled_)
    for (const std::string& name : directory_entries(staging_.fd))
      ::unlinkat(staging_.fd, name.c_str(), 0);
  files_.clear();
  staging_ = FileDescriptor();
  if (!staging_name_.empty() && directory_fd_ && !journaled_)
    ::unlinkat(directory_fd_.fd, staging_name_.c_str(), AT_REMOVEDIR);
  directory_fd_ = FileDescriptor();  // releases the claim
  // Only empty directories go; remove() leaves any other.
  std::error_code ec;
  for (const fs::path& p : created_) fs::remove(p, ec);
}

}  // namespace sarvelo::boxfile

// The staging marker, the journal, and the roll forward or back of a commit
// a killed run left.
#include "formats/staging_journal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace sarvelo::boxfile {
namespace {

// Finishes or undoes a multi-file replacement that was cut short, working through open directory
// descriptors. write_staging_marker ties a staging directory to one box directory, and
// write_journal then records the names whose files may be moved into place. install_journaled does
// the moving and can be repeated after an interruption, since what is still staged tells it what
// remains. recover_staging reads marker and journal back and either calls install_journaled or
// drops the staged files; recover_box_directory runs it under a non-blocking lock.
constexpr const char* kMarker = "marker";
constexpr const char* kJournal = "journal";
constexpr const char* kJournalPartial = "journal.partial";
constexpr std::string_view kJournalHead = "sarvelo journal 1\n";
constexpr std::string_view kJournalEnd = "end\n";

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

int synced(int fd) {
  int result;
  do result = ::fsync(fd);
  while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

bool write_whole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A partial write only shortens the view and loops again; a return of 0 counts as failure,
    // since retrying it might never end.
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A small regular file of ours in `base`, or nullopt-like empty with false.
bool read_ours(int base, const char* name, std::string& text) {
  // O_NONBLOCK keeps the open from hanging on a FIFO of this name, which the S_ISREG test then
  // rejects. Files over 65536 bytes are refused before the buffer is sized.
  const Descriptor fd(::openat(base, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_size > (1 << 16))
    return false;
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Journal names are used relative to directory descriptors, so a slash or a dot name could reach
// outside the two directories.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The journal's names, or false for none (absent, torn, or not ours).
bool read_journal(int staging, std::vector<std::string>& names) {
  std::string text;
  // The size test precedes the tail comparison so that head and end cannot overlap and the
  // subtractions cannot wrap. With u.bin and sarvelo.json the text is 18 + 6 + 13 + 4 = 41 bytes,
  // leaving a body of 19.
  if (!read_ours(staging, kJournal, text) || text.rfind(kJournalHead, 0) != 0 ||
      text.size() < kJournalHead.size() + kJournalEnd.size() ||
      text.compare(text.size() - kJournalEnd.size(), kJournalEnd.size(), kJournalEnd) != 0)
    return false;
  std::string_view body(text);
  body = body.substr(kJournalHead.size(), body.size() - kJournalHead.size() - kJournalEnd.size());
  while (!body.empty()) {
    const std::size_t end = body.find('\n');
    if (end == std::string_view::npos) return false;
    std::string name(body.substr(0, end));
    if (!plain_name(name)) return false;
    names.push_back(std::move(name));
    body.remove_prefix(end + 1);
  }
  return !names.empty();
}

bool regular_here(int base, const std::string& name) {
  struct stat st;
  return ::fstatat(base, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> directory_entries(int directory) {
  std::vector<std::string> names;
  // Opening "." anew gives the listing its own read position, apart from the caller's descriptor.
  // fdopendir takes the new descriptor over and closedir closes it; only when fdopendir fails is
  // it closed by hand.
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

std::string staging_marker(int directory) {
  struct stat st{};
  ::fstat(directory, &st);
  return "sarvelo staging of the box directory on device " + std::to_string(st.st_dev) +
         ", inode " + std::to_string(st.st_ino) + "\n";
}

bool write_staging_marker(int staging, int directory) {
  const Descriptor fd(::openat(staging, kMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0600));
  return fd && write_whole(fd.get(), staging_marker(directory)) && synced(fd.get()) == 0;
}

// Names are stored one per line, so none may contain a newline. The partial file is synced before
// the rename, and the staging directory after it, to make the new name durable.
int write_journal(int staging, const std::vector<std::string>& names) {
  std::string text(kJournalHead);
  for (const std::string& name : names) text += name + "\n";
  text += kJournalEnd;
  {
    const Descriptor fd(::openat(staging, kJournalPartial,
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return errno;
    if (!write_whole(fd.get(), text)) return errno ? errno : EIO;
    if (const int error = synced(fd.get())) return error;
  }
  if (::renameat(staging, kJournalPartial, staging, kJournal) != 0) return errno;
  return synced(staging);
}

int install_journaled(int directory, int staging, const std::vector<std::string>& names,
                      const std::function<void(const std::string&)>& step) {
  const auto at = [&](const std::string& name) {
    if (step) step(name);
  };
  // The old set stops looking whole before any of its files is replaced
  // (while the new marking file is still staged, it has not been put in place).
  const std::string& last = names.back();
  // A last file no longer staged was put in place by an earlier attempt, and removing that name
  // again would delete the new file. ENOENT is normal where no old set exists.
  if (regular_here(staging, last)) {
    at("removed " + last);
    if (::unlinkat(directory, last.c_str(), 0) != 0 && errno != ENOENT) return errno;
    if (const int error = synced(directory)) return error;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!regular_here(staging, names[i])) continue;  // put in place before the interruption
    // The earlier renames must be on disk first, or a crash could keep the marking name while
    // losing one of them.
    if (i + 1 == names.size())
      if (const int error = synced(directory)) return error;  // the set before its marking name
    at("renamed " + names[i]);
    if (::renameat(staging, names[i].c_str(), directory, names[i].c_str()) != 0) return errno;
  }
  return synced(directory);
}

void recover_staging(int directory) {
  const std::string marker = staging_marker(directory);
  for (const std::string& name : directory_entries(directory)) {
    if (name.rfind(kStagingPrefix, 0) != 0) continue;
    struct stat st;
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    const Descriptor staging(
        ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string found;
    // A staging directory copied along with its box sits under another inode, so its marker
    // differs and it is skipped.
    if (!staging || !read_ours(staging.get(), kMarker, found) || found != marker) continue;
    std::vector<std::string> names;
    // Without a valid journal install_journaled is not called and control falls through to the
    // removal, which is the roll back. A failed install keeps the directory and its journal, so a
    // repeat can resume.
    if (read_journal(staging.get(), names) &&
        install_journaled(directory, staging.get(), names, {}) != 0)
      continue;  // left for a later run
    // Rolled forward, or back: the staged files (ours: the directory is) go.
    for (const std::string& left : directory_entries(staging.get()))
      if (regular_here(staging.get(), left)) ::unlinkat(staging.get(), left.c_str(), 0);
    ::unlinkat(directory, name.c_str(), AT_REMOVEDIR);
  }
  synced(directory);
}

void recover_box_directory(const std::filesystem::path& directory) {
  const Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The lock lasts until fd is closed on return, so it covers the whole recovery.
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  recover_staging(fd.get());
}

}  // namespace sarvelo::boxfile

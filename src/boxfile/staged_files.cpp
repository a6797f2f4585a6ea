// Staged writing: temporary files, checked closes, renames, and clean-up.
#include "boxfile/staged_files.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "boxfile/box_format.hpp"

namespace sarvelo::boxfile {
namespace fs = std::filesystem;

namespace {

// Takes a set of files through three stages: the constructor opens every temporary, write() fills
// them by index, and commit() closes them all before the first rename. created_ and files_ record
// what there is to undo; until committed_ is set, a failure ends in discard(), called by the
// constructor itself or by the destructor.
std::string reason(int error) { return std::strerror(error); }

}  // namespace

StagedFiles::StagedFiles(fs::path directory, const std::vector<std::string>& names)
    : directory_(std::move(directory)) {
  if (!directory_.has_filename()) directory_ = directory_.parent_path();  // "dir/" -> "dir"
  std::error_code ec;
  // Must run before any directory is made, while the missing levels can still be told apart. If
  // only a exists of a/b/c, this lists a/b/c, then a/b.
  for (fs::path p = directory_; !p.empty() && !fs::exists(p, ec); p = p.parent_path())
    created_.push_back(p);
  if (!fs::is_directory(directory_, ec)) {
    if (fs::exists(directory_, ec))
      throw BoxError("cannot write to " + directory_.string() +
                         ": it is not a directory");
    fs::create_directories(directory_, ec);
    if (ec) {
      discard();  // any level made before the failure
      throw BoxError("cannot create directory " + directory_.string() + ": " +
                         ec.message());
    }
  }
  for (const std::string& name : names) {
    File file{directory_ / ("." + name + ".partial"), directory_ / name, nullptr};
    errno = 0;
    file.handle.reset(std::fopen(file.temporary.string().c_str(), "wb"));
    if (!file.handle) {
      // Saved first, because discard() closes and removes files and may change errno.
      const int error = errno;
      discard();  // no destructor runs for a half-made object
      throw BoxError("cannot write " + file.final.string() + ": " + reason(error));
    }
    files_.push_back(std::move(file));
  }
}

StagedFiles::~StagedFiles() {
  if (!committed_) discard();
}

void StagedFiles::discard() noexcept {
  std::error_code ec;
  for (File& file : files_) {
    // Closed before removal, as Windows does not delete a file that is still open this way.
    file.handle.reset();
    fs::remove(file.temporary, ec);
  }
  // Only empty directories go; remove() leaves any other.
  for (const fs::path& p : created_) fs::remove(p, ec);
}

void StagedFiles::write(std::size_t index, std::span<const std::byte> bytes) {
  File& file = files_.at(index);
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.handle.get()) != bytes.size())
    throw BoxError("cannot write " + file.final.string() + ": " + reason(errno));
}

void StagedFiles::commit() {
  for (File& file : files_) {
    // A full disk may show only when the buffer is flushed or the file closed.
    errno = 0;
    const bool flushed = std::fflush(file.handle.get()) == 0 && !std::ferror(file.handle.get());
    const int error = errno;
    // release() gives up ownership first, so the handle's deleter cannot close the file a second
    // time.
    const bool closed = std::fclose(file.handle.release()) == 0;
    if (!flushed || !closed)
      throw BoxError("cannot write " + file.final.string() + ": " +
                         reason(error ? error : errno));
  }
  std::error_code ec;
  if (!files_.empty()) {
    // A missing old file is no error here. Removing it before the first rename keeps old metadata
    // from standing beside new samples if a rename fails.
    fs::remove(files_.back().final, ec);
    if (ec)
      throw BoxError("cannot replace " + files_.back().final.string() + ": " +
                         ec.message());
  }
  for (File& file : files_) {
    fs::rename(file.temporary, file.final, ec);
    if (ec)
      throw BoxError("cannot rename " + file.temporary.string() + " to " +
                         file.final.string() + ": " + ec.message());
  }
  committed_ = true;
}

}  // namespace sarvelo::boxfile

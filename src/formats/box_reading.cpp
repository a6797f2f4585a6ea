// Reading and verifying a box directory's files.
#include "formats/box_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "formats/box_format.hpp"
#include "formats/sha256.hpp"

namespace sarvelo::boxfile {
namespace fs = std::filesystem;
namespace {

// Takes the error number as an argument, so callers pass errno straight after the failing call,
// before building the message can change it.
[[noreturn]] void cannot_read(const fs::path& path, int error) {
  throw BoxError("cannot read " + path.string() + ": " + std::strerror(error));
}

// Bytes read at a time from a file that is only hashed.
constexpr std::size_t kReadBlock = std::size_t{8} << 20;

}  // namespace

FileDescriptor open_regular(const fs::path& path, std::uint64_t expected, std::uint64_t limit,
                            std::uint64_t& size) {
  // O_NONBLOCK makes the open of a pipe with no writer return at once; without it the call would
  // hang before the file type could be checked.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) cannot_read(path, errno);
  struct stat st;
  // The type and size come from the open descriptor, not from the path, so they describe the very
  // file that is read later.
  if (::fstat(file.fd, &st) != 0) cannot_read(path, errno);
  if (!S_ISREG(st.st_mode)) throw BoxError(path.string() + ": not a regular file");
  size = static_cast<std::uint64_t>(st.st_size);
  if (expected != kAnySize && size != expected)
    throw BoxError(path.string() + ": " + std::to_string(size) + " bytes, expected " +
                   std::to_string(expected) + " (the file is truncated or not this box's)");
  if (size > limit)
    throw BoxError(path.string() + ": " + std::to_string(size) + " bytes, too large");
  return file;
}

void read_all(int fd, const fs::path& path, std::span<std::byte> bytes) {
  // A read may deliver fewer bytes than asked, so the span shrinks by what arrived until it is
  // empty. An empty span reads nothing. A return of 0 means the file ended early, for example
  // because it was shortened after its size was taken.
  while (!bytes.empty()) {
    const ssize_t got = ::read(fd, bytes.data(), bytes.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) cannot_read(path, errno);
    if (got == 0) throw BoxError(path.string() + ": shorter than its size");
    bytes = bytes.subspan(static_cast<std::size_t>(got));
  }
}

void check_sha256(const fs::path& path, const std::string& actual, const std::string& recorded) {
  if (actual != recorded)
    throw BoxError(path.string() + ": checksum mismatch, SHA-256 " + actual + " but " +
                   kMetadataFile + " records " + recorded +
                   " (the file is corrupted or was changed)");
}

void verify_host_files(const fs::path& directory, const CheckedMetadata& metadata) {
  std::vector<std::byte> block;
  for (const CheckedFile& entry : metadata.host_files) {
    const fs::path path = directory / entry.name;
    std::uint64_t size = 0;
    const FileDescriptor file = open_regular(path, entry.bytes, kAnySize, size);
    // At most 8 MiB are held at a time, whatever the file's size: 20 MiB are hashed as pieces of
    // 8, 8 and 4 MiB. An empty file skips the loop and is compared by the hash of no bytes.
    block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, kReadBlock)));
    Sha256 hash;
    for (std::uint64_t left = size; left > 0;) {
      const auto piece = std::span(block).first(static_cast<std::size_t>(
          std::min<std::uint64_t>(left, block.size())));
      read_all(file.fd, path, piece);
      hash.update(piece);
      left -= piece.size();
    }
    check_sha256(path, hash.finish(), entry.sha256);
  }
}

}  // namespace sarvelo::boxfile

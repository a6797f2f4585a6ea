// Reading a box directory's files without trusting them, for every reader
// that verifies a box (`sarvelo info`, the batch runner's reruns): a pipe, a
// device or a file of another size is refused before anything is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "formats/box_metadata.hpp"
#include "formats/staged_files.hpp"

namespace sarvelo::boxfile {

// Any size for open_regular.
inline constexpr std::uint64_t kAnySize = UINT64_MAX;

// Opens a regular file for reading without waiting on a pipe or a device, and
// checks its size (set in `size`) before anything is read: `expected` bytes,
// and at most `limit`. Throws BoxError naming the file.
FileDescriptor open_regular(const std::filesystem::path& path, std::uint64_t expected,
                            std::uint64_t limit, std::uint64_t& size);

// Reads exactly `bytes.size()` bytes. Throws BoxError.
void read_all(int fd, const std::filesystem::path& path, std::span<std::byte> bytes);

// Throws BoxError unless the SHA-256 read from `path` is the recorded one.
void check_sha256(const std::filesystem::path& path, const std::string& actual,
                  const std::string& recorded);

// Each host file of the metadata against its recorded size and SHA-256.
// Throws BoxError naming the file.
void verify_host_files(const std::filesystem::path& directory, const CheckedMetadata& metadata);

}  // namespace sarvelo::boxfile

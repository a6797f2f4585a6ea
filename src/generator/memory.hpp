// The memory a box takes at its peak, told before the run, and the memory the
// system has for it.
#pragma once

#include <cstdint>
#include <string>

#include "generator/simulation.hpp"

namespace sarvelo {

// Bytes by part. The library's own parts come from estimate_memory; a tool
// adds the buffers it writes the files from as `output`.
struct MemoryEstimate {
  std::uint64_t field = 0;    // the box: field_size floats
  std::uint64_t planes = 0;   // the three Nyquist planes of the inverse transform
  std::uint64_t cache = 0;    // a series' amplitude cache, when it keeps one
  std::uint64_t threads = 0;  // each thread's row of amplitudes, the normals drawn ahead
  std::uint64_t output = 0;   // the caller's buffers for the files
  std::uint64_t host_files = 0;  // the host formats' files, each held until it is written
  // With constraints (see count_constraint_memory): the box's covariance and
  // the constraint solver.
  std::uint64_t covariance = 0;
  std::uint64_t solver = 0;
  // Every part at once: the peak where a kept covariance lives on through
  // the next box, a little above it where the solve's memory goes before the
  // files are written.
  std::uint64_t total() const {
    return field + planes + cache + threads + output + host_files + covariance + solver;
  }
};

// For valid parameters, made with `threads` threads (0: all cores) and, for
// a series, with its amplitude cache.
MemoryEstimate estimate_memory(const SimulationParameters& parameters, int threads,
                               bool cache_amplitudes);

// Bytes the system can give now without swapping: MemAvailable, capped by the
// control group's limit where one is set (Linux), or the available physical
// memory (Windows). 0 when it cannot tell.
std::uint64_t available_memory();

// "12.0 GiB", "96.0 MiB", "512 bytes".
std::string memory_text(std::uint64_t bytes);

// The parts as text, those of 0 bytes left out but the field: "field 12.0
// GiB, planes 96.0 MiB, threads 3.1 MiB".
std::string memory_parts_text(const MemoryEstimate& estimate);

// Throws std::runtime_error with one line naming the box's estimated size and
// the limit when the estimate exceeds `limit` (bytes; 0: the available memory,
// and no check when that is unknown). `limit_name` names an explicit limit
// ("--max-memory", "max_memory").
void check_memory(const MemoryEstimate& estimate, std::uint64_t limit,
                  const std::string& limit_name);

// The error check_memory throws.
class MemoryRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace sarvelo

// The memory a box takes at its peak, told before the run, and the memory the
// system has for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generator/simulation.hpp"

namespace sarvelo {

// A run's peak memory, by named part in the order they are told. Each layer
// returns the parts it holds (the generator's here, the constraint solver's,
// the writer's buffers and host files above) and the caller adds them up.
struct MemoryEstimate {
  struct Part {
    std::string name;
    std::uint64_t bytes = 0;
  };
  std::vector<Part> parts;

  void add(std::string name, std::uint64_t bytes) { parts.push_back({std::move(name), bytes}); }
  MemoryEstimate& operator+=(const MemoryEstimate& other) {
    parts.insert(parts.end(), other.parts.begin(), other.parts.end());
    return *this;
  }
  // The bytes of the part of that name (0 when there is none).
  std::uint64_t bytes(std::string_view name) const;
  // Every part at once: the peak where a kept covariance lives on through
  // the next box, a little above it where the solve's memory goes before the
  // files are written.
  std::uint64_t total() const;
};

// The generator's parts, made with `threads` threads (0: all cores) and, for
// a series, with its amplitude cache: "field" (field_size floats), "planes"
// (the three Nyquist planes of the inverse transform), "amplitude cache" and
// "threads" (each thread's row of amplitudes, the normals drawn ahead).
MemoryEstimate estimate_memory(const CheckedParameters& parameters, int threads,
                               bool cache_amplitudes);

// Bytes the system can give now without swapping: MemAvailable, capped by the
// control group's limit where one is set (Linux), or the available physical
// memory (Windows). 0 when it cannot tell.
std::uint64_t available_memory();

// "12.0 GiB", "96.0 MiB", "512 bytes".
std::string memory_text(std::uint64_t bytes);

// The parts as text, those of 0 bytes left out but the first: "field 12.0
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

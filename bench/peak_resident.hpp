// The process's resident-set high-water mark, for the memory benchmarks.
#pragma once

#include <sys/resource.h>

namespace sarvelo::bench {

inline long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

}  // namespace sarvelo::bench

// The library's answer to its shared-library loader, kept apart from the
// Windows entry routine so that the same answer is built and tested on every
// platform.
#pragma once

#include <cstdint>

namespace sarvelo {

// Answers one notification of the loader (process attach or detach, thread
// attach or detach, or any value a future loader may send): always 1, that
// is success. The library needs nothing set up when it is loaded and nothing
// cleaned up when it is unloaded; its process-wide storage starts as zeros.
constexpr int answer_load_notification(std::uint32_t /*reason*/) noexcept { return 1; }

}  // namespace sarvelo

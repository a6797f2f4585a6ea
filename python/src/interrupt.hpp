// Ctrl-C while the library works with the GIL released: a progress callback
// that looks for Python's pending signals (at most every 50 ms) and stops the
// box by throwing; the caller turns that into the pending KeyboardInterrupt.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <exception>
#include <functional>

// Thrown by the callback when a signal handler raised; the Python error is
// set on the calling thread.
struct PythonSignal : std::exception {};

// The progress callback; it runs on the calling thread, which released the
// GIL.
inline std::function<void(double)> signal_check() {
  auto last = std::make_shared<std::chrono::steady_clock::time_point>();
  return [last](double) {
    const auto now = std::chrono::steady_clock::now();
    if (now - *last < std::chrono::milliseconds(50)) return;
    *last = now;
    pybind11::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() != 0) throw PythonSignal();
  };
}

// Runs `work` (which releases the GIL and passes signal_check() to the
// library); a signal that stopped it is raised as its Python exception.
template <typename Work>
auto interruptible(Work work) {
  try {
    return work();
  } catch (const PythonSignal&) {
    throw pybind11::error_already_set();
  }
}

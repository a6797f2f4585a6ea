// A small pool of worker threads for the independent work of one box.
//
// Work is a count of items handed out in increasing order to whichever
// participant is free; the calling thread takes part as worker 0. Results must
// not depend on which worker runs an item, only on the item, so every caller
// keeps its items independent: that is what makes the bits of a box the same
// for every thread count.
#pragma once

#include <optional>

#include "numerics/isa.hpp"

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sarvelo {

// More threads than this are never started: far beyond any machine's cores,
// and a request above it is a mistake rather than a wish.
inline constexpr unsigned kMaxThreads = 1024;

// Cores this process may run on (its CPU affinity where the system has one),
// at least 1.
unsigned available_cores();

// Worker count for a request: 0 means every core this process may use,
// anything else is taken as it is; at most kMaxThreads.
unsigned resolve_thread_count(int requested);

class ThreadPool {
 public:
  // `participants` counts the calling thread, so 1 starts no thread at all.
  // Threads that cannot be created are done without: size() tells how many
  // take part (at least the caller).
  explicit ThreadPool(unsigned participants);
  // The same, asking may_start(worker) before starting each thread: false
  // stands for a thread the system refused (for tests).
  ThreadPool(unsigned participants, const std::function<bool(unsigned)>& may_start);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  unsigned size() const { return participants_; }

  // Runs task(item, worker) for every item in [0, count), worker in
  // [0, size()), and returns when all have finished. If items throw, no new
  // items start and the exception of the lowest failing item is rethrown:
  // every item below it has run, so that is the first failure in item order.
  void for_each(std::size_t count, const std::function<void(std::size_t, unsigned)>& task);

  // Runs task(worker) once on every participant at the same time, for work
  // that coordinates itself (a producer and its consumers). Exceptions as
  // above, by worker index.
  void on_every_worker(const std::function<void(unsigned)>& task);

 private:
  // Hands `task` to the workers: `count` items, or one call per worker.
  void start_job(const std::function<void(std::size_t, unsigned)>& task, std::size_t count,
                 bool every_worker);
  void work(unsigned worker);
  void run_job(unsigned worker);

  unsigned participants_;
  std::vector<std::jthread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  // The current job: items handed out from next_ up to count_.
  const std::function<void(std::size_t, unsigned)>* task_ = nullptr;
  std::size_t count_ = 0, next_ = 0;
  unsigned generation_ = 0, busy_ = 0;
  bool stopping_ = false, failed_ = false, every_worker_ = false;
  std::size_t failed_item_ = 0;
  std::exception_ptr failure_;
  // The caller's instruction-set override, carried over to the workers.
  std::optional<Isa> isa_;
};

}  // namespace sarvelo

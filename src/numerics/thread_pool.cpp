// The worker pool: one job at a time, items under one lock, the caller as
// worker 0.
#include "numerics/thread_pool.hpp"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#ifdef __linux__
#include <sched.h>
#endif

namespace sarvelo {

// Shares the items of one job between the calling thread and a fixed set of workers. start_job
// publishes the job under mutex_ and raises generation_, which releases the workers waiting in
// work; they then make their single call or draw items through run_job. Each participant lowers
// busy_ once, and the caller waits for zero before it returns, so the task is only borrowed. A
// task must not start another job on the same pool, as that would overwrite the running one.
unsigned available_cores() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

unsigned resolve_thread_count(int requested) {
  // A negative request falls through to the core count, as 0 does; the sign test also keeps the
  // cast from turning -1 into a huge number.
  if (requested > 0) return std::min(static_cast<unsigned>(requested), kMaxThreads);
  return std::min(available_cores(), kMaxThreads);
}

ThreadPool::ThreadPool(unsigned participants)
    : ThreadPool(participants, [](unsigned) { return true; }) {}

ThreadPool::ThreadPool(unsigned participants, const std::function<bool(unsigned)>& may_start)
    : participants_(std::clamp(participants, 1u, kMaxThreads)) {
  // A thread the system will not give (a process limit, no memory for its
  // stack) leaves the pool smaller: the work is the same, only slower.
  try {
    threads_.reserve(participants_ - 1);
    for (unsigned w = 1; w < participants_; ++w) {
      if (!may_start(w)) break;
      threads_.emplace_back([this, w] { work(w); });
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  // start_job sets busy_ from this, so counting a thread that never started would leave the caller
  // waiting forever.
  participants_ = static_cast<unsigned>(threads_.size()) + 1;
}

ThreadPool::~ThreadPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joining must happen here: threads_ is declared before mutex_ and wake_, so by itself it would
  // be destroyed after them, with workers still using both.
  threads_.clear();  // joins
}

void ThreadPool::work(unsigned worker) {
  unsigned seen = 0;
  for (;;) {
    bool own_item;
    std::optional<Isa> isa;
    {
      std::unique_lock lock(mutex_);
      // Comparing generations lets a worker that arrives after the notification still find the
      // job, and stops it from taking the same job twice.
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      own_item = every_worker_;
      isa = isa_;
    }
    const IsaOverride scope(isa);
    if (own_item) {
      (*task_)(worker, worker);  // catches its own exceptions
      const std::lock_guard lock(mutex_);
      if (--busy_ == 0) done_.notify_all();
    } else {
      run_job(worker);
    }
  }
}

void ThreadPool::run_job(unsigned worker) {
  for (;;) {
    std::size_t item;
    {
      const std::lock_guard lock(mutex_);
      if (next_ >= count_ || failed_) break;
      item = next_++;
    }
    try {
      (*task_)(item, worker);
    } catch (...) {
      const std::lock_guard lock(mutex_);
      // If items 3 and 5 are both running and 5 fails first, a later failure of 3 replaces it.
      if (!failed_ || item < failed_item_) {
        failed_ = true;
        failed_item_ = item;
        failure_ = std::current_exception();
      }
    }
  }
  const std::lock_guard lock(mutex_);
  if (--busy_ == 0) done_.notify_all();
}

void ThreadPool::start_job(const std::function<void(std::size_t, unsigned)>& task,
                           std::size_t count, bool every_worker) {
  {
    const std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    failed_ = false;
    failure_ = nullptr;
    busy_ = participants_;
    isa_ = IsaOverride::current();
    ++generation_;
    every_worker_ = every_worker;
  }
  wake_.notify_all();
}

void ThreadPool::for_each(std::size_t count,
                          const std::function<void(std::size_t, unsigned)>& task) {
  if (count == 0) return;
  if (participants_ == 1 || count == 1) {
    for (std::size_t item = 0; item < count; ++item) task(item, 0);
    return;
  }
  start_job(task, count, false);
  run_job(0);
  std::exception_ptr failure;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    task_ = nullptr;
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void ThreadPool::on_every_worker(const std::function<void(unsigned)>& task) {
  if (participants_ == 1) {
    task(0);
    return;
  }
  // Worker w runs item w: every participant is busy at the same time.
  std::vector<std::exception_ptr> failures(participants_);
  const std::function<void(std::size_t, unsigned)> own = [&](std::size_t, unsigned worker) {
    try {
      task(worker);
    } catch (...) {
      // Each worker writes only its own slot, so no lock is needed.
      failures[worker] = std::current_exception();
    }
  };
  start_job(own, 0, true);  // nothing for run_job to hand out
  own(0, 0);
  {
    std::unique_lock lock(mutex_);
    // The caller skips run_job here, so it gives up its own share of busy_ itself.
    --busy_;
    done_.wait(lock, [&] { return busy_ == 0; });
    task_ = nullptr;
    every_worker_ = false;
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace sarvelo

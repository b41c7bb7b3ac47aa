#include "base/worker_pool.h"

#include <exception>
#include <system_error>
#include <thread>

namespace tolvane {

struct WorkerPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> tasks;
  std::size_t idle = 0;
  std::size_t threads = 0;
  bool closing = false;
  std::chrono::milliseconds linger;
};

WorkerPool::WorkerPool(std::chrono::milliseconds idle_linger) : shared_(new Shared) {
  shared_->linger = idle_linger;
}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(shared_->mutex);
  shared_->closing = true;
  if (shared_->threads == 0) {
    lock.unlock();
    delete shared_;
    return;
  }
  shared_->wake.notify_all();  // the last worker to leave frees the shared block
}

void WorkerPool::post(std::move_only_function<void()> task) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->idle > shared_->tasks.size()) {
    shared_->tasks.push_back(std::move(task));
    shared_->wake.notify_one();
    return;
  }
  // Started under the lock, which the new worker waits for before it looks at the tasks.
  std::thread worker;
  try {
    worker = std::thread(&WorkerPool::work, shared_);
  } catch (const std::system_error&) {
    // The system gives no more threads. A running worker takes the task once it is free;
    // with none running, the task is not taken and the caller hears why.
    if (shared_->threads == 0) throw;
    shared_->tasks.push_back(std::move(task));
    return;
  }
  ++shared_->threads;
  shared_->tasks.push_back(std::move(task));
  worker.detach();
}

void WorkerPool::work(Shared* s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    if (!s->tasks.empty()) {
      auto task = std::move(s->tasks.front());
      s->tasks.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task's failure is its own; the worker lives on.
      }
      task = nullptr;
      lock.lock();
      continue;
    }
    if (s->closing) break;
    ++s->idle;
    bool woke = s->wake.wait_for(lock, s->linger, [s] { return !s->tasks.empty() || s->closing; });
    --s->idle;
    if (!woke) break;
  }
  bool last = --s->threads == 0 && s->closing;
  lock.unlock();
  if (last) delete s;
}

}  // namespace tolvane

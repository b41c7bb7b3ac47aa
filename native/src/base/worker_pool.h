#pragma once
// The async runtime's workers. Engine commands block their worker until the engine exits, with
// no time limit, so a fixed pool could be starved by slow queries: this pool starts another
// thread whenever a task arrives and no worker is idle, and lets idle workers go after a while.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tolvane {

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::milliseconds idle_linger = std::chrono::seconds(30));
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Workers are detached: tasks still running when the program ends are not waited for.
  ~WorkerPool();

  // Runs task on an idle worker or a new one. When the system refuses a new thread, a running
  // worker takes the task once it is free; with no worker running, std::system_error is thrown
  // and the task is dropped.
  void post(std::move_only_function<void()> task);

 private:
  struct Shared;
  static void work(Shared* s);
  Shared* shared_;  // outlives the pool while workers still run
};

}  // namespace tolvane

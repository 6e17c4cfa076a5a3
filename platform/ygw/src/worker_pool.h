// A small fixed pool of framework threads that run queued jobs in order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ygw {

class WorkerPool {
 public:
  explicit WorkerPool(int threads = 4);
  ~WorkerPool();

  // Queues a job; starts the threads on first use.
  void post(std::function<void()> job);
  // Lets the queued jobs finish and joins the threads. REQUIRES: not called
  // from a pool thread. The pool starts again on the next post.
  void stop();

 private:
  void run();

  const int _size;
  mutable std::mutex _mu;
  std::condition_variable _cv;
  std::deque<std::function<void()>> _jobs;
  std::vector<std::thread> _threads;
  bool _stopping = false;
};

}  // namespace ygw

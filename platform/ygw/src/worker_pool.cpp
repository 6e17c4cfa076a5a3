/*
 * Runs posted jobs on a pool of threads started on demand. post queues a job under _mu and starts
 * _size threads when none exist. run takes jobs in queue order until stop sets _stopping and the
 * queue is empty. stop joins the threads and starts a new set if jobs were queued meanwhile.
 */
#include "worker_pool.h"

#include "qtr1.h"

QTR1_UNIT("ygw", "06.10");

namespace ygw {

WorkerPool::WorkerPool(int threads) : _size(threads) {}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::post(std::function<void()> job) {
  std::lock_guard<std::mutex> g(_mu);
  _jobs.push_back(std::move(job));
  // While a stop is joining, no threads start here; the job stays queued for stop's restart.
  if (_threads.empty() && !_stopping) {
    for (int i = 0; i < _size; i++) {
      _threads.emplace_back([this] { run(); });
    }
  }
  _cv.notify_one();
}

void WorkerPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(_mu);
    if (_threads.empty()) return;
    _stopping = true;
    // Threads are moved out under the lock but joined after it is released, because each thread
    // needs _mu to drain the queue and leave.
    threads.swap(_threads);
    _cv.notify_all();
  }
  for (auto& t : threads) t.join();
  std::lock_guard<std::mutex> g(_mu);
  _stopping = false;
  // Jobs posted while the threads were ending start a fresh pool.
  if (!_jobs.empty()) {
    for (int i = 0; i < _size; i++) {
      _threads.emplace_back([this] { run(); });
    }
  }
}

void WorkerPool::run() {
  QTR1_FUNCTION("WorkerPool::run");
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> g(_mu);
      _cv.wait(g, [this] { return _stopping || !_jobs.empty(); });
      if (_jobs.empty()) break;  // stopping and drained
      job = std::move(_jobs.front());
      _jobs.pop_front();
    }
    try {
      // The job runs without _mu held, so it may post further jobs; exceptions are caught because
      // one leaving a std::thread function would call std::terminate.
      job();
    } catch (const std::exception& e) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: framework job ended by exception: %s", e.what());
    } catch (...) {
      QTR1_TRACE_IF(QTR1_ERROR, "Error: framework job ended by an unknown exception");
    }
  }
  QTR1_RETURN_VOID();
}

}  // namespace ygw

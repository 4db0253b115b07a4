#include "platform/gdi/render/worker_threads.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace gdi {

namespace {

// More than four threads gained nothing measurable, even for a 27 MB image.
std::atomic<int> deflateThreads{int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u))};

thread_local bool onDeflateThread = false;

}  // namespace

void SetDeflateThreads(int threads) { deflateThreads = std::max(threads, 1); }
int DeflateThreads() { return deflateThreads; }
bool OnDeflateThread() { return onDeflateThread; }

// Threads started at the first job a process hands over; a process made by
// fork after that starts its own.
class DeflateWorkers {
 public:
  static DeflateWorkers& ForThisProcess() {
    static std::mutex guard;
    static DeflateWorkers* workers = nullptr;  // left to the process's end: threads wait in it
    std::lock_guard lock(guard);
    if (!workers || workers->pid_ != ::getpid()) workers = new DeflateWorkers(DeflateThreads());
    return *workers;
  }

  void Submit(std::shared_ptr<ThreadJob> job, std::size_t heldBytes) {
    {
      std::unique_lock lock(mutex_);
      // A job larger than the bound goes once nothing else is held.
      finished_.wait(lock, [&] { return held_ == 0 || held_ + heldBytes <= kHeldJobBytes; });
      job->workers_ = this;
      job->heldBytes_ = heldBytes;
      held_ += heldBytes;
      queue_.push_back(std::move(job));
    }
    work_.notify_one();
  }

  static void RunHere(ThreadJob& job) {
    Run(job);
    job.done_ = true;
  }

  static void Wait(ThreadJob& job) {
    // A job run where it was started was done before it could be waited for.
    if (DeflateWorkers* workers = job.workers_) {
      std::unique_lock lock(workers->mutex_);
      workers->finished_.wait(lock, [&] { return job.done_; });
    }
    if (job.error_) std::rethrow_exception(job.error_);
  }

 private:
  explicit DeflateWorkers(int threads) : pid_(::getpid()) {
    for (int i = 0; i < threads; ++i) std::thread([this] { Serve(); }).detach();
  }

  static void Run(ThreadJob& job) {
    try {
      job.Run();
    } catch (...) {
      job.error_ = std::current_exception();
    }
  }

  void Serve() {
    onDeflateThread = true;
    for (;;) {
      std::shared_ptr<ThreadJob> job;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      Run(*job);
      {
        std::lock_guard lock(mutex_);
        job->done_ = true;
        held_ -= job->heldBytes_;
      }
      finished_.notify_all();
    }
  }

  pid_t pid_;
  std::mutex mutex_;
  std::condition_variable work_, finished_;
  std::deque<std::shared_ptr<ThreadJob>> queue_;
  std::size_t held_ = 0;  // input of the jobs not yet done
};

void StartJob(std::shared_ptr<ThreadJob> job, std::size_t heldBytes) {
  if (DeflateThreads() > 1 && !OnDeflateThread() && heldBytes >= kSmallestJobBytes) {
    DeflateWorkers::ForThisProcess().Submit(std::move(job), heldBytes);
    return;
  }
  DeflateWorkers::RunHere(*job);
}

void WaitForJob(ThreadJob& job) { DeflateWorkers::Wait(job); }

}  // namespace gdi

// The threads that compress images while the drawing thread goes on: the
// bands of a large image (gdi::FilteredRows) and small images whole
// (gdi::Later), in the order they were handed over.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace gdi {

// How many threads may compress; 1 keeps every image on the calling
// thread, as a batch whose worker processes already fill the processors
// wants. Set before the first image.
void SetDeflateThreads(int threads);
int DeflateThreads();
// Whether the calling thread is one of them: work done there never waits
// for the others.
bool OnDeflateThread();

class DeflateWorkers;

// A piece of work for those threads.
class ThreadJob {
 public:
  virtual ~ThreadJob() = default;
  virtual void Run() = 0;

 private:
  friend class DeflateWorkers;
  DeflateWorkers* workers_ = nullptr;  // the threads it was handed to; none when run where it was started
  bool done_ = false;
  std::exception_ptr error_;
  std::size_t heldBytes_ = 0;
};

// Of what waits for the threads, at most this much input is held: past it,
// StartJob waits for the threads to catch up.
inline constexpr std::size_t kHeldJobBytes = std::size_t(4) << 20;

// Work on less input than this is done where it is started: handing it
// over and waking a thread cost more than it takes.
inline constexpr std::size_t kSmallestJobBytes = std::size_t(16) << 10;

// Hands `job` to a thread, which it keeps alive, counting `heldBytes` of
// input against kHeldJobBytes until it is done; runs it here when only one
// thread is allowed, when called from one of them, or for less than
// kSmallestJobBytes.
void StartJob(std::shared_ptr<ThreadJob> job, std::size_t heldBytes);
// Waits until `job` is done; rethrows what it threw.
void WaitForJob(ThreadJob& job);

// A value made on a thread while the caller goes on; `make` owns its input,
// which is let go as soon as the value is made.
template <class T>
class Later {
 public:
  Later(std::function<T()> make, std::size_t heldBytes) : job_(std::make_shared<Job>(std::move(make))) {
    StartJob(job_, heldBytes);
  }
  // Waits for the value; rethrows what making it threw.
  T& Get() {
    WaitForJob(*job_);
    return job_->value;
  }

 private:
  struct Job final : ThreadJob {
    explicit Job(std::function<T()> m) : make(std::move(m)) {}
    void Run() override {
      std::function<T()> once;
      once.swap(make);
      value = once();
    }
    std::function<T()> make;
    T value{};
  };
  std::shared_ptr<Job> job_;
};

}  // namespace gdi

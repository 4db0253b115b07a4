#include "cli/batch.h"

#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>

#include "platform/vcl/vcl.h"

namespace cli {
namespace {

// Hands outcomes on in input order, holding back those that finish early.
class OrderedReport {
 public:
  OrderedReport(std::size_t inputs, const Report& report) : outcomes_(inputs), report_(report) {}
  void Add(std::size_t input, Outcome outcome) {
    if (input >= outcomes_.size() || outcomes_[input]) return;
    outcomes_[input] = std::move(outcome);
    while (next_ < outcomes_.size() && outcomes_[next_]) {
      report_(next_, *outcomes_[next_]);
      outcomes_[next_++].reset();
    }
  }
  bool Has(std::size_t input) const {
    return input < next_ || (input < outcomes_.size() && outcomes_[input].has_value());
  }

 private:
  std::vector<std::optional<Outcome>> outcomes_;
  std::size_t next_ = 0;
  const Report& report_;
};

Outcome RunOne(const Work& work, std::size_t input) {
  try {
    return work(input);
  } catch (const std::exception& e) {
    return {{}, e.what()};
  } catch (...) {
    return {{}, "failed for an unknown reason"};
  }
}

// Converts inputs one after the other on this thread while the files of the
// ones before are finished (written out, closed, renamed into place) on the
// write-behind thread. An outcome is handed on, in input order, once its
// files are in place; a failure of that finishing is the input's error.
class ConvertAhead {
 public:
  using Deliver = std::function<void(std::size_t input, Outcome outcome)>;
  ConvertAhead(const Work& work, Deliver deliver) : work_(work), deliver_(std::move(deliver)) {}

  // `follows`: an earlier input of its unit wrote the same files, and this
  // one must find them in place (--no-clobber, and the last one winning).
  void Run(std::size_t input, bool follows) {
    if (follows) Settle();
    behind_.BeginJob();
    Outcome outcome = RunOne(work_, input);
    pending_.push_back({input, std::move(outcome), behind_.EndJob()});
    while (!pending_.empty() && (pending_.front().files.Done() || pending_.size() > kMaxPending)) DeliverFirst();
  }

  // Waits for every file handed over and delivers what is left.
  void Settle() {
    while (!pending_.empty()) DeliverFirst();
  }

 private:
  struct Pending {
    std::size_t input;
    Outcome outcome;
    vcl::TWriteBehind::Job files;
  };
  // Converted inputs whose files may still be open: a few, so that open
  // files and held outcomes stay few.
  static constexpr std::size_t kMaxPending = 4;

  void DeliverFirst() {
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    // It failed before anything that came after it in the conversion.
    if (std::string failure = p.files.Wait(); !failure.empty()) p.outcome.error = std::move(failure);
    deliver_(p.input, std::move(p.outcome));
  }

  const Work& work_;
  Deliver deliver_;
  std::deque<Pending> pending_;
  vcl::TWriteBehind behind_;  // first to go: its files are finished before the rest
};

void ConvertUnit(const std::vector<std::size_t>& unit, ConvertAhead& converter) {
  for (std::size_t k = 0; k < unit.size(); ++k) converter.Run(unit[k], k > 0);
}

// ---- Messages from a worker ---------------------------------------------------------
// 'S' unit: the worker took that unit. 'R' input notices error warning: an outcome.

void PutNumber(std::string& s, std::uint64_t v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); }
void PutText(std::string& s, const std::string& text) {
  PutNumber(s, text.size());
  s += text;
}

bool WriteAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// Reads messages off the front of a buffer of bytes received so far.
class MessageReader {
 public:
  explicit MessageReader(const std::string& buffer) : buffer_(buffer) {}
  std::size_t consumed() const { return consumed_; }

  // One whole message, or false when the rest has not arrived yet.
  bool Next(char& kind, std::uint64_t& number, Outcome& outcome) {
    std::size_t at = consumed_;
    if (at >= buffer_.size()) return false;
    kind = buffer_[at++];
    if (!Number(at, number)) return false;
    if (kind == 'R' && !(Text(at, outcome.notices) && Text(at, outcome.error) && Text(at, outcome.warning)))
      return false;
    consumed_ = at;
    return true;
  }

 private:
  bool Number(std::size_t& at, std::uint64_t& v) const {
    if (buffer_.size() - at < sizeof v) return false;
    std::memcpy(&v, buffer_.data() + at, sizeof v);
    at += sizeof v;
    return true;
  }
  bool Text(std::size_t& at, std::string& text) const {
    std::uint64_t size;
    if (!Number(at, size) || buffer_.size() - at < size) return false;
    text.assign(buffer_, at, std::size_t(size));
    at += std::size_t(size);
    return true;
  }

  const std::string& buffer_;
  std::size_t consumed_ = 0;
};

// ---- Workers -------------------------------------------------------------------------

using Units = std::vector<std::vector<std::size_t>>;

// The next unit to take, shared by every worker of the batch. Without shared
// memory it counts in this process alone, and no worker may be started.
class SharedCounter {
 public:
  SharedCounter() {
    void* page = ::mmap(nullptr, sizeof(Counter), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) counter_ = new (page) Counter(0);
  }
  ~SharedCounter() {
    if (counter_ != &local_) ::munmap(counter_, sizeof(Counter));
  }
  SharedCounter(const SharedCounter&) = delete;
  SharedCounter& operator=(const SharedCounter&) = delete;
  bool shared() const { return counter_ != &local_; }
  std::size_t Take() { return counter_->fetch_add(1); }
  std::size_t Peek() const { return counter_->load(); }

 private:
  using Counter = std::atomic<std::size_t>;
  static_assert(Counter::is_always_lock_free, "the counter is shared between processes");
  Counter local_{0};
  Counter* counter_ = &local_;
};

[[noreturn]] void WorkerMain(int fd, SharedCounter& counter, const Units& units, const Work& work) {
  std::signal(SIGPIPE, SIG_IGN);
  for (std::size_t u = counter.Take(); u < units.size(); u = counter.Take()) {
    std::string started(1, 'S');
    PutNumber(started, u);
    if (!WriteAll(fd, started)) break;
    for (std::size_t input : units[u]) {
      const Outcome o = RunOne(work, input);
      std::string result(1, 'R');
      PutNumber(result, input);
      PutText(result, o.notices);
      PutText(result, o.error);
      PutText(result, o.warning);
      if (!WriteAll(fd, result)) ::_exit(1);
    }
  }
  ::_exit(0);
}

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  std::string received;
  std::optional<std::size_t> unit;  // the unit it works on
};

std::string HowItEnded(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* name = ::strsignal(sig);
    return "the converter stopped on signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "") +
           " while converting it";
  }
  return "the converter exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
         " while converting it";
}

class Pool {
 public:
  Pool(const Units& units, const Work& work, OrderedReport& report, const Abandoned& abandoned)
      : units_(units), work_(work), report_(report), abandoned_(abandoned) {}

  void Run(int jobs) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);  // a worker must not write the parent's buffered output again
    for (int i = 0; i < jobs && Spawn(); ++i) {
    }
    while (!workers_.empty()) Wait();
    // Units no worker could take (fork failed from the start) run here.
    ConvertAhead converter(work_, [&](std::size_t input, Outcome o) { report_.Add(input, std::move(o)); });
    for (std::size_t u = counter_.Take(); u < units_.size(); u = counter_.Take()) ConvertUnit(units_[u], converter);
    converter.Settle();
  }

 private:
  bool Spawn() {
    if (!counter_.shared() || counter_.Peek() >= units_.size()) return false;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
    if (pid == 0) {
      ::close(fds[0]);
      for (const Worker& w : workers_) ::close(w.fd);
      WorkerMain(fds[1], counter_, units_, work_);
    }
    ::close(fds[1]);
    workers_.push_back({pid, fds[0], {}, {}});
    return true;
  }

  void Wait() {
    std::vector<pollfd> polls;
    for (const Worker& w : workers_) polls.push_back({w.fd, POLLIN, 0});
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) return;
      for (pollfd& p : polls) p.revents = POLLHUP;  // read each pipe to its end
    }
    for (std::size_t i = workers_.size(); i-- > 0;) {
      if (!polls[i].revents) continue;
      Worker& w = workers_[i];
      char buffer[65536];
      const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        w.received.append(buffer, std::size_t(n));
        Take(w);
        continue;
      }
      Finish(i);
    }
  }

  void Take(Worker& w) {
    MessageReader reader(w.received);
    char kind;
    std::uint64_t number;
    Outcome outcome;
    while (reader.Next(kind, number, outcome)) {
      if (kind == 'S') w.unit = std::size_t(number);
      if (kind == 'R') report_.Add(std::size_t(number), std::move(outcome));
    }
    w.received.erase(0, reader.consumed());
  }

  // A worker closed its end: it is done, or it died in the middle of a unit.
  void Finish(std::size_t i) {
    Worker w = std::move(workers_[i]);
    workers_.erase(workers_.begin() + std::ptrdiff_t(i));
    ::close(w.fd);
    int status = 0;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (w.unit && w.unit < units_.size()) {
      for (std::size_t input : units_[*w.unit]) {
        if (!clean && abandoned_) abandoned_(input, long(w.pid));
        if (!report_.Has(input)) report_.Add(input, {{}, HowItEnded(status)});
      }
    }
    if (!clean) Spawn();  // the units it would have taken go to a new worker
  }

  const Units& units_;
  const Work& work_;
  OrderedReport& report_;
  const Abandoned& abandoned_;
  SharedCounter counter_;
  std::vector<Worker> workers_;
};

}  // namespace

void RunBatch(const Units& units, int jobs, const Work& work, const Report& report, const Abandoned& abandoned) {
  std::size_t inputs = 0;
  for (const auto& unit : units)
    for (std::size_t input : unit) inputs = std::max(inputs, input + 1);
  OrderedReport ordered(inputs, report);
  if (units.size() == 1 && units.front().size() == 1) {
    // Nothing to draw while it is finished: no thread for it.
    ordered.Add(units.front().front(), RunOne(work, units.front().front()));
    return;
  }
  if (jobs <= 1 || units.size() <= 1) {
    ConvertAhead converter(work, [&](std::size_t input, Outcome o) { ordered.Add(input, std::move(o)); });
    for (const auto& unit : units) ConvertUnit(unit, converter);
    converter.Settle();
    return;
  }
  Pool pool(units, work, ordered, abandoned);
  pool.Run(int(std::min<std::size_t>(std::size_t(jobs), units.size())));
  // A worker that died after taking a unit and before saying so leaves that
  // unit's inputs without an outcome; they still count as failed.
  for (std::size_t input = 0; input < inputs; ++input)
    if (!ordered.Has(input)) ordered.Add(input, {{}, "the converter stopped before converting it"});
}

int AvailableProcessors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return int(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace cli

#include "platform/vcl/vcl.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>
#include <utility>

namespace vcl {

// ---- Components -------------------------------------------------------------

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_) owner_->Insert(this);
}

TComponent::~TComponent() {
  // Children go first, newest first; each is detached before it is deleted so
  // that it does not try to remove itself from a list being emptied.
  while (!children_.empty()) {
    TComponent* child = children_.back();
    children_.pop_back();
    child->owner_ = nullptr;
    delete child;
  }
  if (owner_) owner_->Remove(this);
}

void TComponent::Remove(TComponent* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it != children_.end()) children_.erase(it);
}

// ---- String lists -----------------------------------------------------------

namespace {

[[noreturn]] void ListIndexError(int i) {
  throw ERangeError("List index out of bounds (" + std::to_string(i) + ")");
}

std::string ErrnoText(int err) { return std::strerror(err); }

}  // namespace

const std::string& TStringList::operator[](int i) const {
  if (i < 0 || i >= Count()) ListIndexError(i);
  return lines_[std::size_t(i)];
}

void TStringList::Set(int i, const std::string& s) {
  if (i < 0 || i >= Count()) ListIndexError(i);
  lines_[std::size_t(i)] = s;
}

int TStringList::Add(const std::string& s, void* object) {
  lines_.push_back(s);
  objects_.push_back(object);
  return Count() - 1;
}

void TStringList::Insert(int i, const std::string& s) {
  if (i < 0 || i > Count()) ListIndexError(i);
  lines_.insert(lines_.begin() + i, s);
  objects_.insert(objects_.begin() + i, nullptr);
}

void TStringList::Delete(int i) {
  if (i < 0 || i >= Count()) ListIndexError(i);
  lines_.erase(lines_.begin() + i);
  objects_.erase(objects_.begin() + i);
}

void TStringList::Clear() {
  lines_.clear();
  objects_.clear();
}

void* TStringList::Objects(int i) const {
  if (i < 0 || i >= Count()) ListIndexError(i);
  return objects_[std::size_t(i)];
}

void TStringList::SetObject(int i, void* object) {
  if (i < 0 || i >= Count()) ListIndexError(i);
  objects_[std::size_t(i)] = object;
}

std::string TStringList::Text() const {
  std::size_t size = 0;
  for (const std::string& line : lines_) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void TStringList::SetText(const std::string& text) {
  Clear();
  // One pass over the characters: printed PostScript runs to many lines.
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* stop = p;
    while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
    lines_.emplace_back(p, stop);
    objects_.push_back(nullptr);
    if (stop == end) break;
    p = stop + ((*stop == '\r' && stop + 1 < end && stop[1] == '\n') ? 2 : 1);
  }
}

void TStringList::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, TFileStream::fmOpenRead);
  std::string bytes(std::size_t(stream.Size()), '\0');
  stream.ReadBuffer(bytes.data(), std::int64_t(bytes.size()));
  SetText(bytes);
}

void TStringList::SaveToFile(const std::string& fileName) const {
  const std::string text = Text();
  SaveBytesToFile(fileName, text.data(), text.size());
}

// ---- Streams ----------------------------------------------------------------

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

struct TFileStream::Impl {
  std::FILE* file = nullptr;
  std::string name;
};

namespace {

// Opens a file to read, refusing anything but a regular file: a FIFO would
// block the open and a device never ends. The open does not block, so a
// FIFO is refused rather than waited on.
std::FILE* OpenRegularFileToRead(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + ErrnoText(errno));
  struct stat st {};
  std::string refusal;
  if (::fstat(fd, &st) != 0) refusal = ErrnoText(errno);
  else if (S_ISDIR(st.st_mode)) refusal = ErrnoText(EISDIR);
  else if (!S_ISREG(st.st_mode)) refusal = "Not a regular file";
  std::FILE* file = nullptr;
  if (refusal.empty()) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file = ::fdopen(fd, "rb");
    if (!file) refusal = ErrnoText(errno);
  }
  if (!file) {
    ::close(fd);
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + refusal);
  }
  return file;
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, Mode mode) : impl_(std::make_unique<Impl>()) {
  impl_->name = fileName;
  if (mode == fmOpenRead) {
    impl_->file = OpenRegularFileToRead(fileName);
    return;
  }
  impl_->file = std::fopen(fileName.c_str(), "w+b");
  if (!impl_->file) throw EFCreateError("Cannot create file \"" + fileName + "\". " + ErrnoText(errno));
}

TFileStream::~TFileStream() {
  if (impl_ && impl_->file) std::fclose(impl_->file);
}

std::int64_t TFileStream::Size() const {
  std::fflush(impl_->file);
  struct stat st {};
  if (fstat(fileno(impl_->file), &st) != 0) return 0;
  return std::int64_t(st.st_size);
}

std::int64_t TFileStream::Position() const { return std::int64_t(ftello(impl_->file)); }

void TFileStream::Seek(std::int64_t position) { fseeko(impl_->file, off_t(std::max<std::int64_t>(position, 0)), SEEK_SET); }

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  return std::int64_t(std::fread(buffer, 1, std::size_t(count), impl_->file));
}

void TFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return;
  if (std::fwrite(buffer, 1, std::size_t(count), impl_->file) != std::size_t(count) || std::fflush(impl_->file) != 0)
    throw EWriteError("Cannot write file \"" + impl_->name + "\". " + ErrnoText(errno));
}

// ---- Write-behind -----------------------------------------------------------

struct TWriteBehind::Job::State {
  mutable std::mutex mutex;
  mutable std::condition_variable ended;
  bool done = false;
  // Touched by the write-behind thread alone until `done`.
  bool failed = false;
  std::string error;
};

bool TWriteBehind::Job::Done() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

std::string TWriteBehind::Job::Wait() const {
  if (!state_) return {};
  std::unique_lock lock(state_->mutex);
  state_->ended.wait(lock, [&] { return state_->done; });
  return state_->error;
}

struct TWriteBehind::Impl {
  struct Task {
    std::shared_ptr<Job::State> job;
    Step step;  // neither step nor write: the job's last task
    std::function<void(const std::string& piece)> write;
    std::string piece;  // for `write`, given back once written
  };

  struct Spare {
    std::string folder, name;
    int fd = -1;
    void Drop() {
      if (fd < 0) return;
      ::close(std::exchange(fd, -1));
      if (!name.empty()) ::unlink(name.c_str());
    }
  };

  explicit Impl(std::size_t maxHeld) : maxHeld(maxHeld), thread([this] { Run(); }) {}
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    queued.notify_one();
    thread.join();
    spare.Drop();
  }

  void Push(Task task) {
    std::unique_lock lock(mutex);
    const std::size_t bytes = task.piece.size();
    // One piece larger than the bound still goes, alone.
    room.wait(lock, [&] { return held == 0 || held + bytes <= maxHeld; });
    held += bytes;
    tasks.push_back(std::move(task));
    lock.unlock();
    queued.notify_one();
  }

  void GiveBack(std::string piece) {
    piece.clear();
    std::lock_guard lock(mutex);
    if (pieces.size() <= maxHeld / kPieceBytes) pieces.push_back(std::move(piece));
  }

  void Run() {
    tRunning = this;
    for (;;) {
      std::unique_lock lock(mutex);
      queued.wait(lock, [&] { return stopping || !tasks.empty(); });
      if (tasks.empty()) return;
      Task task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      Job::State& job = *task.job;
      if (task.step || task.write) {
        try {
          if (task.step) task.step(job.failed);
          else if (!job.failed) task.write(task.piece);
        } catch (const std::exception& e) {
          if (!std::exchange(job.failed, true)) job.error = e.what();
        } catch (...) {
          if (!std::exchange(job.failed, true)) job.error = "failed for an unknown reason";
        }
      } else {
        std::lock_guard jobLock(job.mutex);
        job.done = true;
        job.ended.notify_all();
      }
      const std::size_t bytes = task.piece.size();
      if (bytes) GiveBack(std::move(task.piece));
      task = {};  // what the step held goes before the room is given back
      lock.lock();
      held -= bytes;
      lock.unlock();
      room.notify_all();
    }
  }

  const std::size_t maxHeld;
  std::mutex mutex;
  std::condition_variable queued, room;
  std::deque<Task> tasks;
  std::size_t held = 0;
  std::vector<std::string> pieces;  // written, for the next
  bool stopping = false;
  std::mutex spareMutex;
  Spare spare;
  std::thread thread;  // last: it starts once the rest is made
  static thread_local Impl* tRunning;  // the write-behind whose thread this is
};

thread_local TWriteBehind::Impl* TWriteBehind::Impl::tRunning = nullptr;

namespace {

// The job open on this thread.
thread_local TWriteBehind* tOwner = nullptr;
thread_local TWriteBehind::Job tJob;

}  // namespace

TWriteBehind::TWriteBehind(std::size_t maxHeldBytes) : impl_(std::make_unique<Impl>(maxHeldBytes)) {}

TWriteBehind::~TWriteBehind() {
  if (tOwner == this) EndJob();
}

void TWriteBehind::BeginJob() {
  tOwner = this;
  tJob = {};
  tJob.state_ = std::make_shared<Job::State>();
}

TWriteBehind::Job TWriteBehind::EndJob() {
  Job job = std::exchange(tJob, {});
  tOwner = nullptr;
  if (job.state_) impl_->Push({job.state_, {}, {}, {}});
  return job;
}

void TWriteBehind::Drain() {
  if (Impl::tRunning == impl_.get()) return;  // a step: what came before it is done
  Job marker;
  marker.state_ = std::make_shared<Job::State>();
  impl_->Push({marker.state_, {}, {}, {}});
  marker.Wait();
}

TWriteBehind* TWriteBehind::JobOfThisThread(Job& job) {
  job = tJob;
  return tOwner;
}

void TWriteBehind::Post(const Job& job, Step step) {
  // Queued behind the steps after its parent, it would run out of order.
  if (Impl::tRunning == impl_.get()) return step(job.state_->failed);
  impl_->Push({job.state_, std::move(step), {}, {}});
}

std::string TWriteBehind::TakePiece() {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->pieces.empty()) {
      std::string piece = std::move(impl_->pieces.back());
      impl_->pieces.pop_back();
      return piece;
    }
  }
  std::string piece;
  piece.reserve(kPieceBytes);
  return piece;
}

void TWriteBehind::PostPiece(const Job& job, std::string piece, std::function<void(const std::string& piece)> write) {
  if (Impl::tRunning == impl_.get()) {
    if (!job.state_->failed) write(piece);
    return impl_->GiveBack(std::move(piece));
  }
  impl_->Push({job.state_, {}, std::move(write), std::move(piece)});
}

TWriteInPlace::TWriteInPlace() : owner_(std::exchange(tOwner, nullptr)), job_(std::exchange(tJob, {})) {
  if (owner_) owner_->Drain();
}

TWriteInPlace::~TWriteInPlace() {
  tOwner = owner_;
  tJob = job_;
}

// ---- Safe file stream -------------------------------------------------------

namespace {

constexpr char kTemporaryPrefix[] = ".lv";
constexpr char kTemporarySuffix[] = ".tmp";

std::string Base36(std::uint64_t v) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text;
  do text.insert(text.begin(), kDigits[v % 36]);
  while (v /= 36);
  return text;
}

// What the names of a process's temporary files begin with: the process
// shows in the name, so that what a killed writer left can be found.
std::string TemporaryPrefixOf(long writer) { return kTemporaryPrefix + Base36(std::uint64_t(writer)) + "_"; }

// A name no other writer picks: short, so that it fits in any folder where
// the target's name fits.
std::string TemporaryNameIn(const std::filesystem::path& folder, unsigned attempt) {
  std::uint64_t seed = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                       (std::uint64_t(attempt) + 1) * 0x9E3779B97F4A7C15ull;
  std::string random = Base36(seed);
  random.erase(0, random.size() > 8 ? random.size() - 8 : 0);  // the fast-changing digits
  return (folder / (TemporaryPrefixOf(getpid()) + random + kTemporarySuffix)).string();
}

// What writing `fileName` replaces: the file itself, or the file its link
// points to (the link stays).
std::filesystem::path ReplacedFile(const std::string& fileName) {
  std::error_code ec;
  std::filesystem::path finalPath(fileName);
  if (std::filesystem::is_symlink(finalPath, ec)) {
    const auto resolved = std::filesystem::weakly_canonical(finalPath, ec);
    if (!ec) finalPath = resolved;
  }
  return finalPath;
}

std::filesystem::path FolderOf(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  return folder.empty() ? "." : folder;
}

// Whether a file opened with O_TMPFILE can be given a name: through its
// /proc/self/fd link, which needs no privilege.
bool CanLinkUnnamed() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// A fresh temporary file in `folder`: its descriptor and `name`, or -1 and
// errno. Where the file system allows, the file has no name until
// LinkUnnamed gives it one (`name` stays empty).
int CreateTemporaryIn(const std::filesystem::path& folder, std::string& name) {
  name.clear();
  if (CanLinkUnnamed()) {
    const int fd = OpenUnnamedFile(folder.string(), 0666);
    if (fd >= 0 || errno != EOPNOTSUPP) return fd;
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    name = TemporaryNameIn(folder, attempt);
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives the unnamed file `fd` a fresh temporary name in `folder`; false and
// errno when it cannot.
bool LinkUnnamed(int fd, const std::filesystem::path& folder, std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = TemporaryNameIn(folder, attempt);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      name = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace


// The file itself; shared with the steps that finish it behind.
struct TSafeFileStream::Impl {
  std::string target;     // as the caller named it, for messages
  std::string finalName;  // what is replaced: the target, or the file its link points to
  std::string temp;  // empty while the file is unnamed (see CreateTemporaryIn)
  std::FILE* file = nullptr;
  bool synced = false;
  bool committed = false;

  [[noreturn]] void WriteFailed(int err) const {
    throw EWriteError("Cannot write file \"" + target + "\". " + ErrnoText(err));
  }

  void WriteAt(std::int64_t offset, const std::string& bytes) {
    if (!file) WriteFailed(EBADF);
    if (ftello(file) != offset && fseeko(file, off_t(offset), SEEK_SET) != 0) WriteFailed(errno);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) WriteFailed(errno);
  }

  void Commit() {
    if (!file) WriteFailed(EBADF);
    const bool flushed = std::fflush(file) == 0 && (!synced || ::fsync(fileno(file)) == 0);
    if (!flushed) WriteFailed(errno);
    // An unnamed file gets its name only now, for the moment until the
    // rename: a run killed before leaves nothing in the folder.
    if (temp.empty() && !LinkUnnamed(fileno(file), FolderOf(finalName), temp)) WriteFailed(errno);
    if (std::fclose(std::exchange(file, nullptr)) != 0) WriteFailed(errno);
    if (std::rename(temp.c_str(), finalName.c_str()) != 0) WriteFailed(errno);
    committed = true;
  }

  // Leaves the target as it was.
  void Drop() {
    if (file) std::fclose(std::exchange(file, nullptr));
    if (!committed && !temp.empty()) ::unlink(temp.c_str());
  }
};

// The writer's side of a stream whose writing goes behind: the bytes are
// gathered into pieces, each handed over with the place it goes to.
struct TSafeFileStream::Behind {
  TWriteBehind* owner = nullptr;
  TWriteBehind::Job job;
  std::string piece;
  std::int64_t pieceAt = 0;
  std::int64_t position = 0, size = 0;
  bool committed = false;
  std::string folder;  // where the next file is likely to go
};


int TWriteBehind::TakeSpare(const std::string& folder, std::string& name) {
  std::lock_guard lock(impl_->spareMutex);
  Impl::Spare& spare = impl_->spare;
  if (spare.fd < 0 || spare.folder != folder) return -1;
  name = std::move(spare.name);
  return std::exchange(spare.fd, -1);
}

void TWriteBehind::MakeSpare(const std::string& folder) {
  {
    std::lock_guard lock(impl_->spareMutex);
    if (impl_->spare.fd >= 0 && impl_->spare.folder == folder) return;
  }
  Impl::Spare made{folder, {}, -1};
  made.fd = CreateTemporaryIn(folder, made.name);
  if (made.fd < 0) return;  // the next stream makes its own, and says why it cannot
  {
    std::lock_guard lock(impl_->spareMutex);
    std::swap(made, impl_->spare);
  }
  made.Drop();  // one for another folder
}

TSafeFileStream::TSafeFileStream(const std::string& fileName, Durability durability)
    : impl_(std::make_shared<Impl>()) {
  Impl& m = *impl_;
  m.target = fileName;
  m.synced = durability == Durability::Synced;
  auto createFailed = [&](const std::string& reason) -> void {
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
  };
  const std::filesystem::path finalPath = ReplacedFile(fileName);
  struct stat existing {};
  const bool exists = ::stat(finalPath.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) createFailed(ErrnoText(EISDIR));
  // A device or a pipe is not replaced by a file of that name.
  if (exists && !S_ISREG(existing.st_mode)) createFailed("Not a regular file");
  m.finalName = finalPath.string();
  const std::string folder = FolderOf(finalPath).string();
  TWriteBehind::Job job;
  TWriteBehind* const owner = TWriteBehind::JobOfThisThread(job);
  int fd = owner ? owner->TakeSpare(folder, m.temp) : -1;
  if (fd < 0) fd = CreateTemporaryIn(folder, m.temp);
  if (fd < 0) createFailed(ErrnoText(errno));
  // A replaced file keeps its permissions; a new one gets the umask's.
  if (exists) (void)::fchmod(fd, existing.st_mode & 07777);
  m.file = ::fdopen(fd, "w+b");
  if (!m.file) {
    const int err = errno;
    ::close(fd);
    if (!m.temp.empty()) ::unlink(m.temp.c_str());
    createFailed(ErrnoText(err));
  }
  if (owner) {
    behind_ = std::make_unique<Behind>();
    behind_->owner = owner;
    behind_->job = std::move(job);
    behind_->folder = folder;
  }
}

TSafeFileStream::~TSafeFileStream() {
  if (!behind_) {
    impl_->Drop();
    return;
  }
  if (behind_->committed) return;
  try {
    behind_->owner->Post(behind_->job, [impl = impl_](bool) { impl->Drop(); });
  } catch (...) {
    // No memory for the step: the temporary stays, the target as it was.
  }
}

void TSafeFileStream::HandOver() {
  Behind& b = *behind_;
  if (b.piece.empty()) return;
  b.owner->PostPiece(b.job, std::exchange(b.piece, {}),
                     [impl = impl_, at = b.pieceAt](const std::string& bytes) { impl->WriteAt(at, bytes); });
}

void TSafeFileStream::Commit() {
  if (!behind_) return impl_->Commit();
  if (behind_->committed) impl_->WriteFailed(EBADF);
  HandOver();
  behind_->owner->Post(behind_->job, [impl = impl_, owner = behind_->owner, folder = behind_->folder](bool failed) {
    if (failed) return impl->Drop();
    try {
      impl->Commit();
    } catch (...) {
      impl->Drop();
      throw;
    }
    owner->MakeSpare(folder);
  });
  behind_->committed = true;
}

std::int64_t TSafeFileStream::Size() const {
  if (behind_) return behind_->size;
  if (!impl_->file) return 0;
  std::fflush(impl_->file);
  struct stat st {};
  return fstat(fileno(impl_->file), &st) == 0 ? std::int64_t(st.st_size) : 0;
}

std::int64_t TSafeFileStream::Position() const {
  if (behind_) return behind_->position;
  return impl_->file ? std::int64_t(ftello(impl_->file)) : 0;
}

void TSafeFileStream::Seek(std::int64_t position) {
  position = std::max<std::int64_t>(position, 0);
  if (behind_) {
    if (position == behind_->position) return;
    HandOver();
    behind_->position = position;
    return;
  }
  if (impl_->file) fseeko(impl_->file, off_t(position), SEEK_SET);
}

std::int64_t TSafeFileStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (behind_) {
    // What was handed over is written first; meanwhile the file is this thread's.
    if (behind_->committed) return 0;
    HandOver();
    behind_->owner->Drain();
    if (!impl_->file || fseeko(impl_->file, off_t(behind_->position), SEEK_SET) != 0) return 0;
    const std::int64_t got = std::int64_t(std::fread(buffer, 1, std::size_t(count), impl_->file));
    behind_->position += got;
    return got;
  }
  if (!impl_->file) return 0;
  return std::int64_t(std::fread(buffer, 1, std::size_t(count), impl_->file));
}

void TSafeFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return;
  if (behind_) {
    Behind& b = *behind_;
    if (b.committed) impl_->WriteFailed(EBADF);
    // In pieces, so that a large write is never held whole a second time.
    for (const char* bytes = static_cast<const char*>(buffer); count > 0;) {
      if (b.piece.empty()) {
        b.pieceAt = b.position;
        b.piece = b.owner->TakePiece();
      }
      const std::size_t n = std::min(std::size_t(count), TWriteBehind::kPieceBytes - b.piece.size());
      b.piece.append(bytes, n);
      bytes += n;
      count -= std::int64_t(n);
      b.position += std::int64_t(n);
      b.size = std::max(b.size, b.position);
      if (b.piece.size() >= TWriteBehind::kPieceBytes) HandOver();
    }
    return;
  }
  if (!impl_->file) impl_->WriteFailed(EBADF);
  if (std::fwrite(buffer, 1, std::size_t(count), impl_->file) != std::size_t(count)) impl_->WriteFailed(errno);
}

void SaveBytesToFile(const std::string& fileName, const void* bytes, std::size_t size) {
  const TWriteInPlace now;  // the caller learns from the return whether the file is there
  TSafeFileStream file(fileName);
  file.Write(bytes, std::int64_t(size));
  file.Commit();
}

int OpenUnnamedFile(const std::string& folder, unsigned mode) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode_t(mode));
  // File systems without unnamed files refuse in one of these ways.
  if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
  return fd;
}

void RemoveTemporariesOf(long writer, const std::string& fileName) {
  const std::string prefix = TemporaryPrefixOf(writer);
  const std::string_view suffix = kTemporarySuffix;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(FolderOf(ReplacedFile(fileName)), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > prefix.size() + suffix.size() && name.rfind(prefix, 0) == 0 && name.ends_with(suffix)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

void TMemoryStream::Seek(std::int64_t position) { pos_ = std::max<std::int64_t>(position, 0); }

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || pos_ >= Size()) return 0;
  const std::int64_t n = std::min(count, Size() - pos_);
  std::memcpy(buffer, bytes_.data() + pos_, std::size_t(n));
  pos_ += n;
  return n;
}

void TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return;
  const std::size_t end = std::size_t(pos_ + count);
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + pos_, buffer, std::size_t(count));
  pos_ += count;
}

// ---- Float formatting -------------------------------------------------------

namespace {

struct FloatPattern {
  std::string prefix, suffix;
  int minIntDigits = 0;   // zeros before the separator
  int minDecimals = 0;    // zeros after it
  int maxDecimals = 0;    // zeros and '#'s after it
};

FloatPattern ParsePattern(const std::string& pattern) {
  FloatPattern p;
  std::size_t first = pattern.find_first_of("0#.");
  if (first == std::string::npos) {
    p.prefix = pattern;
    return p;
  }
  p.prefix = pattern.substr(0, first);
  std::size_t i = first;
  for (; i < pattern.size() && (pattern[i] == '0' || pattern[i] == '#' || pattern[i] == ','); ++i)
    if (pattern[i] == '0') ++p.minIntDigits;
  if (i < pattern.size() && pattern[i] == '.') {
    for (++i; i < pattern.size() && (pattern[i] == '0' || pattern[i] == '#'); ++i) {
      ++p.maxDecimals;
      if (pattern[i] == '0') p.minDecimals = p.maxDecimals;
    }
  }
  p.suffix = pattern.substr(i);
  return p;
}

// The value's decimal digits and decimal exponent at 15 significant digits,
// the precision a double carries: rounding then happens on these digits, half
// away from zero, so 2.675 becomes 2.68 as a reader expects.
void DecimalDigits(double a, std::string& digits, int& exponent) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", a);  // d.dddddddddddddde±x
  digits.assign(1, buf[0]);
  digits.append(buf + 2, 14);
  exponent = std::atoi(std::strchr(buf, 'e') + 1);
}

}  // namespace

std::string FormatFloat(const std::string& pattern, double value, char decimalSeparator) {
  const FloatPattern p = ParsePattern(pattern);
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";

  std::string digits;
  int exponent = 0;
  DecimalDigits(std::fabs(value), digits, exponent);
  // Integer part: digits[0..exponent], fraction after it. Pad to have the
  // wanted decimals, then round at maxDecimals.
  int intCount = exponent + 1;  // digits before the point (may be <= 0)
  std::string all = digits;
  if (intCount <= 0) {
    all.insert(0, std::size_t(1 - intCount), '0');
    intCount = 1;
  }
  const std::size_t keep = std::size_t(intCount + p.maxDecimals);
  if (all.size() < keep + 1) all.append(keep + 1 - all.size(), '0');
  const bool roundUp = all[keep] >= '5';
  all.resize(keep);
  if (roundUp) {
    int i = int(keep) - 1;
    for (; i >= 0 && all[std::size_t(i)] == '9'; --i) all[std::size_t(i)] = '0';
    if (i >= 0) {
      ++all[std::size_t(i)];
    } else {
      all.insert(0, 1, '1');
      ++intCount;
    }
  }
  std::string intPart = all.substr(0, std::size_t(intCount));
  std::string fracPart = all.substr(std::size_t(intCount));
  // Optional decimals ('#') are dropped when they are trailing zeros.
  while (int(fracPart.size()) > p.minDecimals && fracPart.back() == '0') fracPart.pop_back();
  intPart.erase(0, std::min(intPart.find_first_not_of('0'), intPart.size()));
  if (int(intPart.size()) < p.minIntDigits) intPart.insert(0, std::size_t(p.minIntDigits) - intPart.size(), '0');

  const bool isZero = (intPart + fracPart).find_first_not_of('0') == std::string::npos;
  std::string text = p.prefix;
  // A value that rounds to zero is shown without a sign: "-0.00" means nothing.
  if (value < 0 && !isZero) text += '-';
  text += intPart;
  if (!fracPart.empty()) {
    text += decimalSeparator;
    text += fracPart;
  }
  text += p.suffix;
  return text;
}

std::string FormatFloat(const std::string& pattern, double value) {
  const std::lconv* lc = std::localeconv();
  const char separator = (lc && lc->decimal_point && lc->decimal_point[0]) ? lc->decimal_point[0] : '.';
  return FormatFloat(pattern, value, separator);
}

// ---- Application hooks ------------------------------------------------------

std::function<void(const std::string&, const std::string&)> Application::MessageBox =
    [](const std::string& text, const std::string& caption) {
      std::cerr << (caption.empty() ? std::string() : caption + ": ") << text << '\n';
    };
std::function<void(const std::string&)> Application::ShowException = [](const std::string& message) {
  std::cerr << message << '\n';
};

}  // namespace vcl

// The little of a component library the engine needs: components with owners,
// string lists, file streams, a canvas over a DC, exceptions with messages,
// float formatting, and the application's message and error hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gdi/wintypes.h"

namespace vcl {

// Every error the engine raises: a message text for the user.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};
class EPrinter : public Exception { using Exception::Exception; };
class EFOpenError : public Exception { using Exception::Exception; };    // a file cannot be opened
class EFCreateError : public Exception { using Exception::Exception; };  // a file cannot be created
class EReadError : public Exception { using Exception::Exception; };     // a strict read came short
class EWriteError : public Exception { using Exception::Exception; };
class ERangeError : public Exception { using Exception::Exception; };    // an index out of range
class EInvalidGraphic : public Exception { using Exception::Exception; };  // a picture that cannot be shown
class ERegistryException : public Exception { using Exception::Exception; };

// Root of the persistent classes (the source of Assign).
class TPersistent {
 public:
  virtual ~TPersistent() = default;
};

// A component is owned by its owner and destroyed with it, unless destroyed first.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  TComponent* Owner() const { return owner_; }

 private:
  void Insert(TComponent* child) { children_.push_back(child); }
  void Remove(TComponent* child);
  TComponent* owner_;
  std::vector<TComponent*> children_;
};

// A list of 8-bit strings, each with an optional object (not owned).
class TStringList {
 public:
  int Count() const { return int(lines_.size()); }
  const std::string& operator[](int i) const;  // ERangeError outside 0..Count-1
  void Set(int i, const std::string& s);       // ERangeError outside
  int Add(const std::string& s, void* object = nullptr);
  void Insert(int i, const std::string& s);
  void Delete(int i);
  void Clear();
  void Assign(const TStringList& other) { *this = other; }
  void* Objects(int i) const;
  void SetObject(int i, void* object);
  void BeginUpdate() { ++updating_; }
  void EndUpdate() { if (updating_ > 0) --updating_; }
  // Text joined by CR LF after every line; SetText splits at CR, LF or CR LF.
  std::string Text() const;
  void SetText(const std::string& text);
  // Whole files: lines split at CR, LF or CR LF; written with CR LF after each.
  void LoadFromFile(const std::string& fileName);  // EFOpenError
  void SaveToFile(const std::string& fileName) const;  // EFCreateError, EWriteError
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
  std::vector<void*> objects_;
  int updating_ = 0;
};

class TStream {
 public:
  virtual ~TStream() = default;
  virtual std::int64_t Size() const = 0;
  virtual std::int64_t Position() const = 0;
  virtual void Seek(std::int64_t position) = 0;
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;   // plain: may return fewer bytes
  virtual void Write(const void* buffer, std::int64_t count) = 0;    // EWriteError on failure
  void ReadBuffer(void* buffer, std::int64_t count);                 // strict: EReadError when short
};

// fmOpenRead opens regular files only (EFOpenError for a directory, FIFO or
// device); fmCreate truncates in place, so outputs use TSafeFileStream.
class TFileStream : public TStream {
 public:
  enum Mode { fmOpenRead, fmCreate };
  TFileStream(const std::string& fileName, Mode mode);  // EFOpenError / EFCreateError
  ~TFileStream() override;
  std::int64_t Size() const override;
  std::int64_t Position() const override;
  void Seek(std::int64_t position) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  void Write(const void* buffer, std::int64_t count) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Takes the writing and putting into place of files off the thread that makes
// them. While a job is open on a thread, the TSafeFileStreams that thread
// creates hand their bytes, their close and their rename to this object's one
// thread, which does them in the order they were handed over: a batch draws
// its next file while the last one is finished (on ext4, renaming over a file
// frees the old one's blocks and starts writing the new one back). A job's
// first failure is its result; its later steps are then dropped and their
// temporaries removed. Outside a job, streams write and commit in place.
class TWriteBehind {
 public:
  // What the files of one job came to.
  class Job {
   public:
    bool Done() const;
    // Waits until each file of the job is in place or dropped: the first
    // failure's message, or empty.
    std::string Wait() const;

   private:
    friend class TWriteBehind;
    struct State;
    std::shared_ptr<State> state_;
  };

  // A writer waits while more than `maxHeldBytes` wait to be written, so
  // memory stays bounded when the disk is slower than the drawing.
  explicit TWriteBehind(std::size_t maxHeldBytes = std::size_t(2) << 20);
  ~TWriteBehind();  // finishes what was handed over
  TWriteBehind(const TWriteBehind&) = delete;
  TWriteBehind& operator=(const TWriteBehind&) = delete;

  // Opens a job on the calling thread, which must have none open.
  void BeginJob();
  // Closes it: streams created afterwards write in place.
  Job EndJob();
  // Waits until everything handed over so far is done.
  void Drain();

  // A step of a job, run on the write-behind thread: told whether an earlier
  // step of its job failed; a step that throws fails its job. A step posted
  // by a step runs at once, inside it.
  using Step = std::function<void(bool jobFailed)>;
  // The owner of the calling thread's open job, which goes to `job`; null
  // outside a job.
  static TWriteBehind* JobOfThisThread(Job& job);
  void Post(const Job& job, Step step);

  // Bytes go behind in pieces of this size, in buffers taken from here and
  // given back once written: a batch reuses the same few blocks, where new
  // ones for each piece left the heap growing in holes between them.
  static constexpr std::size_t kPieceBytes = std::size_t(256) << 10;
  std::string TakePiece();  // empty, with room for a piece
  // `write` is given the piece unless an earlier step of the job failed.
  void PostPiece(const Job& job, std::string piece, std::function<void(const std::string& piece)> write);

 private:
  friend class TSafeFileStream;
  // A temporary made ahead in the folder of the last file put into place,
  // for the next stream there: its descriptor and name, or -1.
  int TakeSpare(const std::string& folder, std::string& name);
  void MakeSpare(const std::string& folder);  // on the write-behind thread

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// While alive, the calling thread writes and commits in place, after what its
// open job handed over: for a caller that must know at once that a file is
// there.
class TWriteInPlace {
 public:
  TWriteInPlace();
  ~TWriteInPlace();
  TWriteInPlace(const TWriteInPlace&) = delete;
  TWriteInPlace& operator=(const TWriteInPlace&) = delete;

 private:
  TWriteBehind* owner_;
  TWriteBehind::Job job_;
};

// A file written so that a failure leaves what was there: the bytes go to a
// fresh temporary file in the target's folder, which Commit renames over the
// target when they are complete. Where the file system allows, the
// temporary has no name until then, so that a run killed while writing
// leaves nothing behind. Without Commit (an error, an exception) the
// temporary file is removed and the target is untouched. When the target is
// a symbolic link, the file it points to is replaced and the link stays.
// Created inside a write-behind job, it is opened here and the rest is done
// behind (see TWriteBehind): errors of writing then are the job's.
class TSafeFileStream : public TStream {
 public:
  // Synced: Commit waits until the bytes are on the disk before it renames,
  // so that a crash right after leaves the new file or the old one, whole.
  enum class Durability { Buffered, Synced };
  explicit TSafeFileStream(const std::string& fileName, Durability durability = Durability::Buffered);  // EFCreateError
  ~TSafeFileStream() override;
  TSafeFileStream(const TSafeFileStream&) = delete;
  TSafeFileStream& operator=(const TSafeFileStream&) = delete;

  // Renames the complete file into place; EWriteError naming the target and
  // the reason, the target then untouched. Writes after Commit are errors.
  void Commit();

  std::int64_t Size() const override;
  std::int64_t Position() const override;
  void Seek(std::int64_t position) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  void Write(const void* buffer, std::int64_t count) override;  // EWriteError naming the target

 private:
  struct Impl;
  struct Behind;
  void HandOver();  // the bytes gathered so far go behind
  std::shared_ptr<Impl> impl_;
  std::unique_ptr<Behind> behind_;  // in a write-behind job
};

// Writes `size` bytes to `fileName` through a TSafeFileStream.
void SaveBytesToFile(const std::string& fileName, const void* bytes, std::size_t size);  // EFCreateError, EWriteError

// A new file without a name in `folder` (O_TMPFILE), open to read and write;
// -1 and errno when none can be made, EOPNOTSUPP where the folder's file
// system has no such files (a caller then makes a named one).
int OpenUnnamedFile(const std::string& folder, unsigned mode);

// Removes the temporary files that TSafeFileStreams of the process `writer`
// left beside `fileName` unfinished: what a killed writer leaves.
void RemoveTemporariesOf(long writer, const std::string& fileName);

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::int64_t Size() const override { return std::int64_t(bytes_.size()); }
  std::int64_t Position() const override { return pos_; }
  void Seek(std::int64_t position) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  void Write(const void* buffer, std::int64_t count) override;
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t pos_ = 0;
};

// A canvas over a device context; it does not own the DC.
class TCanvas {
 public:
  TCanvas() = default;
  explicit TCanvas(HDC handle) : handle_(handle) {}
  virtual ~TCanvas() = default;
  HDC Handle() const { return handle_; }
  void SetHandle(HDC h) { handle_ = h; }

 private:
  HDC handle_ = nullptr;
};

// The platform's metafile picture: it always holds an enhanced metafile and
// owns its handle (deleted with the picture or when another is set).
class TMetafile : public TPersistent {
 public:
  TMetafile() = default;
  explicit TMetafile(HENHMETAFILE handle) : handle_(handle) {}
  ~TMetafile() override;
  TMetafile(const TMetafile&) = delete;
  TMetafile& operator=(const TMetafile&) = delete;
  HENHMETAFILE GetHandle() const { return handle_; }
  void SetHandle(HENHMETAFILE handle);  // takes ownership, deletes the old one
  HENHMETAFILE ReleaseHandle();         // gives ownership back to the caller
  bool Empty() const { return handle_ == nullptr; }

 private:
  HENHMETAFILE handle_ = nullptr;
};

// Formats `value` with a pattern of the form "0.00" (digits before and after
// the separator; text after the last zero, such as "mm", is copied). The
// decimal separator is the user's (LC_NUMERIC), unless one is given.
std::string FormatFloat(const std::string& pattern, double value);
std::string FormatFloat(const std::string& pattern, double value, char decimalSeparator);

// The application's hooks: how a message box and an error reach the user.
// The command line writes a line to standard error; the window shows a box.
struct Application {
  static std::function<void(const std::string& text, const std::string& caption)> MessageBox;
  static std::function<void(const std::string& message)> ShowException;
};

}  // namespace vcl

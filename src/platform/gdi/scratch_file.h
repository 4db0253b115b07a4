// A file for bytes too many to hold beside a picture, such as a recording of
// its copy. It never has a name (O_TMPFILE), or loses it as soon as it is
// made, so nothing is left behind however the process ends; it goes when the
// last owner lets it go. Writes are buffered. The first failure is kept:
// every later write and read then does nothing, and Error() gives its errno.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gdi {

class ScratchFile {
 public:
  // A new empty file in `folder`; null, with `*error` set to the errno, when
  // none can be made there.
  static std::shared_ptr<ScratchFile> Create(const std::string& folder, int* error);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  void Append(const void* data, std::size_t size);
  // Over bytes already appended, as a header filled in once its records are known.
  void WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // The appended bytes handed to the file; false when any write failed.
  bool Flush();
  std::uint64_t Size() const { return size_; }
  // Reads `size` bytes at `offset` of what was flushed; false past the end
  // or on a failure.
  bool ReadAt(std::uint64_t offset, void* out, std::size_t size) const;
  // The flushed bytes [from, to) read in pieces of at most `pieceBytes`, each
  // handed to visit, which returns false to stop; false when stopped or when
  // a piece cannot be read.
  bool ForEachPiece(std::uint64_t from, std::uint64_t to, std::size_t pieceBytes,
                    const std::function<bool(const std::uint8_t* data, std::size_t size)>& visit) const;

  int Error() const { return error_; }
  bool Failed() const { return error_ != 0; }
  // Keeps `error` as the failure, unless one is kept already: for a reader
  // that finds the bytes are not what was written.
  void Fail(int error) const;

 private:
  explicit ScratchFile(int fd);

  int fd_;
  std::vector<std::uint8_t> pending_;  // appended, not yet written
  std::uint64_t size_ = 0;             // appended, written or not
  std::uint64_t flushed_ = 0;
  mutable std::atomic<int> error_{0};
};

// Makes a scratch file when one is first needed; null when none can be made.
using ScratchMaker = std::function<std::shared_ptr<ScratchFile>()>;

// What a reader of a scratch file's records sees of it: a window of at
// least 64 KiB, read afresh when a span asked for is not in it, and grown
// for one larger than that (then given back with the next read).
class ScratchWindow {
 public:
  explicit ScratchWindow(const ScratchFile& file) : file_(file) {}
  // The bytes [at, at + size), valid until the next call; null when they
  // cannot be read (the file's error then says why).
  const std::uint8_t* View(std::uint64_t at, std::size_t size);

 private:
  static constexpr std::size_t kBytes = std::size_t(64) << 10;
  const ScratchFile& file_;
  std::vector<std::uint8_t> window_;
  std::uint64_t at_ = 0;
};

}  // namespace gdi

// A file for bytes too many to hold beside a picture, such as a recording of
// its copy. It never has a name (O_TMPFILE), or loses it as soon as it is
// made, so nothing is left behind however the process ends; it goes when the
// last owner lets it go. Writes are buffered. The first failure is kept:
// every later write and read then does nothing, and Error() gives its errno.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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

}  // namespace gdi

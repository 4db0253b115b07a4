#include "platform/gdi/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/vcl/vcl.h"

namespace gdi {
namespace {

constexpr std::size_t kWriteBuffer = std::size_t(64) << 10;

// Where O_TMPFILE is not known (an old kernel, a file system without it):
// a file with a name, unlinked at once; one that cannot lose its name is
// not used.
int OpenUnlinked(const std::string& folder) {
  std::string name = folder + "/.lvscratchXXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0 || ::unlink(name.c_str()) == 0) return fd;
  const int error = errno;
  ::close(fd);
  errno = error;
  return -1;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset, int& error) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    data += n, size -= std::size_t(n), offset += std::uint64_t(n);
  }
  return true;
}

}  // namespace

std::shared_ptr<ScratchFile> ScratchFile::Create(const std::string& folder, int* error) {
  const std::string where = folder.empty() ? std::string(".") : folder;
  int fd = vcl::OpenUnnamedFile(where, 0600);
  if (fd < 0 && errno == EOPNOTSUPP) fd = OpenUnlinked(where);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  return std::shared_ptr<ScratchFile>(new ScratchFile(fd));
}

ScratchFile::ScratchFile(int fd) : fd_(fd) { pending_.reserve(kWriteBuffer); }

ScratchFile::~ScratchFile() { ::close(fd_); }

void ScratchFile::Fail(int error) const {
  int none = 0;
  error_.compare_exchange_strong(none, error);
}

void ScratchFile::Append(const void* data, std::size_t size) {
  if (Failed()) return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  size_ += size;
  if (pending_.size() + size > kWriteBuffer && !Flush()) return;
  if (size >= kWriteBuffer) {
    // A large piece goes to the file as it is, not through the buffer.
    int error = 0;
    if (!WriteAll(fd_, p, size, flushed_, error)) return Fail(error);
    flushed_ += size;
    return;
  }
  pending_.insert(pending_.end(), p, p + size);
}

void ScratchFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  if (Failed()) return;
  if (offset > size_ || size > size_ - offset) return Fail(EINVAL);
  const auto* p = static_cast<const std::uint8_t*>(data);
  // The part already in the file, then the part still in the buffer.
  const std::size_t inFile = offset < flushed_ ? std::size_t(std::min<std::uint64_t>(size, flushed_ - offset)) : 0;
  int error = 0;
  if (inFile > 0 && !WriteAll(fd_, p, inFile, offset, error)) return Fail(error);
  if (size > inFile) std::memcpy(pending_.data() + (offset + inFile - flushed_), p + inFile, size - inFile);
}

bool ScratchFile::Flush() {
  if (Failed()) return false;
  int error = 0;
  if (!WriteAll(fd_, pending_.data(), pending_.size(), flushed_, error)) {
    Fail(error);
    return false;
  }
  flushed_ += pending_.size();
  pending_.clear();
  return true;
}

bool ScratchFile::ReadAt(std::uint64_t offset, void* out, std::size_t size) const {
  if (Failed()) return false;
  if (offset > flushed_ || size > flushed_ - offset) {
    Fail(EINVAL);
    return false;
  }
  auto* p = static_cast<std::uint8_t*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd_, p, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(n < 0 ? errno : EIO);
      return false;
    }
    p += n, size -= std::size_t(n), offset += std::uint64_t(n);
  }
  return true;
}

bool ScratchFile::ForEachPiece(std::uint64_t from, std::uint64_t to, std::size_t pieceBytes,
                               const std::function<bool(const std::uint8_t*, std::size_t)>& visit) const {
  std::vector<std::uint8_t> piece;
  for (std::uint64_t at = from; at < to; at += piece.size()) {
    piece.resize(std::size_t(std::min<std::uint64_t>(to - at, pieceBytes)));
    if (!ReadAt(at, piece.data(), piece.size()) || !visit(piece.data(), piece.size())) return false;
  }
  return true;
}

const std::uint8_t* ScratchWindow::View(std::uint64_t at, std::size_t size) {
  if (at >= at_ && size <= window_.size() && at - at_ <= window_.size() - size) return window_.data() + (at - at_);
  if (at > file_.Size() || size > file_.Size() - at) {
    file_.Fail(EINVAL);
    return nullptr;
  }
  const std::size_t wanted = std::size_t(std::min<std::uint64_t>(std::max(size, kBytes), file_.Size() - at));
  // A window grown for one large span is given back, not kept.
  if (wanted > window_.capacity() || window_.capacity() > kBytes) std::vector<std::uint8_t>(wanted).swap(window_);
  window_.resize(wanted);
  at_ = at;
  return file_.ReadAt(at, window_.data(), wanted) ? window_.data() : nullptr;
}

}  // namespace gdi

#include "platform/gdi/cache_files.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace gdi::cache {

Signature::Signature(const char* path, struct stat* out) {
  struct stat st {};
  const bool present = ::stat(path, &st) == 0;
  if (out) *out = st;
  if (!present) {
    Put('-');
    return;
  }
  Append(st.st_size), Put(' '), Append(st.st_mtim.tv_sec), Put('.'), Append(st.st_mtim.tv_nsec), Put(' ');
  Append(st.st_ino);
}

template <class Number>
void Signature::Append(Number n) {
  size_ = std::size_t(std::to_chars(text_ + size_, text_ + sizeof text_, n).ptr - text_);
}

std::string ReadFile(const std::string& path, std::size_t limit) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[8192];
  for (ssize_t n; text.size() < limit && (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
  ::close(fd);
  return text;
}

bool ReplaceFile(const std::string& path, std::string_view bytes) {
  const std::filesystem::path target(path);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    ok = n > 0;
    if (ok) at += std::size_t(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

std::string BuildId(std::string_view library) {
  struct Search {
    std::string_view library;
    std::string id;
  } search{library, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto& s = *static_cast<Search*>(data);
        if (!s.library.empty()) {
          const char* slash = std::strrchr(info->dlpi_name, '/');
          const std::string_view name = slash ? slash + 1 : info->dlpi_name;
          if (name.substr(0, s.library.size()) != s.library) return 0;
        }
        for (int i = 0; i < info->dlpi_phnum && s.id.empty(); ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_NOTE) continue;
          const std::size_t align = segment.p_align == 8 ? 8 : 4;
          const auto padded = [align](std::size_t n) { return (n + align - 1) & ~(align - 1); };
          const char* at = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
          const char* const end = at + segment.p_memsz;
          while (std::size_t(end - at) >= sizeof(ElfW(Nhdr))) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const char* name = at + sizeof *note;
            if (std::size_t(end - name) < padded(note->n_namesz)) break;
            const char* desc = name + padded(note->n_namesz);
            if (std::size_t(end - desc) < padded(note->n_descsz)) break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
              static constexpr char kHex[] = "0123456789abcdef";
              for (std::size_t b = 0; b < note->n_descsz; ++b)
                s.id += kHex[static_cast<unsigned char>(desc[b]) >> 4], s.id += kHex[desc[b] & 0xF];
              break;
            }
            at = desc + padded(note->n_descsz);
          }
        }
        return 1;  // the program is the first object; a library, the first of its name
      },
      &search);
  return search.id;
}

const std::string& ProgramIdentity() {
  static const std::string& identity = *new std::string([] {
    if (const std::string id = BuildId(); !id.empty()) return "build " + id;
    return std::string(Signature("/proc/self/exe").View());
  }());
  return identity;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string XdgHome(const char* variable, const char* fallback) {
  std::string value = Env(variable);
  if (!value.empty() && value.front() == '/') return value;
  const std::string home = Env("HOME");
  return home.empty() ? std::string() : home + "/" + fallback;
}

std::string Folder() {
  const std::string home = XdgHome("XDG_CACHE_HOME", ".cache");
  return home.empty() ? std::string() : home + "/lorvane";
}

std::string ProgramPath(std::string_view name) {
  const std::string folder = Folder();
  if (folder.empty()) return {};
  const std::string_view program = program_invocation_short_name;
  std::string path = folder + "/" + std::string(name);
  if (!program.empty()) path.append("-").append(program);
  return path;
}

}  // namespace gdi::cache

#include "platform/gdi/font_match_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace gdi {
namespace {

constexpr std::string_view kHeading = "lorvane font matches 2 ";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string Home() { return Env("HOME"); }

// $XDG_..._HOME, or its default under the home folder; empty without either.
std::string XdgHome(const char* variable, const char* fallback) {
  std::string value = Env(variable);
  if (!value.empty() && value.front() == '/') return value;
  return Home().empty() ? std::string() : Home() + "/" + fallback;
}

// ---- The stamp -------------------------------------------------------------------

}  // namespace

// A file or folder: its size, modification time and inode, or "-" when absent.
std::string FileSignature(const std::string& path, struct stat* out) {
  struct stat st {};
  const bool present = ::stat(path.c_str(), &st) == 0;
  if (out) *out = st;
  if (!present) return "-";
  return std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) + '.' +
         std::to_string(st.st_mtim.tv_nsec) + ' ' + std::to_string(st.st_ino);
}

namespace {

// Walks what fontconfig reads, from its main configuration file: each file
// and folder met is watched.
class StampBuilder {
 public:
  std::vector<WatchedFile> Take() { return std::move(watched_); }

  bool Entry(const std::string& path, struct stat* out = nullptr) {
    struct stat st {};
    watched_.push_back({path, FileSignature(path, &st)});
    if (out) *out = st;
    return watched_.back().signature != "-";
  }

  // A folder and what is in it: the files of a cache folder; the sub-folders
  // of a font folder, which fontconfig rescans when their time changes (a
  // font added or removed changes its folder's time).
  void Folder(const std::string& path, bool fonts, int depth = 0) {
    struct stat st {};
    if (!Entry(path, &st) || !S_ISDIR(st.st_mode) || depth > 8) return;
    for (const auto& [name, type] : Names(path)) {
      const std::string child = path + "/" + name;
      bool folder = type == DT_DIR;
      if (type == DT_UNKNOWN || type == DT_LNK) {
        struct stat cs {};
        folder = ::stat(child.c_str(), &cs) == 0 && S_ISDIR(cs.st_mode);
      }
      if (fonts && folder)
        Folder(child, true, depth + 1);
      else if (!fonts && !folder)
        Entry(child);
    }
  }

  // A configuration file or folder of them, and the font folders, caches
  // and further configuration its elements name.
  void Config(const std::string& path, int depth = 0) {
    struct stat st {};
    if (!Entry(path, &st) || depth > 4) return;
    if (S_ISDIR(st.st_mode)) {
      for (const auto& [name, type] : Names(path))
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0) Config(path + "/" + name, depth + 1);
      return;
    }
    const std::string text = Read(path);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    Elements(text, "dir", [&](const std::string& target) { Folder(Resolve(target, "XDG_DATA_HOME", ".local/share", ""), true); });
    Elements(text, "cachedir", [&](const std::string& target) { Folder(Resolve(target, "XDG_CACHE_HOME", ".cache", ""), false); });
    Elements(text, "include", [&](const std::string& target) {
      Config(Resolve(target, "XDG_CONFIG_HOME", ".config", folder), depth + 1);
    });
  }

 private:
  // A folder's entries by name, with their types as the folder lists them.
  static std::vector<std::pair<std::string, unsigned char>> Names(const std::string& folder) {
    std::vector<std::pair<std::string, unsigned char>> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
      while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.emplace_back(e->d_name, e->d_type);
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static std::string Read(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[8192];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (std::size_t(1) << 20);)
      text.append(buffer, std::size_t(n));
    ::close(fd);
    return text;
  }

  // The text of each <tag ...>text</tag>, with prefix="xdg" marked by a leading '\1'.
  template <class Visit>
  static void Elements(const std::string& text, const std::string& tag, Visit&& visit) {
    const std::string open = "<" + tag, close = "</" + tag + ">";
    for (std::size_t at = 0; (at = text.find(open, at)) != std::string::npos;) {
      const std::size_t afterName = at + open.size();
      const std::size_t end = text.find('>', afterName);
      if (end == std::string::npos) return;
      if (afterName < text.size() && text[afterName] != '>' && text[afterName] != ' ') {
        at = afterName;  // another element whose name starts the same
        continue;
      }
      const std::size_t stop = text.find(close, end);
      if (text[end - 1] == '/' || stop == std::string::npos) {
        at = end;
        continue;
      }
      const std::string attributes = text.substr(afterName, end - afterName);
      std::string target = text.substr(end + 1, stop - end - 1);
      target.erase(0, target.find_first_not_of(" \t\r\n"));
      target.erase(target.find_last_not_of(" \t\r\n") + 1);
      if (attributes.find("prefix=\"xdg\"") != std::string::npos) target.insert(0, 1, '\1');
      visit(target);
      at = stop + close.size();
    }
  }

  static std::string Resolve(const std::string& target, const char* xdg, const char* xdgFallback,
                             const std::string& relativeTo) {
    if (!target.empty() && target.front() == '\1') return XdgHome(xdg, xdgFallback) + "/" + target.substr(1);
    if (target.rfind("~/", 0) == 0) return Home() + target.substr(1);
    if (!target.empty() && target.front() != '/' && !relativeTo.empty()) return relativeTo + "/" + target;
    return target;
  }

  std::vector<WatchedFile> watched_;
};

// ---- The file ------------------------------------------------------------------------

void Escape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
}

std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

std::vector<std::string_view> Split(std::string_view line, char separator) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t end = line.find(separator, at);
    fields.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return fields;
    at = end + 1;
  }
}

}  // namespace

FontMatchCache::FontMatchCache(std::string file) : file_(std::move(file)), context_(FontconfigContext()) {
  if (file_.empty()) return;
  std::FILE* in = std::fopen(file_.c_str(), "rb");
  if (!in) return;
  std::string text;
  char buffer[8192];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0 && text.size() < (std::size_t(1) << 22);)
    text.append(buffer, n);
  std::fclose(in);
  std::vector<std::string_view> lines = Split(text, '\n');
  if (lines.empty() || lines[0] != std::string(kHeading) + context_) return;
  // Every line checked before any is used: a damaged file holds nothing.
  std::vector<WatchedFile> watched;
  std::vector<Entry> entries;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const std::vector<std::string_view> fields = Split(lines[i], '\t');
    std::vector<std::string> values;
    for (std::size_t f = 1; f < fields.size(); ++f) {
      std::optional<std::string> value = Unescape(fields[f]);
      if (!value) return;
      values.push_back(std::move(*value));
    }
    if (fields[0] == "watch" && values.size() == 2) {
      watched.push_back({std::move(values[0]), std::move(values[1])});
    } else if (fields[0] == "none" && values.size() == 1) {
      entries.push_back({std::move(values[0]), std::nullopt});
    } else if (fields[0] == "match" && values.size() >= 3) {
      FontFileMatch match;
      const std::string& index = values[2];
      const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), match.index);
      if (values[1].empty() || ec != std::errc() || end != index.data() + index.size()) return;
      match.path = std::move(values[1]);
      match.families.assign(std::make_move_iterator(values.begin() + 3), std::make_move_iterator(values.end()));
      entries.push_back({std::move(values[0]), std::move(match)});
    } else {
      return;
    }
  }
  // Valid only while nothing fontconfig reads has changed.
  if (watched.empty()) return;
  for (const WatchedFile& w : watched)
    if (FileSignature(w.path, nullptr) != w.signature) return;
  watched_ = std::move(watched);
  entries_ = std::move(entries);
}

std::optional<std::optional<FontFileMatch>> FontMatchCache::Find(const std::string& request) const {
  for (const Entry& e : entries_)
    if (e.request == request) return e.match;
  return std::nullopt;
}

void FontMatchCache::Remember(const std::string& request, const std::optional<FontFileMatch>& match) {
  for (Entry& e : entries_)
    if (e.request == request) {
      e.match = match;
      Save();
      return;
    }
  entries_.push_back({request, match});
  Save();
}

void FontMatchCache::Save() {
  if (file_.empty()) return;
  // The files are walked again when the stored ones were stale or absent.
  if (watched_.empty()) watched_ = FontconfigFiles();
  std::string text = std::string(kHeading) + context_ + "\n";
  auto field = [&](std::string_view value) {
    text += '\t';
    Escape(text, value);
  };
  for (const WatchedFile& w : watched_) {
    text += "watch";
    field(w.path);
    field(w.signature);
    text += '\n';
  }
  for (const Entry& e : entries_) {
    text += e.match ? "match" : "none";
    field(e.request);
    if (e.match) {
      field(e.match->path);
      field(std::to_string(e.match->index));
      for (const std::string& family : e.match->families) field(family);
    }
    text += '\n';
  }
  const std::filesystem::path target(file_);
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  std::string temp = (target.parent_path() / ".font-matches.XXXXXX").string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return;
  bool ok = true;
  for (std::size_t at = 0; ok && at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    ok = n > 0;
    if (ok) at += std::size_t(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), file_.c_str()) != 0) ::unlink(temp.c_str());
}

std::string FontconfigContext() {
  // What steers fontconfig besides its files, and the program and library
  // that match (a new version may match otherwise).
  std::string context = "fontconfig " + std::to_string(FcGetVersion()) + " program " + FileSignature("/proc/self/exe", nullptr);
  for (const char* variable : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME", "XDG_CONFIG_HOME",
                               "XDG_CACHE_HOME", "XDG_DATA_HOME", "FC_LANG", "LC_ALL", "LC_CTYPE", "LANG"})
    context += std::string(" ") + variable + "=" + Env(variable);
  std::string escaped;
  Escape(escaped, context);
  return escaped;
}

std::vector<WatchedFile> FontconfigFiles() {
  std::string main = Env("FONTCONFIG_FILE");
  const std::string folder = Env("FONTCONFIG_PATH").empty() ? "/etc/fonts" : Env("FONTCONFIG_PATH");
  if (main.empty()) main = "fonts.conf";
  if (main.front() != '/') main = folder + "/" + main;
  StampBuilder walk;
  walk.Config(main);
  return walk.Take();
}

std::string FontMatchCacheFile() {
  const std::string home = XdgHome("XDG_CACHE_HOME", ".cache");
  if (home.empty()) return {};
  // One file per program: the program is part of what makes a file valid,
  // so the window program and the converter would each discard the other's.
  std::error_code ec;
  const std::string program = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
  return home + "/lorvane/font-matches" + (program.empty() ? "" : "-" + program);
}

}  // namespace gdi

#include "platform/gdi/font_match_cache.h"

#include "platform/gdi/cache_files.h"

#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace gdi {
namespace {

constexpr std::string_view kHeading = "lorvane font matches 2 ";

using cache::Env;
using cache::Signature;
using cache::XdgHome;

std::string Home() { return Env("HOME"); }

constexpr std::size_t kMaxConfigSize = std::size_t(1) << 20;

// Walks what fontconfig reads, from its main configuration file: each file
// and folder met is watched.
class StampBuilder {
 public:
  std::vector<WatchedFile> Take() { return std::move(watched_); }

  bool Entry(const std::string& path, struct stat* out = nullptr) {
    struct stat st {};
    const Signature signature(path.c_str(), &st);
    watched_.push_back({path, std::string(signature.View())});
    if (out) *out = st;
    return watched_.back().signature != "-";
  }

  // A font folder and its sub-folders, which fontconfig rescans when their
  // time changes (a font added or removed changes its folder's time).
  void FontFolder(const std::string& path, int depth = 0) {
    struct stat st {};
    if (!Entry(path, &st) || !S_ISDIR(st.st_mode) || depth > 8) return;
    for (const auto& [name, type] : Names(path)) {
      const std::string child = path + "/" + name;
      bool folder = type == DT_DIR;
      if (type == DT_UNKNOWN || type == DT_LNK) {
        struct stat cs {};
        folder = ::stat(child.c_str(), &cs) == 0 && S_ISDIR(cs.st_mode);
      }
      if (folder) FontFolder(child, depth + 1);
    }
  }

  // A configuration file or folder of them, and the font folders, caches
  // and further configuration its elements name. A file listed in a folder
  // of them (so watched with the folder) that is a link is watched where it
  // leads: replacing the link changes the folder's time, and a stat of the
  // file costs about half of one through the link.
  void Config(const std::string& path, int depth = 0, bool listed = false) {
    struct stat st {};
    const std::string target = listed ? PlainLinkTarget(path) : std::string();
    if (!Entry(target.empty() ? path : target, &st) || depth > 4) return;
    if (S_ISDIR(st.st_mode)) {
      for (const auto& [name, type] : Names(path))
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".conf") == 0)
          Config(path + "/" + name, depth + 1, true);
      return;
    }
    const std::string text = cache::ReadFile(path, kMaxConfigSize);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    Elements(text, "dir", [&](const std::string& target) { FontFolder(Resolve(target, "XDG_DATA_HOME", ".local/share", "")); });
    // A cache folder's own time is enough: fontconfig writes a cache under
    // another name and renames it into place, and removes stale ones.
    Elements(text, "cachedir", [&](const std::string& target) { Entry(Resolve(target, "XDG_CACHE_HOME", ".cache", "")); });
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

  // Where a link leads, when its text names the file as the kernel finds it
  // (no further link on the way, which could change without the link);
  // empty for anything else.
  static std::string PlainLinkTarget(const std::string& path) {
    char text[4096];
    const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    if (n <= 0 || std::size_t(n) == sizeof text) return {};
    std::filesystem::path target(std::string(text, std::size_t(n)));
    if (target.is_relative()) target = std::filesystem::path(path).parent_path() / target;
    std::string lexical = target.lexically_normal().string();
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    const bool plain = lexical == real;
    std::free(real);
    return plain ? lexical : std::string();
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

constexpr std::size_t kMaxFileSize = std::size_t(1) << 22;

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

// A tab and the value escaped.
void AppendField(std::string& out, std::string_view value) {
  out += '\t';
  Escape(out, value);
}

// `s` unescaped into `out`; false on an escape that Escape does not write.
bool Unescape(std::string_view s, std::string& out) {
  if (s.find('\\') == std::string_view::npos) {  // most values: copied whole
    out.assign(s);
    return true;
  }
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return false;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      default: return false;
    }
  }
  return true;
}

// The next line of `rest`, without its end; `rest` keeps what follows.
std::string_view NextLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

// One line's tab-separated fields: its kind, then the values unescaped. The
// values' strings are kept from line to line, so that reading a file of a
// hundred lines does not allocate a few hundred strings.
class LineFields {
 public:
  bool Read(std::string_view line) {
    count_ = 0;
    const std::size_t tab = line.find('\t');
    kind_ = line.substr(0, tab);
    if (tab == std::string_view::npos) return true;
    for (std::string_view rest = line.substr(tab + 1);;) {
      const std::size_t end = rest.find('\t');
      if (count_ == values_.size()) values_.emplace_back();
      if (!Unescape(rest.substr(0, end), values_[count_++])) return false;
      if (end == std::string_view::npos) return true;
      rest.remove_prefix(end + 1);
    }
  }
  std::string_view Kind() const { return kind_; }
  std::size_t Size() const { return count_; }
  std::string& operator[](std::size_t i) { return values_[i]; }

 private:
  std::string_view kind_;
  std::vector<std::string> values_;
  std::size_t count_ = 0;
};

}  // namespace

FontMatchCache::FontMatchCache(std::string file) : file_(std::move(file)), context_(FontconfigContext()) {
  if (file_.empty()) return;
  const std::string text = cache::ReadFile(file_, kMaxFileSize);
  std::string_view rest = text;
  if (NextLine(rest) != std::string(kHeading) + context_) return;
  // Every line checked before any is used: a damaged or stale file holds nothing.
  std::string watchLines;
  std::vector<Entry> entries;
  LineFields fields;
  while (!rest.empty()) {
    const std::string_view line = NextLine(rest);
    if (line.empty()) continue;
    if (!fields.Read(line)) return;
    const std::string_view kind = fields.Kind();
    if (kind == "watch" && fields.Size() == 2) {
      // Valid only while nothing fontconfig reads has changed.
      if (Signature(fields[0].c_str()).View() != fields[1]) return;
      watchLines.append(line).push_back('\n');
    } else if (kind == "none" && fields.Size() == 1) {
      entries.push_back({fields[0], std::nullopt});
    } else if (kind == "match" && fields.Size() >= 3) {
      FontFileMatch match;
      const std::string& index = fields[2];
      const auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), match.index);
      if (fields[1].empty() || ec != std::errc() || end != index.data() + index.size()) return;
      match.path = fields[1];
      for (std::size_t f = 3; f < fields.Size(); ++f) match.families.push_back(fields[f]);
      entries.push_back({fields[0], std::move(match)});
    } else {
      return;
    }
  }
  if (watchLines.empty()) return;
  watchLines_ = std::move(watchLines);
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
  if (watchLines_.empty()) {
    for (const WatchedFile& w : FontconfigFiles()) {
      watchLines_ += "watch";
      AppendField(watchLines_, w.path);
      AppendField(watchLines_, w.signature);
      watchLines_ += '\n';
    }
  }
  std::string text = std::string(kHeading) + context_ + "\n" + watchLines_;
  for (const Entry& e : entries_) {
    text += e.match ? "match" : "none";
    AppendField(text, e.request);
    if (e.match) {
      AppendField(text, e.match->path);
      AppendField(text, std::to_string(e.match->index));
      for (const std::string& family : e.match->families) AppendField(text, family);
    }
    text += '\n';
  }
  cache::ReplaceFile(file_, text);
}

std::string FontconfigContext() {
  // What steers fontconfig besides its files, and the program and library
  // that match (a new version may match otherwise).
  std::string context = "fontconfig " + std::to_string(FcGetVersion()) + " program " + cache::ProgramIdentity();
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

std::string FontMatchCacheFile() { return cache::ProgramPath("font-matches"); }

}  // namespace gdi

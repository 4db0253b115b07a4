#include "platform/registry/registry.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/vcl/vcl.h"

namespace registry {
namespace {

struct Value {
  std::string name;
  bool isInteger = false;
  std::string text;
  std::int32_t number = 0;
};

struct Section {
  std::string path;  // normalised: components joined by "\", no leading "\"
  std::vector<Value> values;
};

using Store = std::vector<Section>;

// What a damaged file lost: whether any line was not understood, and the
// values whose line was (their stored value is not to be trusted).
struct LineDamage {
  bool any = false;
  std::vector<std::pair<std::string, std::string>> values;  // section path, value name
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// "a\b" lies below "a" (or is it).
bool IsWithin(const std::string& path, const std::string& key) {
  if (key.empty()) return true;
  if (path.size() < key.size() || !SameName(path.substr(0, key.size()), key)) return false;
  return path.size() == key.size() || path[key.size()] == '\\';
}

std::string Normalise(const std::string& path) {
  std::string out, part;
  std::istringstream in(path);
  while (std::getline(in, part, '\\')) {
    if (part.empty()) continue;
    if (!out.empty()) out += '\\';
    out += part;
  }
  return out;
}

std::string Encode(const std::string& s, bool isName) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == '%' || (isName && c == '=')) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = Lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A "%" not followed by two hex digits is taken as itself, so a hand-typed
// percent sign survives.
std::string Decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += char(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ParseValue(const std::string& line, Value& value) {
  const auto eq = line.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  value.name = Decode(line.substr(0, eq));
  const std::string rest = line.substr(eq + 1);
  const auto colon = rest.find(':');
  if (colon == std::string::npos) return false;
  const std::string type = rest.substr(0, colon);
  const std::string data = rest.substr(colon + 1);
  if (SameName(type, "string")) {
    value.isInteger = false;
    value.text = Decode(data);
    return true;
  }
  if (SameName(type, "integer")) {
    value.isInteger = true;
    const char* end = data.data() + data.size();
    const auto [ptr, ec] = std::from_chars(data.data(), end, value.number);
    return ec == std::errc() && ptr == end && !data.empty();
  }
  return false;
}

// The lines of a settings text, parsed; lines not understood are noted in
// `damage`.
Store Parse(std::string_view text, LineDamage& damage) {
  Store store;
  Section* section = nullptr;
  const auto damaged = [&](const std::string& valueName) {
    damage.any = true;
    if (section && !valueName.empty()) damage.values.emplace_back(section->path, valueName);
  };
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string line(text.substr(0, end));
    // The writer ends every line: a last line without its end was cut short.
    const bool cut = end == text.size();
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      section = nullptr;
      if (line.back() != ']' || cut) {
        damaged("");
        continue;
      }
      const std::string path = Normalise(line.substr(1, line.size() - 2));
      for (Section& s : store)
        if (SameName(s.path, path)) section = &s;
      if (!section) {
        store.push_back({path, {}});
        section = &store.back();
      }
      continue;
    }
    Value value;
    const bool parsed = section && ParseValue(line, value);
    if (!parsed || cut) {
      const auto eq = line.find('=');
      damaged(eq == std::string::npos ? "" : Decode(line.substr(0, eq)));
      continue;
    }
    bool replaced = false;
    for (Value& v : section->values)
      if (SameName(v.name, value.name)) v = value, replaced = true;
    if (!replaced) section->values.push_back(value);
  }
  return store;
}

// A file as stat sees it: a change of any of these is a change of the file.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;  // nanoseconds
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// What a settings file held when it was last read or written.
struct Snapshot {
  FileStamp stamp;
  Store store;
  std::string refusal;  // why the file was not read; empty when it was
  LineDamage lines;    // what of it was not understood
};

// Settings are a few lines; a file far larger is no settings file.
constexpr std::int64_t kMaxSettingsBytes = std::int64_t(4) << 20;

std::shared_ptr<const Snapshot> Read(const std::string& file, const FileStamp& stamp) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->stamp = stamp;
  if (!stamp.exists) return snapshot;
  try {
    vcl::TFileStream in(file, vcl::TFileStream::fmOpenRead);  // regular files only
    const std::int64_t size = in.Size();
    if (size > kMaxSettingsBytes) {
      snapshot->refusal = "\"" + file + "\" is no settings file: it holds " + std::to_string(size) +
                         " bytes, more than " + std::to_string(kMaxSettingsBytes >> 20) + " MB";
      return snapshot;
    }
    std::string text(std::size_t(size), '\0');
    text.resize(std::size_t(in.Read(text.data(), size)));
    snapshot->store = Parse(text, snapshot->lines);
  } catch (const vcl::EFOpenError& e) {
    snapshot->refusal = e.Message();
  }
  return snapshot;
}

std::mutex cacheLock;
std::map<std::string, std::shared_ptr<const Snapshot>>& Cache() {
  static std::map<std::string, std::shared_ptr<const Snapshot>> cache;
  return cache;
}

// The settings in `file`, parsed once per change of the file: reading a
// value costs a look at the file's stamp, not a parse.
std::shared_ptr<const Snapshot> Load(const std::string& file) {
  const FileStamp stamp = StampOf(file);
  {
    std::lock_guard<std::mutex> hold(cacheLock);
    const auto it = Cache().find(file);
    if (it != Cache().end() && it->second->stamp == stamp) return it->second;
  }
  auto snapshot = Read(file, stamp);
  std::lock_guard<std::mutex> hold(cacheLock);
  Cache()[file] = snapshot;
  return snapshot;
}

void Remember(const std::string& file, Store store) {
  auto snapshot = std::make_shared<Snapshot>();
  snapshot->stamp = StampOf(file);
  snapshot->store = std::move(store);
  std::lock_guard<std::mutex> hold(cacheLock);
  Cache()[file] = std::move(snapshot);
}

// Why the store was not written; empty when it was.
std::string Save(const std::string& file, const Store& store) {
  // A file that was not read is not written over: what it holds stays.
  if (std::string refusal = Load(file)->refusal; !refusal.empty()) return refusal;
  std::ostringstream out;
  out << "# Lorvane settings. Name=string:text or Name=integer:number; %0D%0A is a line break.\n";
  for (const Section& s : store) {
    out << '[' << s.path << "]\n";
    for (const Value& v : s.values) {
      out << Encode(v.name, true) << '=';
      if (v.isInteger)
        out << "integer:" << v.number;
      else
        out << "string:" << Encode(v.text, false);
      out << '\n';
    }
  }
  std::error_code ec;
  const std::filesystem::path target(file);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  try {
    vcl::TSafeFileStream stream(file, vcl::TSafeFileStream::Durability::Synced);
    const std::string text = out.str();
    stream.Write(text.data(), std::int64_t(text.size()));
    stream.Commit();
  } catch (const vcl::Exception& e) {
    return e.Message();
  }
  Remember(file, store);
  return {};
}

Section* FindSection(Store& store, const std::string& path) {
  for (Section& s : store)
    if (SameName(s.path, path)) return &s;
  return nullptr;
}

bool IsDamaged(const LineDamage& damage, const std::string& path, const std::string& name) {
  for (const auto& [section, value] : damage.values)
    if (SameName(section, path) && SameName(value, name)) return true;
  return false;
}

// A value whose line was damaged fails to read, so it keeps its default
// instead of reading as missing (an empty text) or as half of itself.
void RefuseDamaged(const Snapshot& snapshot, const std::string& path, const std::string& name) {
  if (IsDamaged(snapshot.lines, path, name)) throw vcl::ERegistryException("Damaged value '" + name + "'");
}

const Value* FindValue(const Store& store, const std::string& path, const std::string& name) {
  for (const Section& s : store)
    if (SameName(s.path, path))
      for (const Value& v : s.values)
        if (SameName(v.name, name)) return &v;
  return nullptr;
}

}  // namespace

std::string SettingsFile() {
  if (const char* file = std::getenv("LORVANE_SETTINGS"); file && *file) return file;
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
    config = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home)
    config = std::string(home) + "/.config";
  else
    config = ".config";
  return config + "/lorvane/settings.ini";
}

TRegistry::TRegistry() : TRegistry(SettingsFile()) {}
TRegistry::TRegistry(std::string settingsFile) : file_(std::move(settingsFile)) {}

std::string TRegistry::AbsolutePath(const std::string& key) const {
  if (!key.empty() && key[0] == '\\') return Normalise(key);
  return Normalise(current_ + "\\" + key);
}

bool TRegistry::KeyExists(const std::string& key) const {
  const std::string path = AbsolutePath(key);
  for (const Section& s : Load(file_)->store)
    if (IsWithin(s.path, path)) return true;
  return false;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  const std::string path = AbsolutePath(key);
  if (!KeyExists(path.empty() ? "\\" : "\\" + path)) {
    if (!canCreate) return false;
    Store store = Load(file_)->store;
    store.push_back({path, {}});
    if (!Save(file_, store).empty()) return false;
  }
  current_ = path;
  open_ = true;
  return true;
}

void TRegistry::CloseKey() {
  current_.clear();
  open_ = false;
}

bool TRegistry::ValueExists(const std::string& name) const {
  return open_ && FindValue(Load(file_)->store, current_, name) != nullptr;
}

std::string TRegistry::Refusal() const { return Load(file_)->refusal; }

bool TRegistry::Damaged() const { return Load(file_)->lines.any; }

std::string TRegistry::KeepDamagedCopy() const {
  const std::string copy = file_ + ".bad";
  std::error_code ec;
  std::filesystem::copy_file(file_, copy, std::filesystem::copy_options::overwrite_existing, ec);
  return ec ? "" : copy;
}

std::string TRegistry::ReadString(const std::string& name) const {
  const auto snapshot = Load(file_);
  if (open_) RefuseDamaged(*snapshot, current_, name);
  const Value* v = open_ ? FindValue(snapshot->store, current_, name) : nullptr;
  if (!v) return "";
  if (v->isInteger) throw vcl::ERegistryException("Invalid data type for '" + name + "'");
  return v->text;
}

std::int32_t TRegistry::ReadInteger(const std::string& name) const {
  const auto snapshot = Load(file_);
  if (open_) RefuseDamaged(*snapshot, current_, name);
  const Value* v = open_ ? FindValue(snapshot->store, current_, name) : nullptr;
  if (!v || !v->isInteger) throw vcl::ERegistryException("Invalid data type for '" + name + "'");
  return v->number;
}

namespace {

void Write(const std::string& file, bool open, const std::string& path, const Value& value) {
  if (!open) throw vcl::ERegistryException("Failed to set data for '" + value.name + "'");
  Store store = Load(file)->store;
  Section* section = FindSection(store, path);
  if (!section) {
    store.push_back({path, {}});
    section = &store.back();
  }
  bool replaced = false;
  for (Value& v : section->values)
    if (SameName(v.name, value.name)) v = value, replaced = true;
  if (!replaced) section->values.push_back(value);
  if (const std::string failure = Save(file, store); !failure.empty())
    throw vcl::ERegistryException("Failed to set data for '" + value.name + "': " + failure);
}

}  // namespace

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  Write(file_, open_, current_, {name, false, value, 0});
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
  Write(file_, open_, current_, {name, true, "", value});
}

bool TRegistry::DeleteValue(const std::string& name) {
  if (!open_) return false;
  Store store = Load(file_)->store;
  Section* section = FindSection(store, current_);
  if (!section) return false;
  for (auto it = section->values.begin(); it != section->values.end(); ++it) {
    if (SameName(it->name, name)) {
      section->values.erase(it);
      return Save(file_, store).empty();
    }
  }
  return false;
}

}  // namespace registry

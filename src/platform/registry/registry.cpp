#include "platform/registry/registry.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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
struct Damage {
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

Store Load(const std::string& file, Damage* damage = nullptr) {
  Store store;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  Section* section = nullptr;
  const auto damaged = [&](const std::string& valueName) {
    if (!damage) return;
    damage->any = true;
    if (section && !valueName.empty()) damage->values.emplace_back(section->path, valueName);
  };
  while (std::getline(in, line)) {
    // The writer ends every line: a last line without its end was cut short.
    const bool cut = in.eof();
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

bool Save(const std::string& file, const Store& store) {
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
  const std::string temp = file + ".tmp" + std::to_string(getpid());
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  const std::string text = out.str();
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(temp.c_str(), file.c_str()) != 0) {
    const int error = errno;  // the reason, for the caller's message
    std::remove(temp.c_str());
    errno = error;
    return false;
  }
  return true;
}

Section* FindSection(Store& store, const std::string& path) {
  for (Section& s : store)
    if (SameName(s.path, path)) return &s;
  return nullptr;
}

bool IsDamaged(const Damage& damage, const std::string& path, const std::string& name) {
  for (const auto& [section, value] : damage.values)
    if (SameName(section, path) && SameName(value, name)) return true;
  return false;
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
  for (const Section& s : Load(file_))
    if (IsWithin(s.path, path)) return true;
  return false;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  const std::string path = AbsolutePath(key);
  if (!KeyExists(path.empty() ? "\\" : "\\" + path)) {
    if (!canCreate) return false;
    Store store = Load(file_);
    store.push_back({path, {}});
    if (!Save(file_, store)) return false;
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
  return open_ && FindValue(Load(file_), current_, name) != nullptr;
}

bool TRegistry::Damaged() const {
  Damage damage;
  Load(file_, &damage);
  return damage.any;
}

std::string TRegistry::KeepDamagedCopy() const {
  const std::string copy = file_ + ".bad";
  std::error_code ec;
  std::filesystem::copy_file(file_, copy, std::filesystem::copy_options::overwrite_existing, ec);
  return ec ? "" : copy;
}

// A value whose line was damaged fails to read, so it keeps its default
// instead of reading as missing (an empty text) or as half of itself.
void TRegistry::RefuseDamaged(const std::string& name) const {
  Damage damage;
  Load(file_, &damage);
  if (IsDamaged(damage, current_, name)) throw vcl::ERegistryException("Damaged value '" + name + "'");
}

std::string TRegistry::ReadString(const std::string& name) const {
  const Value* v = nullptr;
  const Store store = open_ ? Load(file_) : Store{};
  if (open_) RefuseDamaged(name);
  if (open_) v = FindValue(store, current_, name);
  if (!v) return "";
  if (v->isInteger) throw vcl::ERegistryException("Invalid data type for '" + name + "'");
  return v->text;
}

std::int32_t TRegistry::ReadInteger(const std::string& name) const {
  const Store store = open_ ? Load(file_) : Store{};
  if (open_) RefuseDamaged(name);
  const Value* v = open_ ? FindValue(store, current_, name) : nullptr;
  if (!v || !v->isInteger) throw vcl::ERegistryException("Invalid data type for '" + name + "'");
  return v->number;
}

namespace {

void Write(const std::string& file, bool open, const std::string& path, const Value& value) {
  if (!open) throw vcl::ERegistryException("Failed to set data for '" + value.name + "'");
  Store store = Load(file);
  Section* section = FindSection(store, path);
  if (!section) {
    store.push_back({path, {}});
    section = &store.back();
  }
  bool replaced = false;
  for (Value& v : section->values)
    if (SameName(v.name, value.name)) v = value, replaced = true;
  if (!replaced) section->values.push_back(value);
  if (!Save(file, store))
    throw vcl::ERegistryException("Failed to set data for '" + value.name + "': cannot write \"" + file +
                                  "\": " + std::strerror(errno));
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
  Store store = Load(file_);
  Section* section = FindSection(store, current_);
  if (!section) return false;
  for (auto it = section->values.begin(); it != section->values.end(); ++it) {
    if (SameName(it->name, name)) {
      section->values.erase(it);
      return Save(file_, store);
    }
  }
  return false;
}

}  // namespace registry

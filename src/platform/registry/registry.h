// The per-user settings store: typed values (strings, 32-bit integers) under
// keys of the current user, as the Windows registry keeps them, held in one
// human-readable file:
//   $LORVANE_SETTINGS when set, else $XDG_CONFIG_HOME/lorvane/settings.ini
//   (~/.config/lorvane/settings.ini).
//
// Format: one section per key, its path in brackets; one value a line below
// it, "Name=string:text" or "Name=integer:number" (decimal, signed 32-bit).
// In names and texts "%" followed by two hex digits stands for that byte; the
// writer encodes control characters (the CR LF between template lines), "%"
// and, in names, "=" so, and nothing else: TeX's backslashes stay as they are. Lines
// starting with "#" or ";" are comments. Key and value names compare without
// regard to ASCII letter case, as the registry's do.
//
// A damaged file is read as far as it goes: lines that cannot be understood
// (no section yet, no "=", an unknown type, a bad number, a last line cut
// short) are skipped and the rest is kept; they are not written back, and a
// value on such a line fails to read. Every change rewrites the whole
// file through a temporary file and a rename, so a crash during a write
// leaves either the old or the new file, never half of one.
//
// The file is parsed once and again only when it changes on disk (any
// TRegistry of the process sees its own writes at once). Only a regular file
// of at most 4 MB is read: anything else (a FIFO, a device, a huge file) is
// not settings. Then Refusal() says why, every key and value reads as
// missing, and writes fail, so that what the file holds stays as it is.
#pragma once

#include <cstdint>
#include <string>

namespace registry {

// Where the settings of the current user live (see above).
std::string SettingsFile();

class TRegistry {
 public:
  TRegistry();                                // the current user's settings file
  explicit TRegistry(std::string settingsFile);  // another file (tests, tools)

  // Opens `key` ("\A\B" from the root, "A\B" below the open key). Without
  // `canCreate` a missing key fails (false); with it the key and its parents
  // are created at once. False also when the file cannot be written.
  bool OpenKey(const std::string& key, bool canCreate);
  void CloseKey();
  bool KeyExists(const std::string& key) const;
  const std::string& CurrentPath() const { return current_; }  // "" when no key is open
  const std::string& FileName() const { return file_; }

  // True when the file holds lines that could not be read (see above).
  bool Damaged() const;
  // Copies the file to the same name + ".bad", replacing an older copy;
  // returns the copy's name, "" when it could not be made.
  std::string KeepDamagedCopy() const;

  bool ValueExists(const std::string& name) const;
  // Why the file was refused (naming it), or "" when it was read or is absent.
  std::string Refusal() const;
  // A missing string reads as the empty text. An integer that is missing and
  // any value of the other type raise vcl::ERegistryException.
  std::string ReadString(const std::string& name) const;
  std::int32_t ReadInteger(const std::string& name) const;
  // vcl::ERegistryException when no key is open or the file cannot be written.
  void WriteString(const std::string& name, const std::string& value);
  void WriteInteger(const std::string& name, std::int32_t value);
  bool DeleteValue(const std::string& name);

 private:
  std::string AbsolutePath(const std::string& key) const;
  std::string file_;
  std::string current_;
  bool open_ = false;
};

}  // namespace registry

/*
 * Splits names at the last "/" and joins the pieces again as plain text; the disk is consulted
 * only through the shell calls that test existence, match wildcards and find special folders. The
 * splitters share one position, FileNameStart, so directory part plus file-name part gives back
 * the original text. Free names come from numbering candidates until one is not taken. Input lists
 * become separate names by parsing quotes or by matching a pattern.
 */
#include "filenames.h"

#include "platform/shell/shell.h"
#include "platform/vcl/vcl.h"

namespace {

constexpr char kDelimiter = '/';
constexpr int kDesktopFolder = 0;    // CSIDL_DESKTOP
constexpr int kDocumentsFolder = 5;  // CSIDL_PERSONAL

std::size_t FileNameStart(const std::string& name) {
  const auto slash = name.rfind(kDelimiter);
  return slash == std::string::npos ? 0 : slash + 1;
}

[[noreturn]] void RangeError(const std::string& what, const std::string& name) {
  throw vcl::ERangeError(what + " \"" + name + "\": range check error");
}

}  // namespace

std::string ExtractFileDir(const std::string& name) { return name.substr(0, FileNameStart(name)); }
std::string ExtractFileName(const std::string& name) { return name.substr(FileNameStart(name)); }

std::string ExtractFileExt(const std::string& name) {
  const std::size_t start = FileNameStart(name);
  const auto dot = name.rfind('.');
  // A dot before the file name belongs to a folder: in "/a.b/pic" the dot is at 2 and the name
  // starts at 5, so there is no extension.
  return dot == std::string::npos || dot < start ? "" : name.substr(dot);
}

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
  return name.substr(0, name.size() - ExtractFileExt(name).size()) + ext;
}

std::string ExtractFilePathWithoutSlash(std::string name) {
  std::string dir = ExtractFileDir(name);
  if (dir.empty()) RangeError("No directory in", name);
  // The root keeps its slash: "/" is a directory, the empty text is not.
  if (dir.size() > 1 && dir.back() == kDelimiter) dir.pop_back();
  return dir;
}

std::string ExtractFilePrefix(std::string name) {
  std::string base = ChangeFileExt(ExtractFileName(name), "");
  // "fig12.wmf" loses its 2, then its 1, and gives "fig"; "2024.wmf" runs out of characters and
  // throws.
  for (;;) {
    if (base.empty()) RangeError("No base name in", name);
    if (base.back() < '0' || base.back() > '9') return base;
    base.pop_back();
  }
}

std::string SuggestExt(std::string name, std::string ext) {
  return ExtractFileExt(name).empty() ? name + "." + ext : name;
}

std::string GetFreeFileName(std::string directory, std::string prefix, std::string ext) {
  return GetFreeFileName(std::move(directory), std::move(prefix), std::move(ext), shell::FileExists);
}

std::string GetFreeFileName(std::string directory, std::string prefix, std::string ext,
                            const std::function<bool(const std::string&)>& taken) {
  const std::string stem = directory + kDelimiter + prefix;
  // There is no upper limit: the loop ends when `taken` says no, so the callback must refuse only
  // names really in use.
  for (unsigned long long n = 0;; ++n) {
    const std::string candidate = stem + (n > 0 ? std::to_string(n) : "") + ext;
    if (!taken(candidate)) return candidate;
  }
}

std::string PrefixFileName(std::string name, std::string prefix) {
  return ExtractFileDir(name) + prefix + ExtractFileName(name);
}

std::string ExtractFirstListedFile(std::string text) {
  if (text.empty() || text.front() != '"') return text;
  const auto close = text.find('"', 1);
  // The name starts at 1, so its length is close - 1; without a closing quote the rest of the text
  // is the name.
  return text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

std::string SHGetSpecialFolderLocationString(int folder) {
  switch (folder) {
    case kDesktopFolder: return shell::DesktopFolder();
    case kDocumentsFolder: return shell::DocumentsFolder();
    default: return "";
  }
}

std::vector<std::string> ExpandInputList(const std::string& text) {
  std::vector<std::string> names;
  if (!text.empty() && text.front() == '"') {
    std::size_t i = 0;
    while (i < text.size()) {
      ++i;  // the opening quote (or whatever stands in its place)
      const auto close = std::min(text.find('"', i), text.size());
      // Names longer than 259 characters are kept whole: Linux accepts
      // them, and cutting one would name a different file.
      names.push_back(text.substr(i, close - i));
      // For "a" "b" in quotes, i goes 0, 1, then 2 at the closing quote, 3 after it and 4 at the
      // next opening quote. A lone quote yields one empty name.
      i = close;
      if (i < text.size()) ++i;  // the closing quote
      while (i < text.size() && text[i] == ' ') ++i;
    }
    return names;
  }
  const std::string dir = ExtractFileDir(text);
  // Matches are joined to the pattern's directory, which is kept as typed, so a relative pattern
  // gives relative names.
  for (const std::string& match : shell::FindFiles(text)) names.push_back(dir + match);
  return names;
}

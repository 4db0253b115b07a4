// Font matches remembered across runs. Starting fontconfig reads its whole
// configuration and every font cache, which takes longer than converting a
// small picture; a build that converts one file per process pays it each
// time. So each request's match (file, face index, families) is kept in a
// small file, valid only while everything fontconfig reads is unchanged:
// the file lists fontconfig's configuration files, font folders and cache
// folders with their sizes and modification times, and the environment that
// steers it; any difference discards the whole file. Checking costs a stat
// per listed file, not fontconfig's start.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace gdi {

struct FontFileMatch {
  std::string path;
  int index = 0;
  std::vector<std::string> families;
};

// A file or folder fontconfig reads, and its size, time and inode as listed.
struct WatchedFile {
  std::string path, signature;
};

class FontMatchCache {
 public:
  // Reads `file` (an empty name keeps nothing) and keeps its matches while
  // the files it lists and the environment are as they were. A missing,
  // stale or damaged file holds none.
  explicit FontMatchCache(std::string file);

  // Outer nullopt: not known. Inner nullopt: known to match no font.
  std::optional<std::optional<FontFileMatch>> Find(const std::string& request) const;
  // Adds a match and rewrites the file (under a temporary name, renamed into
  // place); a cache that cannot be written is simply not kept.
  void Remember(const std::string& request, const std::optional<FontFileMatch>& match);

 private:
  struct Entry {
    std::string request;
    std::optional<FontFileMatch> match;
  };
  void Save();

  std::string file_, context_;
  std::string watchLines_;  // the "watch" lines, empty until read valid or walked
  std::vector<Entry> entries_;
};

// What steers this process's fontconfig besides its files, as one line.
std::string FontconfigContext();
// The files and folders fontconfig reads, found from its configuration
// without starting it: configuration files, font folders and their
// sub-folders, cache folders and their files.
std::vector<WatchedFile> FontconfigFiles();
// $XDG_CACHE_HOME/lorvane/font-matches-PROGRAM, or under ~/.cache; empty
// when neither is known.
std::string FontMatchCacheFile();

}  // namespace gdi

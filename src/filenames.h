// File-name helpers: taking names apart, building the names of saved files,
// and the user's special folders. On Linux "/" is the only delimiter; "\" and
// ":" are ordinary characters of a name.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The directory part (up to and including the last "/"; empty without one)
// and the file-name part (after it).
std::string ExtractFileDir(const std::string& name);
std::string ExtractFileName(const std::string& name);
// The extension: from the last "." of the file-name part, the dot included;
// empty without one.
std::string ExtractFileExt(const std::string& name);
// Replaces the extension by `ext`, or appends `ext` when there is none.
std::string ChangeFileExt(const std::string& name, const std::string& ext);

// The directory part without its final "/". vcl::ERangeError when the name
// has no directory part. "/pic.wmf" gives "/", the root itself.
std::string ExtractFilePathWithoutSlash(std::string name);
// The base name without extension and trailing digits; vcl::ERangeError when
// nothing is left (or was there).
std::string ExtractFilePrefix(std::string name);
// The name, with "." and `ext` (given without dot) appended when it has no extension.
std::string SuggestExt(std::string name, std::string ext);
// directory + "/" + prefix [+ n] + ext for the first n = 0, 1, ... (no number
// for 0) whose file does not exist. `ext` is given with its dot.
std::string GetFreeFileName(std::string directory, std::string prefix, std::string ext);
// The same numbering, with `taken` telling which candidates are in use (a
// format that writes more than one file per name needs all of them free).
std::string GetFreeFileName(std::string directory, std::string prefix, std::string ext,
                            const std::function<bool(const std::string&)>& taken);
// The directory part, then the prefix, then the file-name part.
std::string PrefixFileName(std::string name, std::string prefix);
// The first name of a quoted list ("a" "b"), or the whole text.
std::string ExtractFirstListedFile(std::string text);
// The path of a shell special folder, without a final "/": 0 the desktop,
// 5 the documents folder. Any other number, or a folder that cannot be found,
// gives the empty text.
std::string SHGetSpecialFolderLocationString(int folder);

// The names an input list of the Files page stands for: a text starting with
// a double quote is a list of quoted names (each item: one skipped character,
// the name up to the next quote or the end, the closing quote, spaces); any
// other text is one file specification whose "*" and "?" wildcards are
// expanded in the file-name part, each match being the pattern's
// directory part followed by the matched name, in sorted order.
std::vector<std::string> ExpandInputList(const std::string& text);

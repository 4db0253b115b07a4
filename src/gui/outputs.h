// What a save would write and replace: the window asks before it replaces a
// file, and the names it proposes never replace one.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

namespace lorvane::gui {

// Those of the files that exist already.
std::vector<std::string> ExistingFiles(const std::vector<std::string>& files);
// The named file and every file the format writes for it that exist already.
std::vector<std::string> ExistingOutputs(const std::string& fileName, int format);
// The auto-save numbering (directory/prefix, prefix1, ...) with the format's
// extension, at the first number where nothing the format writes exists.
std::string FreeOutputName(const std::string& directory, const std::string& prefix, int format);
// "This file exists already: NAME" (or the list of them), for the questions.
QString ExistingFilesText(const std::vector<std::string>& existing);
// Asks whether the existing files may be replaced (Replace / Cancel); true
// when nothing exists or the user chose Replace.
bool ConfirmReplace(QWidget* parent, const std::vector<std::string>& existing);

}  // namespace lorvane::gui

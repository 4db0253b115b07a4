#include "gui/outputs.h"

#include "f_hen.h"
#include "filenames.h"
#include "gui/modal.h"
#include "platform/shell/shell.h"

namespace lorvane::gui {

std::vector<std::string> ExistingFiles(const std::vector<std::string>& files) {
  std::vector<std::string> existing;
  for (const std::string& file : files)
    if (shell::FileExists(file)) existing.push_back(file);
  return existing;
}

std::vector<std::string> ExistingOutputs(const std::string& fileName, int format) {
  std::vector<std::string> files = FilesWrittenBy(fileName, format);
  if (files.empty() || files.front() != fileName) files.insert(files.begin(), fileName);
  return ExistingFiles(files);
}

std::string FreeOutputName(const std::string& directory, const std::string& prefix, int format) {
  return GetFreeFileName(directory, prefix, std::string(".") + FormatExtensions[format],
                         [format](const std::string& name) { return !ExistingOutputs(name, format).empty(); });
}

QString ExistingFilesText(const std::vector<std::string>& existing) {
  QString text = existing.size() == 1 ? "This file exists already:" : "These files exist already:";
  for (const std::string& file : existing) text += "\n" + QString::fromStdString(file);
  return text;
}

bool ConfirmReplace(QWidget* parent, const std::vector<std::string>& existing) {
  if (existing.empty()) return true;
  const QString text = ExistingFilesText(existing) + "\n\nReplace " + (existing.size() == 1 ? "it?" : "them?");
  // Enter keeps the file: replacing is a choice, never a reflex.
  return Modal::Current().Ask(parent, "Replace file", text, {"Replace", "Cancel"}, 1, 1) == 0;
}

}  // namespace lorvane::gui

/*
 * Shows the program's dialogs through one replaceable object. Callers go through Modal::Current(),
 * which returns the installed override or else a standard instance that opens real Qt dialogs.
 * Open and save requests share one helper that turns a request into a QFileDialog and its outcome
 * into a result; a cancelled file or folder dialog comes back as nullopt.
 */
#include "gui/modal.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace lorvane::gui {

Modal* Modal::current_ = nullptr;

Modal& Modal::Current() {
  static Modal standard;
  return current_ ? *current_ : standard;
}

// Overrides nest: each guard remembers the one before it and puts it back, so guards must be
// destroyed in reverse order of creation.
Modal::Override::Override(Modal& modal) : previous_(current_) { current_ = &modal; }
Modal::Override::~Override() { current_ = previous_; }

int Modal::Show(QDialog& dialog) { return dialog.exec(); }

namespace {

std::optional<FileDialogResult> RunFileDialog(QWidget* parent, const FileDialogRequest& request, bool save) {
  QFileDialog dialog(parent, request.title, request.initialDirectory);
  dialog.setNameFilters(request.filters);
  // The index counts from 1, so 2 selects filters[1]; a value outside the list leaves the dialog's
  // own first choice.
  if (request.filterIndex >= 1 && request.filterIndex <= request.filters.size())
    dialog.selectNameFilter(request.filters[request.filterIndex - 1]);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile
                          : request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (!request.confirmOverwrite) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  FileDialogResult result;
  result.fileNames = dialog.selectedFiles();
  // A filter not found gives -1 + 1 = 0, and the next line then falls back to the requested index.
  result.filterIndex = int(request.filters.indexOf(dialog.selectedNameFilter())) + 1;
  if (result.filterIndex < 1) result.filterIndex = request.filterIndex;
  return result;
}

}  // namespace

std::optional<FileDialogResult> Modal::SaveFile(QWidget* parent, const FileDialogRequest& request) {
  return RunFileDialog(parent, request, true);
}

std::optional<FileDialogResult> Modal::OpenFiles(QWidget* parent, const FileDialogRequest& request) {
  return RunFileDialog(parent, request, false);
}

std::optional<QString> Modal::ChooseDirectory(QWidget* parent, const QString& title, const QString& start) {
  QString dir = QFileDialog::getExistingDirectory(parent, title, start);
  // Qt reports a cancelled folder dialog as an empty string.
  if (dir.isEmpty()) return std::nullopt;
  return dir;
}

void Modal::Message(QWidget* parent, const QString& text, const QString& caption) {
  QMessageBox::information(parent, caption, text, QMessageBox::Ok);
}

void Modal::Error(QWidget* parent, const QString& message) {
  QMessageBox::critical(parent, "Lorvane", message, QMessageBox::Ok);
}

int Modal::Ask(QWidget* parent, const QString& title, const QString& text, const QStringList& answers,
               int defaultAnswer, int escapeAnswer) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  QList<QAbstractButton*> buttons;
  // The buttons are kept in the order of the answers, so a button's position in this list is the
  // answer's index.
  for (const QString& answer : answers) buttons << box.addButton(answer, QMessageBox::ActionRole);
  // An index outside the answers, such as -1, sets no default button. The cast holds because
  // addButton with a text creates a QPushButton.
  if (defaultAnswer >= 0 && defaultAnswer < buttons.size())
    box.setDefaultButton(static_cast<QPushButton*>(buttons[defaultAnswer]));
  if (escapeAnswer >= 0 && escapeAnswer < buttons.size()) box.setEscapeButton(buttons[escapeAnswer]);
  box.exec();
  const int chosen = int(buttons.indexOf(box.clickedButton()));
  // If the box closed without one of these buttons, indexOf gives -1 and the escape answer is
  // returned.
  return chosen >= 0 ? chosen : escapeAnswer;
}

}  // namespace lorvane::gui

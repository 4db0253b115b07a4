// The prompt the clipboard watcher shows before it saves a new picture: a
// proposed name and format, a file dialog, "save silently from now on", and
// the three ways out: Save (1), Cancel (2) and "Stop autosaving!" (9).
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace lorvane::gui {

class TClipForm : public QDialog {
  Q_OBJECT
 public:
  TClipForm();

  QLineEdit* File;
  QPushButton* bFile;
  QComboBox* Format;
  QCheckBox* Silent;
  QPushButton* bSave;
  QPushButton* bCancel;
  QPushButton* bStop;

  // Where a name typed without a folder goes (the auto-save directory).
  QString DefaultDirectory;
  // The text of File as a full name: without a folder, in DefaultDirectory.
  std::string FileName() const;

  void FormatChange();
  void bFileClick();

  // Esc gives Cancel's result; the caption bar has no way to close it.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Save is the default and has the focus every time the prompt opens,
  // whichever button closed it the time before.
  void showEvent(QShowEvent* event) override;
};

}  // namespace lorvane::gui

// Modal results and the seam through which every modal dialog, message box
// and error display of the window program runs, so tests can drive them.
#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <optional>

class QDialog;
class QWidget;

namespace lorvane::gui {

constexpr int mrOk = 1, mrCancel = 2, mrStop = 9;

struct FileDialogRequest {
  QString title;
  QString fileName;          // proposed name (may carry a directory)
  QString initialDirectory;
  QStringList filters;       // "Description (*.ext)" entries in order
  int filterIndex = 1;       // counted from 1
  bool multiple = false;     // open dialogs: several files at once
  bool confirmOverwrite = true;
};
struct FileDialogResult {
  QStringList fileNames;     // one for save dialogs
  int filterIndex = 1;
};

// The default implementation shows real dialogs; tests replace it.
class Modal {
 public:
  virtual ~Modal() = default;
  // Shows `dialog` modally and returns its modal result.
  virtual int Show(QDialog& dialog);
  virtual std::optional<FileDialogResult> SaveFile(QWidget* parent, const FileDialogRequest& request);
  virtual std::optional<FileDialogResult> OpenFiles(QWidget* parent, const FileDialogRequest& request);
  virtual std::optional<QString> ChooseDirectory(QWidget* parent, const QString& title, const QString& start);
  virtual void Message(QWidget* parent, const QString& text, const QString& caption);
  virtual void Error(QWidget* parent, const QString& message);
  // A question with its answers as buttons in order; returns the index of the
  // answer chosen (`escapeAnswer` when the box is closed with Esc).
  virtual int Ask(QWidget* parent, const QString& title, const QString& text, const QStringList& answers,
                  int defaultAnswer, int escapeAnswer);

  static Modal& Current();
  // Installs `modal` until the returned guard is destroyed (tests).
  class Override {
   public:
    explicit Override(Modal& modal);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

   private:
    Modal* previous_;
  };

 private:
  static Modal* current_;
};

// Runs a handler; an error it raises is shown and the window goes on, as
// the application's error display does for every user action.
template <class F>
void ShowErrors(QWidget* parent, F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    Modal::Current().Error(parent, QString::fromStdString(e.what()));
  }
}

}  // namespace lorvane::gui

// Shared set-up of the window tests: an offscreen application, a private
// home (settings, printers, desktop) per test, the memory clipboard, and a
// scripted modal seam that answers dialogs as a test tells it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "gui/application.h"
#include "gui/modal.h"
#include "platform/clipboard/clipboard.h"
#include "platform/gdi/gdi.h"
#include "support/files.h"
#include "support/scoped_env.h"
#include "support/test_folder.h"

namespace lorvane::gui::test {

using lorvane::test::FirstLine;
using lorvane::test::ReadText;
using lorvane::test::WriteText;

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "lorvane-gui-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Answers each modal call from a queue of scripted answers.
class ScriptedModal : public Modal {
 public:
  std::deque<std::function<int(QDialog&)>> dialogs;
  std::deque<std::optional<FileDialogResult>> files;
  std::deque<int> answers;  // indexes into a question's answers
  std::function<void()> whileAsking;  // runs while a question is open
  std::vector<QString> messages, errors, questions;
  std::vector<FileDialogRequest> fileRequests;

  int Show(QDialog& dialog) override {
    if (dialogs.empty()) return mrCancel;
    auto next = std::move(dialogs.front());
    dialogs.pop_front();
    return next(dialog);
  }
  std::optional<FileDialogResult> SaveFile(QWidget*, const FileDialogRequest& r) override { return NextFile(r); }
  std::optional<FileDialogResult> OpenFiles(QWidget*, const FileDialogRequest& r) override { return NextFile(r); }
  std::optional<QString> ChooseDirectory(QWidget*, const QString&, const QString&) override { return std::nullopt; }
  void Message(QWidget*, const QString& text, const QString&) override { messages.push_back(text); }
  void Error(QWidget*, const QString& message) override { errors.push_back(message); }
  // Unscripted questions are closed with Esc.
  int Ask(QWidget*, const QString&, const QString& text, const QStringList&, int, int escape) override {
    questions.push_back(text);
    if (whileAsking) whileAsking();
    if (answers.empty()) return escape;
    const int next = answers.front();
    answers.pop_front();
    return next;
  }

 private:
  std::optional<FileDialogResult> NextFile(const FileDialogRequest& r) {
    fileRequests.push_back(r);
    if (files.empty()) return std::nullopt;
    auto next = files.front();
    files.pop_front();
    return next;
  }
};

// A home of the test's own: HOME, the configuration folder and the settings
// file in a fresh folder with a Desktop, and the spooler's built-in printer
// rather than the user's; the user's environment is back when it goes.
class PrivateHome {
 public:
  PrivateHome() {
    std::filesystem::create_directories(folder_ / "Desktop");
    env_.Set("HOME", folder_.Path().string());
    env_.Set("XDG_CONFIG_HOME", folder_.Sub(".config"));
    env_.Set("LORVANE_SETTINGS", folder_.Sub("settings.ini"));
    env_.Unset("LORVANE_PRINTERS");
  }
  const std::filesystem::path& Path() const { return folder_.Path(); }

 private:
  const lorvane::test::TestFolder folder_;
  lorvane::test::ScopedEnv env_;
};

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();  // made once, before any test's home
    home_ = privateHome_.emplace().Path();
    clipboard::UseMemoryBackend();
    InstallLookAndFeel();
    InstallMessageHooks();
  }
  void TearDown() override { privateHome_.reset(); }

  std::filesystem::path Desktop() const { return home_ / "Desktop"; }
  std::filesystem::path home_;
  ScriptedModal modal_;
  Modal::Override modalOverride_{modal_};

 private:
  std::optional<PrivateHome> privateHome_;
};

// A small EMF: a filled rectangle on a 40 x 30 mm frame.
inline HENHMETAFILE MakePicture() {
  RECT frame{0, 0, 4000, 3000};
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr);
  Rectangle(dc, 10, 10, 100, 80);
  return CloseEnhMetaFile(dc);
}

// Puts a picture on the clipboard as another program would.
inline void CopyPictureToClipboard() {
  OpenClipboard(nullptr);
  EmptyClipboard();
  SetClipboardData(CF_ENHMETAFILE, reinterpret_cast<HANDLE>(MakePicture()));
  CloseClipboard();
}

}  // namespace lorvane::gui::test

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
#include <fstream>
#include <functional>
#include <string>

#include "gui/application.h"
#include "gui/modal.h"
#include "platform/clipboard/clipboard.h"
#include "platform/gdi/gdi.h"

namespace lorvane::gui::test {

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

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    home_ = std::filesystem::temp_directory_path() /
            ("lorvane-gui-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "Desktop");
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
    setenv("LORVANE_SETTINGS", (home_ / "settings.ini").c_str(), 1);
    unsetenv("LORVANE_PRINTERS");
    clipboard::UseMemoryBackend();
    InstallLookAndFeel();
    InstallMessageHooks();
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::filesystem::path Desktop() const { return home_ / "Desktop"; }
  std::filesystem::path home_;
  ScriptedModal modal_;
  Modal::Override modalOverride_{modal_};
};

// A small EMF: a filled rectangle on a 40 x 30 mm frame.
inline HENHMETAFILE MakePicture() {
  RECT frame{0, 0, 4000, 3000};
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr);
  Rectangle(dc, 10, 10, 100, 80);
  return CloseEnhMetaFile(dc);
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Puts a picture on the clipboard as another program would.
inline void CopyPictureToClipboard() {
  OpenClipboard(nullptr);
  EmptyClipboard();
  SetClipboardData(CF_ENHMETAFILE, reinterpret_cast<HANDLE>(MakePicture()));
  CloseClipboard();
}

}  // namespace lorvane::gui::test

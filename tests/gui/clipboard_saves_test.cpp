// Saving the clipboard without losing anything: the prompt's default button,
// the question before a save replaces a file, the free names the window
// proposes, and the clipboard changes it must not save.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest/QTest>
#include <fstream>

#include "f_hen.h"
#include "gui/f_clip.h"
#include "gui/f_main.h"
#include "gui/f_proc.h"
#include "gui/gui_fixture.h"

namespace lorvane::gui::test {
namespace {

namespace fs = std::filesystem;

// Runs the main window against an empty auto-save folder. Prompts are answered from the queue in
// modal_, so a test must queue its answers before it copies a picture: the prompt opens and closes
// inside that call.
class ClipboardSavesTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    dir_ = home_ / "clips";
    fs::create_directories(dir_);
    window_ = std::make_unique<TMainForm>();
    window_->show();
    window_->tceDirectory->setText(QString::fromStdString(dir_.string()));
  }
  // The prompt runs its own modal loop, as for the user; `act` runs inside it.
  void PromptThen(std::function<void(TClipForm&)> act) {
    modal_.dialogs.push_back([act](QDialog& d) {
      // The zero timer fires only once exec runs its event loop, so `act` meets an open dialog. It
      // is captured by value because the queue outlives this call.
      QTimer::singleShot(0, &d, [act, &d] { act(static_cast<TClipForm&>(d)); });
      return d.exec();
    });
  }
  // The prompt answered from a script, without its loop.
  void PromptAnswers(std::function<int(TClipForm&)> answer) {
    // The returned value stands in for the result of exec, so no button is pressed and no key
    // handled.
    modal_.dialogs.push_back([answer](QDialog& d) { return answer(static_cast<TClipForm&>(d)); });
  }
  fs::path dir_;
  std::unique_ptr<TMainForm> window_;
};

TEST_F(ClipboardSavesTest, EnterSavesWhicheverButtonClosedThePromptBefore) {
  window_->SelectOutputFormat("Emf");
  for (const char* first : {"bCancel", "bStop", "bSave"}) {
    SCOPED_TRACE(first);
    window_->tccSaveOnClipboardChange->setChecked(true);
    PromptThen([first](TClipForm& p) { QTest::mouseClick(p.findChild<QPushButton*>(first), Qt::LeftButton); });
    CopyPictureToClipboard();
    // The first button may have changed this option, so the second round turns it on again.
    window_->tccSaveOnClipboardChange->setChecked(true);
    // Counted after the first prompt, because the round that starts with bSave has already added a
    // file of its own.
    const std::size_t before = std::distance(fs::directory_iterator(dir_), fs::directory_iterator());

    bool saveWasDefault = false;
    PromptThen([&](TClipForm& p) {
      // Looked at while the prompt is open, since focus and default button say nothing useful once
      // it has closed.
      saveWasDefault = p.bSave->isDefault() && p.focusWidget() == p.bSave;
      QTest::keyClick(p.focusWidget() ? p.focusWidget() : &p, Qt::Key_Return);
    });
    CopyPictureToClipboard();
    EXPECT_TRUE(saveWasDefault);
    EXPECT_EQ(std::size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())), before + 1)
        << "Enter saved the picture";
    EXPECT_TRUE(window_->tccSaveOnClipboardChange->isChecked());
  }
  // An empty queue proves that each scripted prompt really appeared.
  EXPECT_TRUE(modal_.dialogs.empty());
}

TEST_F(ClipboardSavesTest, APromptNameThatExistsIsAskedAboutAndNoKeepsTheFile) {
  window_->SelectOutputFormat("Emf");
  const fs::path mine = dir_ / "mine.emf";
  WriteText(mine, "the user's own file");
  const auto typeMine = [&](TClipForm& p) {
    p.File->setText(QString::fromStdString(mine.string()));
    return mrOk;
  };
  // Two answers are queued for one copy: after the refused replacement the prompt opens again, and
  // the second answer closes it.
  PromptAnswers(typeMine);                             // Save: asked, Esc keeps the file
  PromptAnswers([](TClipForm&) { return mrCancel; });  // back in the prompt: Cancel
  CopyPictureToClipboard();
  ASSERT_EQ(modal_.questions.size(), 1u);
  EXPECT_TRUE(modal_.questions[0].contains(QString::fromStdString(mine.string()))) << modal_.questions[0].toStdString();
  EXPECT_EQ(ReadText(mine), "the user's own file");

  PromptAnswers(typeMine);
  modal_.answers.push_back(0);  // Replace
  CopyPictureToClipboard();
  EXPECT_NE(ReadText(mine), "the user's own file");
  EXPECT_TRUE(modal_.dialogs.empty());

  // A change while the question is open opens no second prompt.
  int prompts = 0;
  // The count goes 1 for the prompt that leads to the question, stays 1 during the copy made while
  // asking, and reaches 2 when the refused question returns to the prompt.
  PromptAnswers([&](TClipForm& p) { return ++prompts, typeMine(p); });
  PromptAnswers([&](TClipForm&) { return ++prompts, mrCancel; });
  modal_.whileAsking = [&] {
    CopyPictureToClipboard();
    EXPECT_EQ(prompts, 1) << "no second prompt while the first asks";
  };
  CopyPictureToClipboard();
  // The hook refers to locals of this test and must not outlive them.
  modal_.whileAsking = nullptr;
  EXPECT_EQ(prompts, 2);
  EXPECT_TRUE(modal_.dialogs.empty());
}

TEST_F(ClipboardSavesTest, TheSaveDialogAsksOnceTheExtensionIsOn) {
  window_->SelectOutputFormat("Eps");
  const fs::path mine = dir_ / "chosen.eps";
  WriteText(mine, "kept");
  CopyPictureToClipboard();
  // The typed name "chosen" does not exist, but the extension turns it into "chosen.eps", which
  // does. A check made by the dialog itself would look at the name too early and miss the clash.
  modal_.files.push_back(FileDialogResult{{QString::fromStdString((dir_ / "chosen").string())}, 3});
  window_->tcpSaveClick();
  ASSERT_EQ(modal_.questions.size(), 1u);
  EXPECT_EQ(ReadText(mine), "kept");
  ASSERT_EQ(modal_.fileRequests.size(), 2u) << "Cancel goes back to the dialog";
  EXPECT_FALSE(modal_.fileRequests[0].confirmOverwrite) << "one question, not the dialog's and ours";
  // The second dialog starts from the completed name, not from what was typed.
  EXPECT_EQ(modal_.fileRequests[1].fileName.toStdString(), mine.string());
}

TEST_F(ClipboardSavesTest, ProposedNamesNeverReplaceWhatAFormatWrites) {
  // TeX/WMF writes clip.tex and stripd_clip.wmf: both must be free.
  WriteText(dir_ / "stripd_clip.wmf", "older picture");
  window_->tcrSilent->setChecked(true);
  window_->SelectOutputFormat("TexWmf");
  // clip.tex is free, but its picture name is taken, so number 0 is passed over as a pair and both
  // files get 1.
  EXPECT_EQ(window_->tceNumber->text(), "1");
  CopyPictureToClipboard();
  EXPECT_EQ(ReadText(dir_ / "stripd_clip.wmf"), "older picture");
  EXPECT_TRUE(fs::exists(dir_ / "clip1.tex") && fs::exists(dir_ / "stripd_clip1.wmf"));

  // Another format in the prompt: the next free name for its extension.
  for (const char* existing : {"clip.eps", "clip.tex", "clip1.tex"}) WriteText(dir_ / existing, "x");
  fs::remove(dir_ / "stripd_clip1.wmf");
  window_->tcrPrompt->setChecked(true);
  window_->SelectOutputFormat("Eps");
  std::string proposed, afterChange;
  PromptAnswers([&](TClipForm& p) {
    proposed = p.File->text().toStdString();
    p.Format->setCurrentIndex(ofTexWmf);
    p.FormatChange();
    afterChange = p.File->text().toStdString();
    return mrCancel;
  });
  CopyPictureToClipboard();
  EXPECT_EQ(proposed, (dir_ / "clip1.eps").string());
  EXPECT_EQ(afterChange, (dir_ / "clip2.tex").string());
  // A proposed name is free by construction, so nothing had to be asked.
  EXPECT_TRUE(modal_.questions.empty());
}

TEST_F(ClipboardSavesTest, ANameWithoutAFolderGoesToTheAutoSaveFolder) {
  window_->SelectOutputFormat("Emf");
  PromptAnswers([](TClipForm& p) {
    p.File->setText("justname.emf");
    return mrOk;
  });
  CopyPictureToClipboard();
  // The streamed text is evaluated only when the check fails, and then there is an error for
  // front() to return.
  EXPECT_TRUE(modal_.errors.empty()) << modal_.errors.front().toStdString();
  EXPECT_TRUE(fs::exists(dir_ / "justname.emf"));
  // Saving under a bare name must not move the auto-save folder.
  EXPECT_EQ(window_->tceDirectory->text().toStdString(), dir_.string());
}

TEST_F(ClipboardSavesTest, TheFileButtonStartsInTheAutoSaveFolderWithPlainFilterNames) {
  window_->SelectOutputFormat("Eps");
  PromptAnswers([](TClipForm& p) {
    p.File->setText("justname.eps");
    // No file result is queued, so the request is recorded and the dialog counts as cancelled.
    p.bFileClick();  // the dialog is cancelled: back in the prompt
    return mrCancel;
  });
  CopyPictureToClipboard();
  EXPECT_TRUE(modal_.errors.empty());
  ASSERT_EQ(modal_.fileRequests.size(), 1u);
  const FileDialogRequest& request = modal_.fileRequests[0];
  EXPECT_EQ(request.initialDirectory.toStdString(), dir_.string());
  EXPECT_EQ(request.fileName.toStdString(), (dir_ / "justname.eps").string());
  // The filter index counts from one, the list from zero. value() gives an empty string for an
  // index out of range, so a wrong one fails the comparison and does not crash.
  EXPECT_EQ(request.filters.value(request.filterIndex - 1), "Encapsulated Postscript (*.eps)");
}

TEST_F(ClipboardSavesTest, OnlyTextOnTheClipboardSavesNothing) {
  OpenClipboard(nullptr);
  EmptyClipboard();
  CloseClipboard();
  // The text format needs its closing zero. No picture format is offered beside it.
  clipboard::UseMemoryBackend().Fill({{CF_TEXT, {'h', 'i', 0}}});
  // Tries both ways into a save, the automatic one and the button. Together they may show one
  // message, and neither may get as far as a file dialog.
  window_->ClipboardChanged(true);
  window_->tcpSaveClick();
  EXPECT_TRUE(modal_.fileRequests.empty());
  ASSERT_EQ(modal_.messages.size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir_));
}

// The program that copied the picture can end while the prompt is open, and
// the picture goes with it: Save then says that nothing was saved.
TEST_F(ClipboardSavesTest, SaveAfterThePictureLeftTheClipboardSaysSo) {
  // Covers formats that write one file and formats that write a TeX file with its picture. The
  // empty folder at the end shows that no half of a pair is left either.
  for (const char* format : {"Wmf", "Eps", "Pdf", "TexPdf"}) {
    SCOPED_TRACE(format);
    window_->SelectOutputFormat(format);
    PromptAnswers([](TClipForm&) {
      OpenClipboard(nullptr);
      EmptyClipboard();
      CloseClipboard();
      return mrOk;
    });
    // Messages pile up across the rounds, so the count below holds only from an empty list.
    modal_.messages.clear();
    CopyPictureToClipboard();
    ASSERT_EQ(modal_.messages.size(), 1u);
    EXPECT_TRUE(modal_.messages[0].contains("no picture")) << modal_.messages[0].toStdString();
    EXPECT_TRUE(fs::is_empty(dir_));
  }
}

TEST_F(ClipboardSavesTest, TheEngineWindowsCopyIsNotOfferedForSaving) {
  window_->tcrSilent->setChecked(true);
  window_->SelectOutputFormat("Emf");
  TProc engine(nullptr);
  TProcWindow proc(engine, window_.get());
  // This save is the control: it proves that silent saving works, so the missing second file below
  // can only come from the engine window's own copy.
  CopyPictureToClipboard();  // another program's picture is saved
  ASSERT_TRUE(fs::exists(dir_ / "clip.emf"));
  proc.bPasteClick();
  proc.bCopyClick();
  // With clip.emf taken, clip1.emf is the name a second save would have used.
  EXPECT_FALSE(fs::exists(dir_ / "clip1.emf"));
}

}  // namespace
}  // namespace lorvane::gui::test

// The main window: formats shared by the pages, first-run defaults, the
// settings groups, the clipboard watcher with its prompt, the Files page and
// the template editor.
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <fstream>

#include "gui/f_clip.h"
#include "gui/f_custom.h"
#include "gui/f_main.h"
#include "f_hen.h"
#include "gui/gui_fixture.h"
#include "platform/registry/registry.h"
#include "utils/RealMeta.h"

namespace lorvane::gui::test {
namespace {

namespace fs = std::filesystem;

// The text the first run shows and Revert brings back. Tests compare it whole, so a change to the
// program's default template has to be made here too.
const char kDefaultWmfTemplate[] =
    "\\setlength{\\unitlength}{1mm}\n"
    "\\begin{picture}(\\#wi,\\#hi)(\\#xi,\\#yi)\n"
    "\\put(0,0){\\includegraphics[natwidth=\\#wfmm,natheight=\\#hfmm]{\\#fn.wmf}}\n"
    "\\#txt\n"
    "\\end{picture}";

// Plants one stored value before a window is opened, since the window reads its settings when it
// starts. The key is created if missing. A failed ASSERT leaves only this helper, not the test
// that called it.
void WriteSetting(const std::string& name, const std::string& value) {
  registry::TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Tamsel\\Lorvane", true));
  reg.WriteString(name, value);
}

// Writes the fixture's 40 x 30 mm picture to a file. It returns void because ASSERT can be used
// only in void functions.
void SaveEmfFile(const fs::path& path) {
  TRealMetafile picture(nullptr);
  vcl::TMetafile source(MakePicture());
  picture.Assign(&source);
  ASSERT_TRUE(picture.SaveToFile(path.string()));
}

// The helpers set the clipboard page's fields directly. Windows are owned by the test bodies, so
// they are gone before the fixture drops the private home with its settings.
class MainWindowTest : public GuiTest {
 protected:
  std::unique_ptr<TMainForm> Open() {
    auto window = std::make_unique<TMainForm>();
    window->show();
    return window;
  }
  // The clipboard page's folder, one of the test's own.
  fs::path ClipsFolder(TMainForm& w) {
    // Sets the folder but leaves the prompt mode on. A clipboard change then asks, and with no
    // scripted dialog the answer is Cancel, so nothing is saved by itself.
    fs::path dir = home_ / "clips";
    fs::create_directories(dir);
    w.tceDirectory->setText(QString::fromStdString(dir.string()));
    return dir;
  }
  // Silent auto-saves into a folder of the test's own.
  fs::path SilentInto(TMainForm& w, const char* format) {
    fs::path dir = home_ / "clips";
    fs::create_directories(dir);
    // In silent mode a clipboard change is saved at once without a dialog, so tests can look for
    // the file right after the copy.
    w.tcrSilent->setChecked(true);
    w.tceDirectory->setText(QString::fromStdString(dir.string()));
    w.SelectOutputFormat(format);
    return dir;
  }
};

TEST_F(MainWindowTest, FirstRunShowsTheDefaultsAndStoresNothing) {
  auto w = Open();
  EXPECT_EQ(w->PageControl->currentWidget(), w->tTEX);
  // Format 3 is TexWmf. The numbers used in these tests are Wmf 0, Emf 1, Eps 2, TexWmf 3, TexEps
  // 4, Pdf 6 and TexPdf 7.
  EXPECT_EQ(w->GetOutputFormat(), 3);
  EXPECT_TRUE(w->torTexWmf->isChecked() && w->tcrTexWmf->isChecked() && w->tfrTexWmf->isChecked());
  EXPECT_EQ(w->tceSuffix->text(), "TEX, WMF");
  EXPECT_TRUE(w->tccSaveOnClipboardChange->isChecked());
  EXPECT_TRUE(w->tcrPrompt->isChecked());
  EXPECT_EQ(w->tceDirectory->text().toStdString(), Desktop().string());
  EXPECT_EQ(w->tceFileName->text(), "clip");
  EXPECT_EQ(w->tfeInFile->text().toStdString(), Desktop().string() + "/*.?mf");
  EXPECT_FALSE(w->tfcOutElsewhere->isChecked());
  // The output folder field can be edited only while the box for another folder is checked.
  EXPECT_FALSE(w->tfeOutFile->isEnabled());
  EXPECT_EQ(w->tteWmf->toPlainText(), kDefaultWmfTemplate);
  EXPECT_TRUE(w->tteEps->toPlainText().isEmpty());
  // A printer is listed, but none is chosen until the user picks one; -1 stands for that.
  EXPECT_EQ(w->PrinterIndex(), -1);
  EXPECT_EQ(w->tePrinters->count(), 1);  // the built-in PostScript printer
  EXPECT_TRUE(w->InViewerChain());
  // Starting up only reads: opening and showing the window must not create the settings file.
  EXPECT_FALSE(fs::exists(home_ / "settings.ini"));
}

// However many sections a page has, each of its wrapped texts has the height
// it needs at its width: none is cut off or drawn over by the next.
TEST_F(MainWindowTest, EveryPageShowsItsTextsWhole) {
  auto w = Open();
  for (int i = 0; i < w->PageControl->count(); ++i) {
    QWidget* page = w->PageControl->widget(i);
    w->PageControl->setCurrentIndex(i);
    w->grab();  // lays the page out
    for (const QLabel* label : page->findChildren<QLabel*>()) {
      // Only wrapped texts need more height when they get narrower. isVisibleTo() asks whether a
      // label would show with its page, so deliberately hidden labels are passed over.
      if (!label->wordWrap() || !label->isVisibleTo(page)) continue;
      EXPECT_GE(label->height(), label->heightForWidth(label->width()))
          << page->objectName().toStdString() << ": " << label->text().toStdString();
    }
  }
}

TEST_F(MainWindowTest, OneOutputFormatIsSharedByEveryPage) {
  auto w = Open();
  // The Output page keeps only EPS or TeX choices, so a plain metafile format leaves its button
  // alone while the other pages follow.
  w->SelectOutputFormat("Wmf");
  EXPECT_TRUE(w->tcrWmf->isChecked());
  EXPECT_EQ(w->tceSuffix->text(), "WMF");
  EXPECT_TRUE(w->torTexWmf->isChecked()) << "the Output page keeps its last EPS or TeX choice";
  EXPECT_TRUE(w->tfrWmf->isChecked()) << "the Files page shows what its batch writes";
  EXPECT_EQ(w->GetOutputFormat(), 0);

  // A click on one page has to reach the other two, the suffix text and the shared format number.
  w->tfrTexEps->click();
  EXPECT_TRUE(w->torTexEps->isChecked() && w->tcrTexEps->isChecked());
  EXPECT_EQ(w->tceSuffix->text(), "TEX, EPS");
  EXPECT_EQ(w->GetOutputFormat(), 4);

  // Keys are matched by exact case: "Eps" is a format but "eps" and "EPS" are not. An unknown or
  // empty key changes nothing, so TexEps stays.
  for (const char* ignored : {"eps", "", "EPS"}) {
    w->SelectOutputFormat(ignored);
    EXPECT_EQ(w->GetOutputFormat(), 4) << ignored;
    EXPECT_EQ(w->tceSuffix->text(), "TEX, EPS");
  }
}

TEST_F(MainWindowTest, SettingsComeBackAfterARestart) {
  {
    // The inner block destroys the first window before the second one opens, so all values checked
    // below come from the stored settings.
    auto w = Open();
    w->tePrinters->setCurrentRow(0);
    // Selecting a row does not choose the printer by itself; the click handler takes the current
    // row over.
    w->tePrintersClick();
    w->SelectOutputFormat("TexEps");
    // The order matters. TexEps sets the Output page's choice, then Emf changes the shared format
    // and leaves that choice. The two are stored apart and both are checked after the restart.
    w->SelectOutputFormat("Emf");
    w->tccSaveOnClipboardChange->setChecked(false);
    w->tcrSilent->setChecked(true);
    w->tceDirectory->setText("/data/pictures");
    w->tceFileName->setText("fig7");
    // The line break has to survive being stored in a text file of settings.
    w->tteWmf->setPlainText("line one\nline two");
    w->tteEps->setPlainText("\\epsfig{file=#fn.eps}");
    // The trailing space belongs to the form in which several names are written, and it has to
    // come back too.
    w->tfeInFile->setText("\"/a/x.wmf\" \"/a/y.emf\" ");
    w->tfeOutFile->setText("/out");
    w->tfcOutElsewhere->setChecked(true);
    // Closing the window is what writes the settings.
    w->close();
  }
  auto w = Open();
  EXPECT_EQ(w->PrinterIndex(), 0);
  EXPECT_EQ(w->tePrinters->currentRow(), 0);
  EXPECT_EQ(w->GetOutputFormat(), 1);
  EXPECT_TRUE(w->torTexEps->isChecked());
  EXPECT_FALSE(w->tccSaveOnClipboardChange->isChecked());
  // Auto-save was turned off, so the folder field comes back disabled, but its text is still
  // restored.
  EXPECT_FALSE(w->tceDirectory->isEnabled());
  EXPECT_TRUE(w->tcrSilent->isChecked());
  EXPECT_EQ(w->tceDirectory->text(), "/data/pictures");
  EXPECT_EQ(w->tceFileName->text(), "fig") << "trailing digits are not kept";
  EXPECT_EQ(w->tteWmf->toPlainText(), "line one\nline two");
  EXPECT_EQ(w->tteEps->toPlainText(), "\\epsfig{file=#fn.eps}");
  EXPECT_EQ(w->tfeInFile->text(), "\"/a/x.wmf\" \"/a/y.emf\" ");
  EXPECT_EQ(w->tfeOutFile->text(), "/out");
  EXPECT_TRUE(w->tfcOutElsewhere->isChecked());
  EXPECT_TRUE(w->tfeOutFile->isEnabled());
}

TEST_F(MainWindowTest, EachSettingsGroupFailsOnItsOwn) {
  // This is the only stored value, so each other group meets missing entries. The path is split
  // into folder and name, and the name loses its digits: "/pictures/fig12" gives "/pictures" and
  // "fig".
  WriteSetting("SaveClipboardName", "/pictures/fig12");
  auto w = Open();
  EXPECT_EQ(w->tceDirectory->text(), "/pictures");
  EXPECT_EQ(w->tceFileName->text(), "fig");
  EXPECT_EQ(w->GetOutputFormat(), 3) << "missing formats read as empty and change nothing";
  EXPECT_TRUE(w->tccSaveOnClipboardChange->isChecked()) << "a missing integer fails its group";
  EXPECT_TRUE(w->tcrPrompt->isChecked());
  // On a true first run the default template is shown. Once the settings key exists, a missing
  // template is read as an empty text instead.
  EXPECT_TRUE(w->tteWmf->toPlainText().isEmpty()) << "missing templates read as empty texts";
  EXPECT_EQ(w->tfeInFile->text().toStdString(), Desktop().string() + "/*.?mf")
      << "the Files page group fails at its integer and keeps all three";
}

TEST_F(MainWindowTest, StoredValuesThatCannotBeUsedKeepTheDefaults) {
  WriteSetting("SaveClipboardName", "clip");       // no directory part
  WriteSetting("OutputFormat", "texeps");          // wrong case
  // The Output page's format and the shared one are stored under separate names. The bad value
  // above leaves TexWmf on the Output page, while this one still sets the shared format to 1.
  WriteSetting("OutputFormatClipboard", "Emf");
  WriteSetting("PrinterDriver", "No Such Printer");
  WriteSetting("SaveOnClipboardChange", "1");      // a string where an integer belongs
  auto w = Open();
  EXPECT_EQ(w->tceDirectory->text().toStdString(), Desktop().string());
  EXPECT_EQ(w->tceFileName->text(), "clip");
  EXPECT_EQ(w->GetOutputFormat(), 1);
  EXPECT_TRUE(w->torTexWmf->isChecked());
  // A stored printer that is not in the list is treated as no choice, not replaced by the first
  // one.
  EXPECT_EQ(w->PrinterIndex(), -1);
  EXPECT_EQ(w->tePrinters->currentRow(), -1);
  EXPECT_TRUE(w->tccSaveOnClipboardChange->isChecked());
}

TEST_F(MainWindowTest, ADamagedSettingsFileStartsWithDefaultsAndIsWrittenSoundOnClose) {
  WriteSetting("SaveClipboardName", "/kept/fig3");
  {
    // The damage is appended, so the sound value written above stays in front of it. The block
    // closes the stream, which puts the text on disk before the window reads the file.
    std::ofstream damage(home_ / "settings.ini", std::ios::app);
    // The last entry is a known integer with no value, so the window has to fall back to the
    // prompt mode.
    damage << "\n\x01\x02 garbage = = [[\n[unterminated\nSilentAutoSaves=\n";
  }
  {
    auto w = Open();
    EXPECT_TRUE(w->tcrPrompt->isChecked());
    // The close writes the settings again; the reads below show that the result can be parsed.
    w->close();
  }
  registry::TRegistry reg;
  // Opened without creating it, so this fails if the key was lost in the rewrite.
  ASSERT_TRUE(reg.OpenKey("\\Software\\Tamsel\\Lorvane", false));
  // The value in front of the damage was read and kept; only its trailing number is dropped, as on
  // any save.
  EXPECT_EQ(reg.ReadString("SaveClipboardName"), "/kept/fig");
  EXPECT_EQ(reg.ReadInteger("SilentAutoSaves"), 0);
  EXPECT_EQ(reg.ReadString("OutputFormat"), "TexWmf");
}

TEST_F(MainWindowTest, SilentModeSavesEveryChangeUnderTheNextFreeNumber) {
  auto w = Open();
  fs::path dir = SilentInto(*w, "Emf");
  // No events are processed between the copies and the checks, so each save has to be finished
  // when CopyPictureToClipboard() returns. The first file has no number, the next two get 1 and 2.
  for (int i = 0; i < 3; ++i) CopyPictureToClipboard();
  EXPECT_TRUE(fs::exists(dir / "clip.emf"));
  EXPECT_TRUE(fs::exists(dir / "clip1.emf"));
  EXPECT_TRUE(fs::exists(dir / "clip2.emf"));
  EXPECT_EQ(w->tceNumber->text(), "3") << "the number field shows the next number";
  EXPECT_TRUE(modal_.errors.empty());

  w->SelectOutputFormat("TexWmf");
  CopyPictureToClipboard();
  // Numbers are counted for the files of the chosen format: clip.emf exists, but clip.tex is free,
  // so the name starts without a number again.
  EXPECT_TRUE(fs::exists(dir / "clip.tex"));
  EXPECT_TRUE(fs::exists(dir / "stripd_clip.wmf"));
}

TEST_F(MainWindowTest, ThePromptsThreeResults) {
  auto w = Open();
  fs::path dir = home_ / "clips";
  fs::create_directories(dir);
  w->tceDirectory->setText(QString::fromStdString(dir.string()));
  w->SelectOutputFormat("TexWmf");

  // The answer has to be queued before the copy, because the prompt opens during the copy.
  modal_.dialogs.push_back([](QDialog&) { return mrCancel; });
  CopyPictureToClipboard();
  EXPECT_TRUE(fs::is_empty(dir));

  std::string proposed;
  modal_.dialogs.push_back([&](QDialog& d) {
    auto& prompt = static_cast<TClipForm&>(d);
    proposed = prompt.File->text().toStdString();
    prompt.Format->setCurrentIndex(1);
    // Setting the index in code stands for the user's choice; the handler then changes the
    // extension of the proposed name from .tex to .emf.
    prompt.FormatChange();
    prompt.Silent->setChecked(true);
    return mrOk;
  });
  CopyPictureToClipboard();
  // The cancelled prompt used up no number, so the same first name is proposed again.
  EXPECT_EQ(proposed, (dir / "clip.tex").string());
  EXPECT_TRUE(fs::exists(dir / "clip.emf"));
  // On OK, the format and the silent choice made in the prompt are carried back to the page.
  EXPECT_TRUE(w->tcrEmf->isChecked());
  EXPECT_EQ(w->tceSuffix->text(), "EMF");
  EXPECT_TRUE(w->tcrSilent->isChecked());
  EXPECT_EQ(w->tceFileName->text(), "clip");

  // The last prompt switched silent mode on. Without this line the next copy would save without
  // asking and the mrStop answer would stay in the queue.
  w->tcrPrompt->setChecked(true);
  modal_.dialogs.push_back([](QDialog&) { return mrStop; });
  CopyPictureToClipboard();
  // Stop turns auto-saving off as a whole, which also disables the fields that depend on it.
  EXPECT_FALSE(w->tccSaveOnClipboardChange->isChecked());
  EXPECT_FALSE(w->tceDirectory->isEnabled());
  EXPECT_FALSE(w->tcrSilent->isEnabled());
  CopyPictureToClipboard();  // only refreshes now
  EXPECT_FALSE(fs::exists(dir / "clip1.emf"));
  EXPECT_TRUE(modal_.dialogs.empty());
}

TEST_F(MainWindowTest, AChangeWhileThePromptIsOpenIsNotSaved) {
  auto w = Open();
  fs::path dir = home_ / "clips";
  fs::create_directories(dir);
  w->tceDirectory->setText(QString::fromStdString(dir.string()));
  w->SelectOutputFormat("Emf");
  int prompts = 0;
  modal_.dialogs.push_back([&](QDialog& d) {
    ++prompts;
    // The scripted answer replaces exec(), so the prompt has to be shown by hand to be open when
    // the second change arrives.
    d.show();
    CopyPictureToClipboard();  // arrives while the prompt is open
    d.hide();
    return mrCancel;
  });
  // This entry must stay unused. If the nested change raised its own prompt, the count would
  // become 2 and the OK would write a file, so both checks below would fail.
  modal_.dialogs.push_back([&](QDialog&) {
    ++prompts;
    return mrOk;
  });
  CopyPictureToClipboard();
  EXPECT_EQ(prompts, 1);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(MainWindowTest, CtrlVOnTheClipboardPageTakesTheClipboardAsAChange) {
  auto w = Open();
  fs::path dir = SilentInto(*w, "Emf");
  OpenClipboard(nullptr);  // contents changed before the watcher saw them
  CloseClipboard();
  CopyPictureToClipboard();
  // The copy was saved at once in silent mode. With that file removed, a later clip.emf can come
  // only from the key press.
  fs::remove(dir / "clip.emf");

  auto pressCtrlV = [&] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, "v");
    // The key goes to the focused widget of this window, as a real one would, or to the window
    // itself if none has the focus. A press the widget does not accept travels up through its
    // parents.
    QWidget* focus = QApplication::focusWidget();
    QApplication::sendEvent(focus && focus->window() == w.get() ? focus : w.get(), &press);
  };
  // On another page the same keys must not save the clipboard.
  w->PageControl->setCurrentWidget(w->tOutput);
  pressCtrlV();
  EXPECT_FALSE(fs::exists(dir / "clip.emf"));
  w->PageControl->setCurrentWidget(w->tClipboard);
  pressCtrlV();
  EXPECT_TRUE(fs::exists(dir / "clip.emf"));
  EXPECT_FALSE(fs::exists(dir / "clip1.emf")) << "one key press, one save";
}

TEST_F(MainWindowTest, ClipboardDataThatIsNoMetafileSavesNothing) {
  auto w = Open();
  fs::path dir = SilentInto(*w, "Emf");
  w->PageControl->setCurrentWidget(w->tClipboard);
  // The clipboard announces an enhanced metafile, but its 200 bytes are no such thing, so the
  // format alone must not be taken as proof of a picture.
  clipboard::UseMemoryBackend().Fill({{CF_ENHMETAFILE, std::vector<BYTE>(200, 0x5A)}});
  w->ClipboardChanged(true);
  EXPECT_TRUE(fs::is_empty(dir));
  // The rejected data leaves an empty picture, state 0, and no size text.
  EXPECT_EQ(w->ClipMetafile->GetState(), 0);
  EXPECT_TRUE(w->tcpSize->text().isEmpty());
  w->grab();  // paints the empty preview
}

TEST_F(MainWindowTest, ShowingTheWindowRefreshesButNeverSaves) {
  CopyPictureToClipboard();
  auto w = Open();
  fs::path dir = SilentInto(*w, "Emf");
  w->PageControl->setCurrentWidget(w->tClipboard);
  // Hiding and showing again repeats the refresh, now with silent mode on: a refresh taken for a
  // change would write a file.
  w->hide();
  w->show();
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(w->tcpSize->text(), "EMF: 40.00mm x 30.00mm");
}

TEST_F(MainWindowTest, SaveCurrentClipboardUsesTheFilterItChose) {
  auto w = Open();
  const fs::path dir = ClipsFolder(*w);
  CopyPictureToClipboard();
  w->LoadClipboardPicture();
  // Filter entries count from 1 while formats count from 0: entry 3 is Eps, format 2. The chosen
  // name has no extension, so the filter has to supply .eps.
  modal_.files.push_back(FileDialogResult{{QString::fromStdString((dir / "chosen").string())}, 3});
  w->tcpSaveClick();
  ASSERT_EQ(modal_.fileRequests.size(), 1u);
  EXPECT_EQ(modal_.fileRequests[0].filterIndex, 4) << "TexWmf is filter entry 4";
  EXPECT_EQ(modal_.fileRequests[0].fileName.toStdString(), (dir / "clip.tex").string());
  EXPECT_TRUE(fs::exists(dir / "chosen.eps"));
  // The filter picked in the dialog becomes the format shared by the pages.
  EXPECT_EQ(w->GetOutputFormat(), 2);
}

TEST_F(MainWindowTest, FilesPageConvertsAQuotedListAndAWildcardPattern) {
  auto w = Open();
  fs::path pics = home_ / "pics";
  fs::create_directories(pics);
  SaveEmfFile(pics / "a.emf");
  SaveEmfFile(pics / "B.emf");
  w->SelectOutputFormat("TexWmf");
  // Several inputs are written as quoted names, each followed by a space, so paths with spaces
  // stay whole.
  w->tfeInFile->setText(QString::fromStdString("\"" + (pics / "a.emf").string() + "\" \"" +
                                               (pics / "B.emf").string() + "\" "));
  w->tfbConvertClick();
  // Each TeX output brings its picture along, with the mark in front of the name: a.emf gives
  // a.tex and stripd_a.wmf.
  EXPECT_TRUE(fs::exists(pics / "a.tex") && fs::exists(pics / "stripd_a.wmf"));
  EXPECT_TRUE(fs::exists(pics / "B.tex") && fs::exists(pics / "stripd_B.wmf"));
  EXPECT_EQ(w->tfpSize->text(), "EMF: 40.00mm x 30.00mm") << "the first listed file is previewed again";

  w->SelectOutputFormat("Emf");
  w->tfeInFile->setText(QString::fromStdString((pics / "*.?mf").string()));
  w->tfbConvertClick();
  // The pattern also matches the pictures made by the first batch, so stripd_a.wmf gives
  // stripd_a.emf. For a.emf the output would be the input itself, which the page refuses.
  EXPECT_TRUE(fs::exists(pics / "stripd_a.emf"));
  EXPECT_TRUE(modal_.errors.empty()) << "the pattern previews its first match";

  fs::path out = home_ / "out";
  fs::create_directories(out);
  w->tfcOutElsewhere->setChecked(true);
  w->tfeOutFile->setText(QString::fromStdString(out.string()));
  w->SelectOutputFormat("Wmf");
  w->tfeInFile->setText(QString::fromStdString((pics / "a.emf").string()));
  // The name a.wmf is not taken from the input's folder any more, so the file has to appear in the
  // chosen one and not beside its source.
  w->tfbConvertClick();
  EXPECT_TRUE(fs::exists(out / "a.wmf")) << "outputs go to the chosen folder";
  EXPECT_FALSE(fs::exists(pics / "a.wmf"));
}

TEST_F(MainWindowTest, TheBrowseDialogWritesOneNameBareAndSeveralQuoted) {
  auto w = Open();
  fs::path pics = home_ / "pics";
  fs::create_directories(pics);
  SaveEmfFile(pics / "a.emf");
  SaveEmfFile(pics / "b.emf");
  const QString a = QString::fromStdString((pics / "a.emf").string());
  const QString b = QString::fromStdString((pics / "b.emf").string());
  modal_.files.push_back(FileDialogResult{{a}, 1});
  w->tfbInBrowseClick();
  // A single name is put in the field as it is; only a list needs the quotes.
  EXPECT_EQ(w->tfeInFile->text(), a);
  modal_.files.push_back(FileDialogResult{{a, b}, 1});
  w->tfbInBrowseClick();
  EXPECT_EQ(w->tfeInFile->text(), "\"" + a + "\" \"" + b + "\" ");
  EXPECT_EQ(w->tfpSize->text(), "EMF: 40.00mm x 30.00mm");
}

TEST_F(MainWindowTest, TemplateEditorOkCancelAndRevert) {
  auto w = Open();
  // Queues one editor session. The action and the result are captured by value because the dialog
  // runs later, inside the button handler, after this lambda has returned.
  auto edit = [&](std::function<void(TCustomTexForm&)> act, int result) {
    modal_.dialogs.push_back([act, result](QDialog& d) {
      act(static_cast<TCustomTexForm&>(d));
      return result;
    });
  };
  // Cancel must drop the edited text, so the page still shows the default.
  edit([](TCustomTexForm& f) { f.Memo->setPlainText("changed"); }, mrCancel);
  w->ttbWmfClick();
  EXPECT_EQ(w->tteWmf->toPlainText(), kDefaultWmfTemplate);

  edit([](TCustomTexForm& f) { f.Memo->setPlainText("mine"); }, mrOk);
  w->ttbWmfClick();
  EXPECT_EQ(w->tteWmf->toPlainText(), "mine");

  // Revert changes only the text inside the editor: with Cancel the page keeps "mine", with OK
  // below it takes the default.
  edit([](TCustomTexForm& f) { f.RevertClick(); }, mrCancel);
  w->ttbWmfClick();
  EXPECT_EQ(w->tteWmf->toPlainText(), "mine");

  edit([](TCustomTexForm& f) { f.RevertClick(); }, mrOk);
  w->ttbWmfClick();
  EXPECT_EQ(w->tteWmf->toPlainText(), kDefaultWmfTemplate);

  edit([](TCustomTexForm& f) { f.Memo->setPlainText("eps text"); }, mrOk);
  w->ttbEpsClick();
  EXPECT_EQ(w->tteEps->toPlainText(), "eps text");
  edit([](TCustomTexForm& f) { f.RevertClick(); }, mrOk);
  w->ttbEpsClick();
  EXPECT_TRUE(w->tteEps->toPlainText().isEmpty()) << "the EPS default is empty";
}

TEST_F(MainWindowTest, TexEpsFormatOnlyShowsItsMessage) {
  auto w = Open();
  fs::path dir = SilentInto(*w, "TexEps");
  CopyPictureToClipboard();
  // In this format a silent save writes no file; the one message holds the path of the TeX file,
  // clip.tex in the chosen folder.
  EXPECT_TRUE(fs::is_empty(dir));
  ASSERT_EQ(modal_.messages.size(), 1u);
  EXPECT_EQ(modal_.messages[0].toStdString(), (dir / "clip.tex").string());
}

// ---- Pdf and TexPdf ------------------------------------------------------------------

const char kDefaultPdfTemplate[] =
    "\\setlength{\\unitlength}{1mm}\n"
    "\\begin{picture}(\\#wf,\\#hf)(0,0)\n"
    "\\put(0,0){\\includegraphics[width=\\#wfmm,height=\\#hfmm]{\\#fn.pdf}}\n"
    "\\#txt\n"
    "\\end{picture}";

TEST_F(MainWindowTest, PdfAndTexPdfFollowTexEpicInEveryFormatList) {
  auto w = Open();
  // One row per new format: its key, its button on each of the three pages, its number and its
  // suffix text.
  struct Case {
    const char* key;
    QRadioButton *output, *clipboard, *files;
    int format;
    const char* suffix;
  };
  const Case cases[] = {{"Pdf", w->torPdf, w->tcrPdf, w->tfrPdf, 6, "PDF"},
                        {"TexPdf", w->torTexPdf, w->tcrTexPdf, w->tfrTexPdf, 7, "TEX, PDF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Each case starts from the same other format, so the checks cannot pass on a state left by
    // the case before.
    w->SelectOutputFormat("TexWmf");
    c.files->click();
    EXPECT_TRUE(c.output->isChecked() && c.clipboard->isChecked());
    EXPECT_EQ(w->GetOutputFormat(), c.format);
    // The position of a key in FormatKeys has to equal the format's number; the prompt's list
    // below uses the same order.
    EXPECT_EQ(FormatKeys[c.format], std::string(c.key));
    EXPECT_EQ(w->tceSuffix->text(), c.suffix);
  }
  TClipForm* prompt = TMainForm::ClipForm();
  ASSERT_EQ(prompt->Format->count(), 8);
  EXPECT_EQ(prompt->Format->itemText(6), "Portable Document Format (*.pdf)");
  EXPECT_EQ(prompt->Format->itemText(7), "Tex with pdf inclusion");
  // The name has to be in the field before FormatChange() runs, since the handler rewrites its
  // extension, here from .tex to .pdf.
  prompt->File->setText("/x/clip.tex");
  prompt->Format->setCurrentIndex(6);
  prompt->FormatChange();
  EXPECT_EQ(prompt->File->text(), "/x/clip.pdf");
}

TEST_F(MainWindowTest, SaveCurrentClipboardOffersPdfAndTexPdf) {
  auto w = Open();
  const fs::path dir = ClipsFolder(*w);
  CopyPictureToClipboard();
  w->LoadClipboardPicture();
  // Entry 8, counted from 1, is format 7, TexPdf. It writes the TeX file and, beside it, the
  // stripped PDF.
  modal_.files.push_back(FileDialogResult{{QString::fromStdString((dir / "chosen").string())}, 8});
  w->tcpSaveClick();
  ASSERT_EQ(modal_.fileRequests.size(), 1u);
  ASSERT_EQ(modal_.fileRequests[0].filters.size(), 8);
  EXPECT_EQ(modal_.fileRequests[0].filters[6], "Portable Document Format (*.pdf)");
  EXPECT_EQ(modal_.fileRequests[0].filters[7], "Tex with pdf inclusion (*.tex)");
  EXPECT_TRUE(fs::exists(dir / "chosen.tex"));
  EXPECT_TRUE(fs::exists(dir / "stripd_chosen.pdf"));
  EXPECT_EQ(w->GetOutputFormat(), 7);
}

TEST_F(MainWindowTest, ClipboardAutoSaveInTexPdfWritesTheTexAndItsPdf) {
  auto w = Open();
  fs::path dir = SilentInto(*w, "TexPdf");
  CopyPictureToClipboard();
  EXPECT_TRUE(fs::exists(dir / "clip.tex"));
  EXPECT_TRUE(fs::exists(dir / "stripd_clip.pdf"));
  const std::string first = FirstLine(dir / "clip.tex");
  // The template holds plain line feeds, but the file is written with CR LF. FirstLine() cuts at
  // the line feed, so the carriage return is still there.
  EXPECT_EQ(first, "\\setlength{\\unitlength}{1mm}\r");
  EXPECT_TRUE(modal_.errors.empty());
}

TEST_F(MainWindowTest, TheTexPdfTemplateIsEditedAndStored) {
  {
    auto w = Open();
    EXPECT_EQ(w->ttePdf->toPlainText(), kDefaultPdfTemplate);
    modal_.dialogs.push_back([](QDialog& d) {
      auto& f = static_cast<TCustomTexForm&>(d);
      // The editor carries the default text beside the one being edited, and it has to be the PDF
      // default, not that of another format.
      EXPECT_EQ(f.Default->toPlainText(), kDefaultPdfTemplate);
      f.Memo->setPlainText("pdf one\npdf two");
      return mrOk;
    });
    w->ttbPdfClick();
    EXPECT_EQ(w->ttePdf->toPlainText(), "pdf one\npdf two");
    w->SelectOutputFormat("TexPdf");
    w->close();
  }
  {
    auto w = Open();
    EXPECT_EQ(w->ttePdf->toPlainText(), "pdf one\npdf two");
    EXPECT_TRUE(w->torTexPdf->isChecked());
    EXPECT_EQ(w->GetOutputFormat(), 7);
    // Uses the reopened window, so the template the conversion writes was read from the settings
    // and not left over from the edit.
    fs::path dir = SilentInto(*w, "TexPdf");
    CopyPictureToClipboard();
    const std::string first = FirstLine(dir / "clip.tex");
    EXPECT_EQ(first, "pdf one\r") << "conversions use the stored template";
  }
  // Settings written before TexPdf existed keep its default.
  fs::remove(home_ / "settings.ini");
  WriteSetting("TexWmfCode", "wmf only");
  auto w = Open();
  // Unlike the WMF and EPS templates, which read as empty when missing, the PDF template keeps its
  // default. Otherwise users with older settings would get an empty one.
  EXPECT_EQ(w->ttePdf->toPlainText(), kDefaultPdfTemplate);
}

}  // namespace
}  // namespace lorvane::gui::test

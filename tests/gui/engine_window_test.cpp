// The engine window: each handler drives the engine on its own picture.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QtTest/QTest>

#include "f_hen.h"
#include "gui/f_main.h"
#include "gui/f_proc.h"
#include "gui/gui_fixture.h"
#include "utils/RealMeta.h"

namespace lorvane::gui::test {
namespace {

namespace fs = std::filesystem;

// A picture with one LaTeX label, saved as an EMF file.
fs::path SaveLabelledPicture(const fs::path& path) {
  // An EMF frame counts in hundredths of a millimetre, so 4000 by 3000 is the "40.00mm x 30.00mm"
  // the status line tests expect.
  RECT frame{0, 0, 4000, 3000};
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, &frame, nullptr);
  Rectangle(dc, 10, 10, 100, 80);
  LOGFONTA lf{};
  // A negative height asks for the height of the characters, a positive one for that of the whole
  // text cell.
  lf.lfHeight = -12;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "LaTeX");
  HFONT font = CreateFontIndirectA(&lf);
  SelectObject(dc, font);
  // The literal has 8 characters; sizeof counts the closing NUL as a ninth, so the call below
  // passes sizeof - 1.
  const char text[] = "$x^2$\\#.";
  TextOutA(dc, 20, 20, text, int(sizeof text - 1));
  // A font still selected into a device context must not be deleted, so a stock font takes its
  // place first.
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(font);
  vcl::TMetafile picture(CloseEnhMetaFile(dc));
  TRealMetafile file(nullptr);
  file.Assign(&picture);
  file.SaveToFile(path.string());
  return path;
}

// Lists the listings now on screen; a closed or hidden one is not counted. The order of Qt's
// top-level list is not fixed, so tests with several listings search them all instead of taking
// the last.
std::vector<TTextWindow*> TextWindows() {
  std::vector<TTextWindow*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* t = dynamic_cast<TTextWindow*>(w); t && t->isVisible()) out.push_back(t);
  return out;
}

// Each test gets a fresh engine. It is a member of the fixture while the windows are locals of the
// test bodies, so it outlives them and its picture can be checked directly.
class EngineWindowTest : public GuiTest {
 protected:
  void TearDown() override {
    // A listing outlives the engine window that opened it, so it would be counted in the next test
    // if left open. The loop walks a copied list, which closing windows does not disturb.
    for (TTextWindow* w : TextWindows()) w->close();
    // Runs the events posted by the closes while the test's private home still exists.
    QApplication::processEvents();
    GuiTest::TearDown();
  }
  TProc engine_{nullptr};
};

TEST_F(EngineWindowTest, OpenSaveAndTheStatusLine) {
  TProcWindow w(engine_, nullptr);
  // With nothing opened, the engine reports an empty picture as a WMF of size zero.
  EXPECT_EQ(w.StatusBar->currentMessage(), "WMF: 0.00mm x 0.00mm");
  const fs::path input = SaveLabelledPicture(home_ / "fig.emf");
  w.OpenFileName->setEditText(QString::fromStdString(input.string()));
  w.bOpenClick();
  EXPECT_EQ(w.StatusBar->currentMessage(), "EMF: 40.00mm x 30.00mm");

  w.SaveFileName->setEditText(QString::fromStdString((home_ / "copy.wmf").string()));
  w.bSaveClick();
  EXPECT_TRUE(fs::exists(home_ / "copy.wmf"));
  // The status line follows the kind just saved: it turns from EMF to WMF here and back after the
  // EMF save below. Only the prefix is compared, so the sizes after a save are not checked.
  EXPECT_TRUE(w.StatusBar->currentMessage().startsWith("WMF: "));
  w.SaveFileName->setEditText(QString::fromStdString((home_ / "copy.emf").string()));
  w.bSaveEmfClick();
  EXPECT_TRUE(fs::exists(home_ / "copy.emf"));
  EXPECT_TRUE(w.StatusBar->currentMessage().startsWith("EMF: "));
  w.grab();  // the preview paints the picture
}

// A picture cut before its end record opens with the warning in the status
// line; a whole one opened after it shows none.
TEST_F(EngineWindowTest, TheStatusLineWarnsOfADamagedPicture) {
  TProcWindow w(engine_, nullptr);
  const fs::path whole = SaveLabelledPicture(home_ / "fig.emf");
  TRealMetafile picture(nullptr);
  ASSERT_TRUE(picture.LoadFromFile(whole.string()));
  // Turning the enhanced flag off makes the save below write WMF records, though the picture was
  // loaded from an EMF.
  picture.SetEnhanced(false);
  ASSERT_TRUE(picture.SaveToFile((home_ / "fig.wmf").string()));
  const std::string bytes = ReadText(home_ / "fig.wmf");
  // The end record of a WMF is three 16-bit words: a 4-byte size and a 2-byte function number.
  // Dropping 6 bytes therefore removes exactly that record and leaves the drawing records whole.
  WriteText(home_ / "cut.wmf", bytes.substr(0, bytes.size() - 6));  // without META_EOF
  w.OpenFileName->setEditText(QString::fromStdString((home_ / "cut.wmf").string()));
  w.bOpenClick();
  const QString status = w.StatusBar->currentMessage();
  EXPECT_TRUE(status.startsWith("WMF: ")) << status.toStdString();
  EXPECT_TRUE(status.endsWith(" - warning: the file ends before its end record")) << status.toStdString();
  // The same window is used again, so the exact match below also proves that the earlier warning
  // was cleared.
  w.OpenFileName->setEditText(QString::fromStdString(whole.string()));
  w.bOpenClick();
  EXPECT_EQ(w.StatusBar->currentMessage(), "EMF: 40.00mm x 30.00mm");
}

TEST_F(EngineWindowTest, TexWmfNamesThePictureWithASuffix) {
  TProcWindow w(engine_, nullptr);
  w.OpenFileName->setEditText(QString::fromStdString(SaveLabelledPicture(home_ / "fig.emf").string()));
  w.bOpenClick();
  // Only the TeX name is given. The picture's name is derived from it: lines.tex gives
  // lines_stripd.wmf. The main window's conversions put the mark in front instead, as in
  // stripd_clip.wmf.
  w.SaveAllName->setEditText(QString::fromStdString((home_ / "lines.tex").string()));
  w.bTexWmfClick();
  EXPECT_TRUE(fs::exists(home_ / "lines_stripd.wmf"));
  const std::string text = ReadText(home_ / "lines.tex");
  // The TeX text names the picture without its folder, so the two files have to stay side by side.
  EXPECT_NE(text.find("{lines_stripd.wmf}"), std::string::npos) << text;
  EXPECT_NE(text.find("$x^2$"), std::string::npos) << text;
}

TEST_F(EngineWindowTest, EnumListsTheRecordsAndStripShowsTheLatexLines) {
  TProcWindow w(engine_, nullptr);
  // An empty picture still opens a listing, which counts as the first window in the totals below.
  w.bToTextClick();
  // ASSERT rather than EXPECT, because the next line indexes the list and must not run when it is
  // empty.
  ASSERT_EQ(TextWindows().size(), 1u);
  EXPECT_TRUE(TextWindows()[0]->Memo->toPlainText().isEmpty()) << "Enum on an empty picture";

  w.OpenFileName->setEditText(QString::fromStdString(SaveLabelledPicture(home_ / "fig.emf").string()));
  w.bOpenClick();
  w.bToTextClick();
  ASSERT_EQ(TextWindows().size(), 2u);
  bool listed = false;
  // Each click opens a new listing and leaves the old ones, so both are searched for the record's
  // name.
  for (TTextWindow* t : TextWindows()) listed |= t->Memo->toPlainText().contains("Rectangle");
  EXPECT_TRUE(listed);

  // Stripping takes the labels out of the engine's own picture, which is why the second strip
  // below finds none.
  w.bStripLatexClick();
  ASSERT_EQ(TextWindows().size(), 3u);
  bool stripped = false;
  for (TTextWindow* t : TextWindows()) stripped |= t->Memo->toPlainText().startsWith("\\put(");
  EXPECT_TRUE(stripped);
  w.bStripLatexClick();  // nothing left to strip: no new window
  EXPECT_EQ(TextWindows().size(), 3u);
}

TEST_F(EngineWindowTest, OpenErrorsReachTheUserAndClearEmptiesThePicture) {
  TProcWindow w(engine_, nullptr);
  w.OpenFileName->setEditText(QString::fromStdString((home_ / "missing.emf").string()));
  // This step goes through the button's signal; most other steps call the handler directly. The
  // failure has to arrive as one entry in the scripted modal's error list.
  w.bOpen->click();
  ASSERT_EQ(modal_.errors.size(), 1u);
  EXPECT_TRUE(modal_.errors[0].contains("missing.emf"));

  w.OpenFileName->setEditText(QString::fromStdString(SaveLabelledPicture(home_ / "fig.emf").string()));
  w.bOpenClick();
  w.bCopyClick();
  w.bClearClick();
  // State 0 is an empty picture. The paste below can then get its 40 x 30 mm only from the
  // clipboard, so the copy must not depend on the engine's picture.
  EXPECT_EQ(engine_.GetRealMetafile()->GetState(), 0);
  w.bPasteClick();
  EXPECT_EQ(w.StatusBar->currentMessage(), "EMF: 40.00mm x 30.00mm");
}

TEST_F(EngineWindowTest, ListingsTakeClicksWhileItIsOpenAndCloseWithTheMainWindow) {
  TMainForm main;
  main.show();
  int listingClicks = 0;
  // Counts mouse presses and returns false, so every event still reaches the widget it was meant
  // for.
  struct CountPresses : QObject {
    int& count;
    explicit CountPresses(int& c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseButtonPress) ++count;
      return false;
    }
  } counter(listingClicks);
  // The modal seam calls this in place of showing the dialog. It runs the real exec(), because the
  // test needs true modality.
  modal_.dialogs.push_back([&](QDialog& d) {
    // The zero timer has to be set before exec(): it fires once the dialog's event loop runs, when
    // the engine window is already modal.
    QTimer::singleShot(0, &d, [&] {
      static_cast<TProcWindow&>(d).bToTextClick();
      ASSERT_EQ(TextWindows().size(), 1u);
      TTextWindow* listing = TextWindows()[0];
      // Mouse events of a text edit go to its viewport, so the filter has to sit there and not on
      // Memo.
      QWidget* memo = listing->Memo->viewport();
      memo->installEventFilter(&counter);
      // Through the window system, where a modal window blocks what it blocks.
      QTest::mouseClick(listing->windowHandle(), Qt::LeftButton, {}, memo->mapTo(listing, memo->rect().center()));
      memo->removeEventFilter(&counter);
      // Ends the exec() loop, which lets bEngineClick() below return.
      d.done(mrOk);
    });
    return d.exec();
  });
  main.bEngineClick();
  EXPECT_EQ(listingClicks, 1) << "the engine window blocks the main window only";
  ASSERT_EQ(TextWindows().size(), 1u) << "a listing outlives the engine window";
  main.close();
  EXPECT_TRUE(TextWindows().empty()) << "and goes with the main window";
}

TEST_F(EngineWindowTest, EachMetafileButtonWritesItsOwnKindAndTheWindowFitsTheScreen) {
  TProcWindow w(engine_, nullptr);
  w.OpenFileName->setEditText(QString::fromStdString(SaveLabelledPicture(home_ / "fig.emf").string()));
  w.bOpenClick();
  // Opening a picture proposes an output name beside it: fig.emf gives fig_out.wmf, so a plain
  // save does not aim at the input.
  EXPECT_EQ(w.SaveFileName->currentText().toStdString(), (home_ / "fig_out.wmf").string());
  // The field still ends in .wmf, yet the EMF button has to write fig_out.emf: the button decides
  // the extension.
  w.bSaveEmfClick();
  EXPECT_TRUE(fs::exists(home_ / "fig_out.emf"));
  EXPECT_FALSE(fs::exists(home_ / "fig_out.wmf")) << "EMF bytes under a .wmf name";
  // Loading the file again checks its contents, since a right name alone would not show which kind
  // was written.
  TRealMetafile written(nullptr);
  ASSERT_TRUE(written.LoadFromFile((home_ / "fig_out.emf").string()));
  EXPECT_TRUE(written.GetEnhanced());
  w.bSaveClick();
  EXPECT_TRUE(fs::exists(home_ / "fig_out.wmf"));

  const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
  EXPECT_LE(w.width(), screen.width());
  EXPECT_LE(w.height(), screen.height());
}

TEST_F(EngineWindowTest, ASaveOverAnExistingFileAsksFirst) {
  TProcWindow w(engine_, nullptr);
  w.OpenFileName->setEditText(QString::fromStdString(SaveLabelledPicture(home_ / "fig.emf").string()));
  w.bOpenClick();
  // Read before the strip, so that a wrongly replaced file would differ from it by the missing
  // label.
  const std::string original = ReadText(home_ / "fig.emf");
  w.bStripLatexClick();
  w.SaveFileName->setEditText(QString::fromStdString((home_ / "fig.emf").string()));
  w.bSaveEmfClick();  // the question is closed with Esc: the file is kept
  ASSERT_EQ(modal_.questions.size(), 1u);
  EXPECT_TRUE(modal_.questions[0].contains(QString::fromStdString((home_ / "fig.emf").string())));
  EXPECT_EQ(ReadText(home_ / "fig.emf"), original) << "the labels are still in the file";

  // Of the two files TexWmf writes, only the picture exists already. The question is thus about a
  // name the user did not type, and it raises the total from 1 to 2.
  WriteText(home_ / "fig_stripd.wmf", "mine");
  w.SaveAllName->setEditText(QString::fromStdString((home_ / "fig.tex").string()));
  modal_.answers.push_back(0);  // Replace
  w.bTexWmfClick();
  EXPECT_EQ(modal_.questions.size(), 2u);
  EXPECT_NE(ReadText(home_ / "fig_stripd.wmf"), "mine");
}

TEST_F(EngineWindowTest, EpsGoesToTheNamedFile) {
  TProcWindow w(engine_, nullptr);
  w.OpenFileName->setEditText(QString::fromStdString(SaveLabelledPicture(home_ / "fig.emf").string()));
  w.bOpenClick();
  w.SaveEpsName->setEditText(QString::fromStdString((home_ / "fig.eps").string()));
  w.bSaveEpsClick();
  const std::string first = FirstLine(home_ / "fig.eps");
  // The compared signature is 23 characters long; whatever follows it on the line, such as a
  // carriage return, is left out.
  EXPECT_EQ(first.substr(0, 23), "%!PS-Adobe-3.0 EPSF-3.0");
  // The fixture unsets LORVANE_PRINTERS, so the name shown is that of the built-in printer.
  EXPECT_EQ(w.SaveEpsPrinterName->text(), "Lorvane PostScript");
}

}  // namespace
}  // namespace lorvane::gui::test

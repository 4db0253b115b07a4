// The Files page as a batch a user can trust: a pattern previews its first
// file, every input is tried, the page says what happened, nothing is
// replaced without a question and no input is ever an output.
#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTabWidget>
#include <QUrl>
#include <QLineEdit>
#include <QRadioButton>
#include <QCheckBox>

#include "gui/f_main.h"
#include "gui/gui_fixture.h"
#include "platform/gdi/emfplus/player.h"
#include "support/emfplus_builder.h"
#include "utils/RealMeta.h"

namespace lorvane::gui::test {
namespace {

namespace fs = std::filesystem;

void SavePicture(const fs::path& path, bool enhanced = true) {
  TRealMetafile picture(nullptr);
  vcl::TMetafile source(MakePicture());
  picture.Assign(&source);
  picture.SetEnhanced(enhanced);
  ASSERT_TRUE(picture.SaveToFile(path.string()));
}

// A dual EMF+ picture: its GDI+ records fill a red box, its GDI copy draws
// a plain white rectangle in place of it.
void SaveDualPicture(const fs::path& path) {
  using namespace lorvane::test;
  PlusPicture p(160, 120, true);
  p.Record(gdi::emfplus::record::kFillRects, 0x8000,
           PlusData().U32(0xFFFF0000).U32(1).Floats({20, 20, 120, 80}).bytes);
  p.Gdi(EMR_RECTANGLE, {20, 20, 140, 100});
  const PlusBytes bytes = p.Emf();
  WriteFileBytes(path, bytes);
}

class FilesPageTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    pics_ = home_ / "pics";
    fs::create_directories(pics_);
    window_ = std::make_unique<TMainForm>();
    window_->show();
  }
  void Convert(const std::string& input, const char* format) {
    window_->SelectOutputFormat(format);
    window_->tfeInFile->setText(QString::fromStdString(input));
    window_->tfbConvertClick();
  }
  std::string Quoted(std::initializer_list<const char*> names) const {
    std::string text;
    for (const char* name : names) text += "\"" + (pics_ / name).string() + "\" ";
    return text;
  }
  void TearDown() override {
    window_.reset();
    gdi::emfplus::SetDrawGdiCopy(false);
    GuiTest::TearDown();
  }
  fs::path pics_;
  std::unique_ptr<TMainForm> window_;
};

TEST_F(FilesPageTest, APatternPreviewsItsFirstMatch) {
  SavePicture(pics_ / "a.emf");
  window_->PreviewInputFile((pics_ / "*.?mf").string());
  EXPECT_EQ(window_->tfpSize->text(), "EMF: 40.00mm x 30.00mm");
  EXPECT_EQ(window_->FileMetafile->GetState(), 1);
  window_->PreviewInputFile((pics_ / "*.xyz").string());
  EXPECT_EQ(window_->tfpSize->text(), "No file matches");
  EXPECT_EQ(window_->FileMetafile->GetState(), 0);
}

TEST_F(FilesPageTest, TheBatchGoesOnPastBadFilesAndSaysWhatItDid) {
  for (const char* name : {"a.emf", "b.emf", "c.emf"}) SavePicture(pics_ / name);
  WriteText(pics_ / "bad.wmf", std::string(300, 'x'));
  Convert((pics_ / "*.?mf").string(), "Eps");
  for (const char* name : {"a.eps", "b.eps", "c.eps"}) EXPECT_TRUE(fs::exists(pics_ / name)) << name;
  EXPECT_FALSE(fs::exists(pics_ / "bad.eps")) << "no blank EPS for a file that is no picture";
  EXPECT_EQ(window_->tfpStatus->text(), "3 converted, 1 failed: bad.wmf: not a picture");
  ASSERT_EQ(modal_.messages.size(), 1u) << "a failure is told, not only written";
  EXPECT_TRUE(modal_.errors.empty()) << "the pattern previews its first match after the batch";
  EXPECT_EQ(window_->tfpSize->text(), "EMF: 40.00mm x 30.00mm");

  modal_.answers = {0, 0};  // Replace the two outputs the first batch made
  Convert(Quoted({"missing.emf", "a.emf", "c.emf"}), "Eps");
  const std::string status = window_->tfpStatus->text().toStdString();
  EXPECT_EQ(status.rfind("2 converted, 1 failed: missing.emf: ", 0), 0u) << status;
  EXPECT_TRUE(modal_.errors.empty()) << "told once, in the summary";
}

TEST_F(FilesPageTest, ExistingOutputsAreAskedAboutOneByOneOrAllAtOnce) {
  for (const char* name : {"a.emf", "b.emf", "c.emf"}) SavePicture(pics_ / name);
  for (const char* name : {"a.eps", "b.eps", "c.eps"}) WriteText(pics_ / name, "mine");
  modal_.answers = {2, 1};  // Skip a, Replace all from b on
  Convert(Quoted({"a.emf", "b.emf", "c.emf"}), "Eps");
  EXPECT_EQ(modal_.questions.size(), 2u);
  EXPECT_TRUE(modal_.questions[0].contains(QString::fromStdString((pics_ / "a.eps").string())));
  EXPECT_EQ(ReadText(pics_ / "a.eps"), "mine");
  EXPECT_NE(ReadText(pics_ / "b.eps"), "mine");
  EXPECT_NE(ReadText(pics_ / "c.eps"), "mine");
  EXPECT_EQ(window_->tfpStatus->text(), "2 converted, 1 skipped");

  WriteText(pics_ / "a.eps", "mine");
  modal_.questions.clear();
  modal_.answers = {3};  // Cancel
  Convert(Quoted({"a.emf", "b.emf"}), "Eps");
  EXPECT_EQ(ReadText(pics_ / "a.eps"), "mine");
  EXPECT_EQ(window_->tfpStatus->text(), "0 converted, 2 not done (cancelled)");
}

TEST_F(FilesPageTest, AnInputIsNeverAnOutputAndSharedOutputsAreToldFirst) {
  SavePicture(pics_ / "fig.wmf", false);
  const std::string before = ReadText(pics_ / "fig.wmf");
  Convert((pics_ / "fig.wmf").string(), "Wmf");
  EXPECT_EQ(ReadText(pics_ / "fig.wmf"), before);
  EXPECT_EQ(window_->tfpStatus->text(), "0 converted, 1 failed: fig.wmf: its output fig.wmf is an input of this batch");

  SavePicture(pics_ / "fig.emf");
  SavePicture(pics_ / "other.emf");
  modal_.answers = {1};  // Cancel when told that fig.emf and fig.wmf both write fig.tex
  Convert((pics_ / "*.?mf").string(), "TexWmf");
  ASSERT_EQ(modal_.questions.size(), 1u);
  EXPECT_TRUE(modal_.questions[0].contains("fig.emf, fig.wmf: all write fig.tex")) << modal_.questions[0].toStdString();
  // The TeX file and the stripped picture they share are told on one line.
  EXPECT_TRUE(modal_.questions[0].contains("fig.emf, fig.wmf: all write fig.tex, stripd_fig.wmf\n"))
      << modal_.questions[0].toStdString();
  EXPECT_EQ(modal_.questions[0].count("fig.emf, fig.wmf"), 1) << modal_.questions[0].toStdString();
  EXPECT_FALSE(fs::exists(pics_ / "fig.tex") || fs::exists(pics_ / "other.tex")) << "nothing ran";

  modal_.answers = {0};  // Skip these
  Convert((pics_ / "*.?mf").string(), "TexWmf");
  EXPECT_FALSE(fs::exists(pics_ / "fig.tex"));
  EXPECT_TRUE(fs::exists(pics_ / "other.tex"));
  EXPECT_EQ(window_->tfpStatus->text(), "1 converted, 2 skipped");
}

TEST_F(FilesPageTest, DroppedFilesArriveAsNames) {
  SavePicture(pics_ / "a.emf");
  SavePicture(pics_ / "b.emf");
  const QString a = QString::fromStdString((pics_ / "a.emf").string());
  const QString b = QString::fromStdString((pics_ / "b.emf").string());
  // `readableAtDrop` false: a source that answers only while the drag is on its way.
  const auto dropOn = [](QWidget* target, const QList<QUrl>& urls, bool readableAtDrop = true) {
    QMimeData mime, unanswered;
    mime.setUrls(urls);
    const QPointF at = target->rect().center();
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, readableAtDrop ? &mime : &unanswered, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
  };
  window_->PageControl->setCurrentWidget(window_->tTEX);
  dropOn(window_->tTEX, {QUrl::fromLocalFile(a)});
  EXPECT_EQ(window_->tfeInFile->text(), a);
  EXPECT_EQ(window_->PageControl->currentWidget(), window_->tFiles);
  EXPECT_EQ(window_->tfpSize->text(), "EMF: 40.00mm x 30.00mm");

  window_->tfeInFile->setText("typed");
  dropOn(window_->tfeInFile, {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
  EXPECT_EQ(window_->tfeInFile->text(), "\"" + a + "\" \"" + b + "\" ") << "names, not file:// text";

  dropOn(window_->tFiles, {QUrl::fromLocalFile(b)}, false);
  EXPECT_EQ(window_->tfeInFile->text(), b);
}

TEST_F(FilesPageTest, ThePageShowsThePlainMetafileFormatItWrites) {
  window_->SelectOutputFormat("TexEps");
  window_->SelectOutputFormat("Wmf");
  EXPECT_TRUE(window_->tfrWmf->isChecked());
  EXPECT_FALSE(window_->tfrTexEps->isChecked());
  EXPECT_TRUE(window_->torTexEps->isChecked()) << "the Output page keeps its EPS or TeX choice";
  window_->tfrEmf->click();
  EXPECT_EQ(window_->GetOutputFormat(), 1);
  EXPECT_TRUE(window_->tcrEmf->isChecked());
}

// The box on the EPS config page decides what the conversions draw of an EMF+
// picture: its GDI+ records (the red box) or its GDI copy.
TEST_F(FilesPageTest, TheGdiCopyBoxDecidesWhatAnEmfPlusPictureIsDrawnFrom) {
  SaveDualPicture(pics_ / "dual.emf");
  const auto red = [&] { return ReadText(pics_ / "dual.eps").find("1 0 0 rg") != std::string::npos; };
  ASSERT_FALSE(window_->tecDrawGdiCopy->isChecked());
  Convert((pics_ / "dual.emf").string(), "Eps");
  EXPECT_TRUE(red()) << "drawn from its EMF+ records";

  window_->tecDrawGdiCopy->click();
  modal_.answers = {0};  // Replace
  Convert((pics_ / "dual.emf").string(), "Eps");
  EXPECT_EQ(window_->tfpStatus->text(), "1 converted");
  EXPECT_FALSE(red()) << "drawn from its GDI copy";

  // A window opened later starts from its own (stored) box, not from the mode
  // the last one left.
  window_ = std::make_unique<TMainForm>();
  EXPECT_FALSE(gdi::emfplus::DrawsGdiCopy());
}

}  // namespace
}  // namespace lorvane::gui::test

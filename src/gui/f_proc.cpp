/*
 * Builds a dialog for working on one picture, plus a plain listing window for text. The picture
 * lives in the engine, not in the dialog: the button handlers load, change or write it through
 * engine_. A handler that alters it then calls engine_.Update(), while the OnUpdate callback set
 * in the constructor rewrites the status line and repaints. Clicks run inside ShowErrors, so an
 * exception from the engine ends the handler at that step and appears as an error box. The engine
 * must outlive the dialog, whose destructor still writes to it.
 */
#include "gui/f_proc.h"

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

#include "f_hen.h"
#include "filenames.h"
#include "gui/modal.h"
#include "gui/outputs.h"
#include "gui/paint_box.h"
#include "gui/painter_canvas.h"
#include "gui/qt_clipboard.h"

namespace lorvane::gui {
namespace {

std::string S(const QComboBox* box) { return box->currentText().toStdString(); }

// NoInsert keeps Qt from adding typed text to the list by itself; entries come from Remember,
// which the handlers call once their operation has succeeded.
QComboBox* NameBox(QWidget* parent, const char* name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setMinimumWidth(260);
  return box;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  return button;
}

// Keeps the names a box was used with in its drop-down list, latest first.
void Remember(QComboBox* box) {
  // Copied before the list changes, because removing the current item also changes the edit text.
  const QString text = box->currentText();
  if (text.isEmpty()) return;
  const int at = box->findText(text);
  // Moves a known name up instead of listing it twice: with a, b, c in the list, using b gives b,
  // a, c. The match is exact, so names that differ in case stay separate.
  if (at >= 0) box->removeItem(at);
  box->insertItem(0, text);
  box->setCurrentIndex(0);
}

}  // namespace

// Must be created with new, since closing the window deletes it. The lines are copied into the
// memo, so the caller's list may go away at once; null leaves the memo empty.
TTextWindow::TTextWindow(const vcl::TStringList* lines) : QWidget(nullptr, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose);
  // A listing left open does not keep the program running once the main window is closed.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle("Lorvane");
  resize(640, 480);
  Memo = new QPlainTextEdit(this);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setFont(QFont("Liberation Mono", 9));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Memo);
  if (lines) {
    QStringList text;
    for (const std::string& line : lines->Lines()) text << QString::fromStdString(line);
    Memo->setPlainText(text.join('\n'));
  }
}

// The returned pointer is valid only until the user closes the window.
TTextWindow* TProcWindow::ShowTextWindow(const vcl::TStringList* lines) {
  auto* window = new TTextWindow(lines);
  window->show();
  return window;
}

TProcWindow::TProcWindow(TProc& engine, QWidget* parent) : QDialog(parent), engine_(engine) {
  setWindowTitle("Proc");
  // Its design size, but never larger than the screen (large scale factors).
  QSize size(720, 560);
  // Width and height are limited separately: on a screen with 1024 x 600 available the bound is
  // 922 x 540, so the dialog opens at 720 x 540.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size() * 0.9);
  resize(size);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(4, 4, 4, 0);

  auto* top = new QHBoxLayout;
  OpenFileName = NameBox(this, "OpenFileName");
  bOpen = Button(this, "bOpen", "Open");
  bPaste = Button(this, "bPaste", "Paste");
  top->addWidget(OpenFileName, 1);
  top->addWidget(bOpen);
  top->addWidget(bPaste);
  root->addLayout(top);

  auto* middle = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  bClear = Button(this, "bClear", "Clear");
  bToText = Button(this, "bToText", "Enum");
  bStripLatex = Button(this, "bStripLatex", "Strip");
  left->addWidget(bClear);
  left->addWidget(bToText);
  left->addWidget(bStripLatex);
  left->addStretch();
  middle->addLayout(left);
  auto* panel = new QWidget(this);
  panel->setObjectName("Panel1");
  // A plain child widget does not paint its palette's background unless this is set; it gives the
  // picture a white sheet.
  panel->setAutoFillBackground(true);
  QPalette white = panel->palette();
  white.setColor(QPalette::Window, Qt::white);
  panel->setPalette(white);
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  PaintBox = new TPaintBox(panel);
  PaintBox->setObjectName("PaintBox");
  panelLayout->addWidget(PaintBox);
  middle->addWidget(panel, 1);
  root->addLayout(middle, 1);

  auto* texRow = new QHBoxLayout;
  SaveAllName = NameBox(this, "SaveAllName");
  bTexWmf = Button(this, "bTexWmf", "-> Tex/Wmf");
  texRow->addWidget(SaveAllName, 1);
  texRow->addWidget(bTexWmf);
  root->addLayout(texRow);
  auto* fileRow = new QHBoxLayout;
  SaveFileName = NameBox(this, "SaveFileName");
  bSaveEmf = Button(this, "bSaveEmf", "-> Emf");
  bSave = Button(this, "bSave", "-> Wmf");
  bCopy = Button(this, "bCopy", "Copy");
  fileRow->addWidget(SaveFileName, 1);
  fileRow->addWidget(bSaveEmf);
  fileRow->addWidget(bSave);
  fileRow->addWidget(bCopy);
  root->addLayout(fileRow);
  auto* epsRow = new QHBoxLayout;
  SaveEpsName = NameBox(this, "SaveEpsName");
  bSaveEps = Button(this, "bSaveEps", "-> Eps");
  SaveEpsPrinterName = new QLabel(QString::fromStdString(engine_.GetSaveEpsPrinterName()), this);
  SaveEpsPrinterName->setObjectName("SaveEpsPrinterName");
  epsRow->addWidget(SaveEpsName, 1);
  epsRow->addWidget(bSaveEps);
  epsRow->addWidget(SaveEpsPrinterName);
  root->addLayout(epsRow);
  StatusBar = new QStatusBar(this);
  StatusBar->setObjectName("StatusBar");
  StatusBar->setSizeGripEnabled(false);
  root->addWidget(StatusBar);

  // In any state but 1 nothing is drawn and the white panel shows through. The target rectangle is
  // the box's current size, so the picture is scaled anew after a resize.
  PaintBox->OnPaint = [this](QPainter& painter) {
    TRealMetafile* picture = engine_.GetRealMetafile();
    if (picture->GetState() != 1) return;
    PainterCanvas canvas(painter);
    picture->StretchDraw(&canvas.Canvas(), RECT{0, 0, PaintBox->width(), PaintBox->height()});
  };
  // Installed only now because it uses the status bar and the paint box, which must exist first.
  // The Update call below then covers a picture the engine already holds.
  engine_.OnUpdate = [this] {
    // A damaged picture says what of it is left out.
    QString status = QString::fromStdString(engine_.GetStatusText());
    const std::string& damage = engine_.GetRealMetafile()->GetDamage();
    if (!damage.empty()) status += " - warning: " + QString::fromStdString(damage);
    StatusBar->showMessage(status);
    PaintBox->update();
  };
  engine_.Update();

  // Wraps each handler so that an exception it throws is shown here and does not escape into Qt's
  // event loop.
  auto on = [this](QPushButton* button, void (TProcWindow::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] { ShowErrors(this, [&] { (this->*handler)(); }); });
  };
  on(bOpen, &TProcWindow::bOpenClick);
  on(bPaste, &TProcWindow::bPasteClick);
  on(bClear, &TProcWindow::bClearClick);
  on(bToText, &TProcWindow::bToTextClick);
  on(bStripLatex, &TProcWindow::bStripLatexClick);
  on(bTexWmf, &TProcWindow::bTexWmfClick);
  on(bSaveEmf, &TProcWindow::bSaveEmfClick);
  on(bSave, &TProcWindow::bSaveClick);
  on(bCopy, &TProcWindow::bCopyClick);
  on(bSaveEps, &TProcWindow::bSaveEpsClick);
  // Qt sends activated for a choice the user makes, not for setCurrentIndex, so Remember does not
  // open the file a second time.
  connect(OpenFileName, &QComboBox::activated, this, [this] { ShowErrors(this, [this] { OpenFileNameClick(); }); });
}

// The callback holds this window's address, so it is removed before the engine could call into a
// destroyed window.
TProcWindow::~TProcWindow() { engine_.OnUpdate = nullptr; }

// After a file is opened, the output boxes propose names beside it that never
// overwrite the input itself.
void TProcWindow::SuggestNames(const QString& input) {
  const std::string base = ChangeFileExt(input.toStdString(), "");
  auto propose = [](QComboBox* box, const std::string& name) {
    // Only an empty box is filled, so a name that was typed or is left from an earlier file stays.
    if (box->currentText().isEmpty()) box->setEditText(QString::fromStdString(name));
  };
  propose(SaveAllName, base + ".tex");
  // For fig.wmf the base is fig and the proposal fig_out.wmf; without the suffix it would be the
  // input's own name.
  propose(SaveFileName, base + "_out.wmf");
  propose(SaveEpsName, base + ".eps");
}

void TProcWindow::bOpenClick() {
  // Loading comes first: if it throws, the name is not remembered, no output names are proposed
  // and the view is not updated.
  engine_.GetRealMetafile()->LoadFromFile(S(OpenFileName));
  Remember(OpenFileName);
  SuggestNames(OpenFileName->currentText());
  engine_.Update();
}

void TProcWindow::bPasteClick() {
  engine_.GetRealMetafile()->LoadFromClipboard();
  engine_.Update();
}

void TProcWindow::bClearClick() {
  engine_.GetRealMetafile()->Clear();
  engine_.Update();
}

void TProcWindow::bToTextClick() {
  vcl::TStringList lines;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Override cursors form a stack, so the one pushed above needs exactly one restore on either
  // path. Rethrowing lets ShowErrors report the failure once the normal cursor is back.
  try {
    engine_.ListRecords(engine_.GetRealMetafile(), &lines);
  } catch (...) {
    QApplication::restoreOverrideCursor();
    throw;
  }
  QApplication::restoreOverrideCursor();
  ShowTextWindow(&lines);
}

void TProcWindow::bStripLatexClick() {
  engine_.StripLatex(engine_.GetRealMetafile(), engine_.GetRealMetafile());
  engine_.Update();
  // The list may be null or empty, and then no window opens. ShowTextWindow copies the lines, so
  // the listing does not change with later engine work.
  const vcl::TStringList* latex = engine_.GetLatexLines();
  if (latex && latex->Count() > 0) ShowTextWindow(latex);
}

// -> Emf and -> Wmf share one name box: a metafile extension (or none) on it
// becomes the kind the button writes, so EMF bytes never go out as .wmf.
void TProcWindow::SaveMetafileAs(bool enhanced) {
  std::string name = S(SaveFileName);
  const QString ext = QString::fromStdString(ExtractFileExt(name)).toLower();
  // With -> Emf, fig, fig.wmf and fig.WMF all become fig.emf, and the box shows the new name;
  // another extension such as fig.dat is kept.
  if (ext.isEmpty() || ext == ".wmf" || ext == ".emf") {
    name = ChangeFileExt(name, enhanced ? ".emf" : ".wmf");
    SaveFileName->setEditText(QString::fromStdString(name));
  }
  // Asked after the extension is settled, so the question concerns the file really written. A
  // refusal returns before the picture's kind is changed.
  if (!ConfirmReplace(this, ExistingFiles({name}))) return;
  TRealMetafile* picture = engine_.GetRealMetafile();
  // The kind is set on the engine's own picture before saving and stays set afterwards, hence the
  // Update at the end.
  picture->SetEnhanced(enhanced);
  picture->SaveToFile(name);
  Remember(SaveFileName);
  engine_.Update();
}

void TProcWindow::bSaveEmfClick() { SaveMetafileAs(true); }

void TProcWindow::bSaveClick() { SaveMetafileAs(false); }

void TProcWindow::bCopyClick() {
  // Declared before the write so that it stays in scope until SaveToClipboard has returned or
  // thrown.
  OwnClipboardChange own;
  engine_.GetRealMetafile()->SaveToClipboard();
}

void TProcWindow::bTexWmfClick() {
  const std::string tex = S(SaveAllName);
  // One name yields two files: fig.tex goes with fig_stripd.wmf. Both are checked before either is
  // written.
  const std::string picture = ChangeFileExt(tex, "_stripd.wmf");
  if (!ConfirmReplace(this, ExistingFiles({tex, picture}))) return;
  engine_.SaveTexWmf(engine_.GetRealMetafile(), tex, picture);
  Remember(SaveAllName);
}

void TProcWindow::bSaveEpsClick() {
  // Refusing leaves the file alone, and the name enters the list only after SaveEps returns
  // without an exception.
  if (!ConfirmReplace(this, ExistingFiles({S(SaveEpsName)}))) return;
  engine_.SaveEps(engine_.GetRealMetafile(), S(SaveEpsName));
  Remember(SaveEpsName);
}

}  // namespace lorvane::gui

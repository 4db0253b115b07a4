#include "gui/f_main.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDropEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "f_hen.h"
#include "filenames.h"
#include "gui/f_clip.h"
#include "gui/f_custom.h"
#include "gui/f_proc.h"
#include "gui/files_batch.h"
#include "gui/modal.h"
#include "gui/outputs.h"
#include "gui/paint_box.h"
#include "gui/painter_canvas.h"
#include "gui/qt_clipboard.h"
#include "platform/clipboard/clipboard.h"
#include "platform/gdi/emfplus/player.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "utils/EpsGen.h"
#include "utils/RealMeta.h"

namespace lorvane::gui {
namespace {

constexpr char kSettingsKey[] = "\\Software\\Tamsel\\Lorvane";
constexpr char kNoPicture[] = "The clipboard holds no picture to save.";

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// Template holders keep one template line per text line; the settings and the
// engine take them as string lists.
vcl::TStringList LinesOf(const QPlainTextEdit* holder) {
  vcl::TStringList lines;
  lines.SetText(S(holder->toPlainText()));
  return lines;
}

void SetLines(QPlainTextEdit* holder, const vcl::TStringList& lines) {
  QStringList text;
  for (const std::string& line : lines.Lines()) text << Q(line);
  holder->setPlainText(text.join('\n'));
}

QLabel* AddLabel(QWidget* parent, const QString& text, int x, int y, int w, int h, bool wrap = true) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(wrap);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(x, y, w, h);
  return label;
}

// Text pages are laid out top to bottom so that wrapped help texts never
// run into each other, whatever the font's metrics.
QVBoxLayout* Column(QWidget* page) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(10, 8, 10, 8);
  column->setSpacing(2);
  return column;
}

QLabel* Text(QVBoxLayout* column, const QString& text, int indent = 0) {
  auto* label = new QLabel(text, column->parentWidget());
  label->setWordWrap(true);
  label->setContentsMargins(indent, 0, 0, 0);
  column->addWidget(label);
  return label;
}

QLabel* Heading(QVBoxLayout* column, const QString& text, QPushButton* button = nullptr) {
  auto* label = new QLabel(text, column->parentWidget());
  QFont bold = label->font();
  bold.setBold(true);
  label->setFont(bold);
  auto* row = new QHBoxLayout;
  row->addWidget(label, 1);
  if (button) row->addWidget(button);
  column->addSpacing(4);
  column->addLayout(row);
  return label;
}

QLabel* Code(QVBoxLayout* column, const QString& text) {
  QLabel* label = Text(column, text, 30);
  label->setFont(QFont("Liberation Mono", 8));
  label->setWordWrap(false);
  return label;
}

void MakeWhitePanel(QFrame* frame) {
  frame->setStyleSheet(QString("QFrame#%1 { background-color: white; border: 2px inset #a0a0a0; }")
                           .arg(frame->objectName()));
}

QRadioButton* AddRadio(QWidget* parent, QButtonGroup* group, const QString& name, const QString& text, int x,
                       int y, int w) {
  auto* button = new QRadioButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(x, y, w, 18);
  group->addButton(button);
  return button;
}

}  // namespace

TMainForm::TMainForm() {
  setObjectName("MainForm");
  ClipMetafile = new TRealMetafile(&Components);
  FileMetafile = new TRealMetafile(&Components);
  EpsPrinterLister = new TEpsGenerator(&Components);

  setWindowTitle("Lorvane");
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(447, 435);
  setAcceptDrops(true);

  PageControl = new QTabWidget(this);
  PageControl->setGeometry(8, 8, 425, 417);
  // Seven captions in 425 pixels, as on the compact tabs of the original.
  PageControl->tabBar()->setStyleSheet("QTabBar::tab { padding: 3px 5px; }");
  PageControl->setUsesScrollButtons(false);
  BuildIntroductionPage();
  BuildEpsPage();
  BuildTexPage();
  BuildOutputPage();
  BuildClipboardPage();
  BuildFilesPage();
  BuildAboutPage();
  PageControl->setCurrentWidget(tTEX);

  FLastPreviewed.clear();
  FInitialized = false;
  qApp->installEventFilter(this);

  settingsSave_ = new QTimer(this);
  settingsSave_->setSingleShot(true);
  settingsSave_->setInterval(500);
  connect(settingsSave_, &QTimer::timeout, this, [this] { SaveSettingsQuietly(); });
  // A session that ends (a logout) need not close the window first.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { SaveSettingsQuietly(); });
}

TMainForm::~TMainForm() {
  qApp->removeEventFilter(this);
  if (FInViewerChain) {
    ChangeClipboardChain(FViewerWindow, FNextViewer);
    FInViewerChain = false;
  }
  if (FViewerWindow) {
    DestroyWindow(FViewerWindow);
    FViewerWindow = nullptr;
  }
}

// Owned by the application: it lives until the program ends and goes with the
// application object, before the window system is torn down.
TClipForm* TMainForm::ClipForm() {
  static TClipForm* form = nullptr;
  if (!form) {
    form = new TClipForm;
    qAddPostRoutine([] {
      delete form;
      form = nullptr;
    });
  }
  return form;
}

// The foot of a page: whatever stretches is above it.
QPushButton* TMainForm::AddNextButton(QVBoxLayout* column) {
  auto* next = new QPushButton("Next >>");
  next->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(next);
  column->addLayout(row);
  connect(next, &QPushButton::clicked, this, [this] {
    PageControl->setCurrentIndex(std::min(PageControl->currentIndex() + 1, PageControl->count() - 1));
  });
  return next;
}

void TMainForm::BuildIntroductionPage() {
  tIntroduction = new QWidget;
  tIntroduction->setObjectName("tIntroduction");
  PageControl->addTab(tIntroduction, "Introduction");
  QVBoxLayout* column = Column(tIntroduction);
  Text(column,
       "Lorvane turns the pictures you draw in any drawing program into WMF, EMF, EPS, PDF and TeX for your LaTeX "
       "documents. Text set in a font whose name contains \"latex\" is typeset by LaTeX over the picture.");
  Text(column,
       "Copy a picture to the clipboard and it is saved at once (Clipboard page), or convert files in a batch "
       "(Files page). The engine window is a workbench for one picture.");
  bEngine = new QPushButton("Engine...");
  bEngine->setObjectName("bEngine");
  auto* row = new QHBoxLayout;
  row->addWidget(bEngine);
  row->addStretch(1);
  column->addSpacing(8);
  column->addLayout(row);
  connect(bEngine, &QPushButton::clicked, this, [this] { ShowErrors(this, [this] { bEngineClick(); }); });
  column->addStretch(1);
  AddNextButton(column);
}

void TMainForm::BuildEpsPage() {
  tEPS = new QWidget;
  tEPS->setObjectName("tEPS");
  PageControl->addTab(tEPS, "EPS config");
  QVBoxLayout* column = Column(tEPS);
  Text(column,
       "To generate eps files, this program makes use of an installed PostScript printer driver. If you already "
       "have a postscript printer on your system then the first two steps are not essential.");
  Heading(column, "1. Install poscript drivers");
  Text(column,
       "Lorvane brings its own PostScript printer driver. Without a printer configuration there is one printer, "
       "\"Lorvane PostScript\" (600 dpi, A4), so there is nothing to install.",
       12);
  Heading(column, "2. Setup a printer specially for Lorvane");
  Text(column,
       "To choose another resolution, paper or printable area, list your printers in "
       "~/.config/lorvane/printers.conf: one [section] per printer with driver, resolution, paper, offset and "
       "default (see docs/printers.conf.example).",
       12);
  Heading(column, "3. Let us know which driver to use for generating EPS");
  tePrinters = new QListWidget;
  tePrinters->setObjectName("tePrinters");
  tePrinters->setMaximumHeight(90);
  column->addWidget(tePrinters);
  connect(tePrinters, &QListWidget::itemClicked, this, [this] { tePrintersClick(); });
  Heading(column, "4. GDI+ (EMF+) pictures");
  tecDrawGdiCopy = new QCheckBox("Draw them from their GDI copy");
  tecDrawGdiCopy->setObjectName("tecDrawGdiCopy");
  column->addWidget(tecDrawGdiCopy);
  Text(column,
       "Office and .NET programs draw with GDI+ and usually add a plain GDI copy. Lorvane draws the GDI+ "
       "drawing; check this for what plain GDI shows, in every format (lorvane-convert --gdi).",
       12);
  // The drawing mode is the process's: previews and conversions follow the
  // box, from an unchecked start whatever an earlier window left.
  gdi::emfplus::SetDrawGdiCopy(false);
  connect(tecDrawGdiCopy, &QCheckBox::toggled, this, [this](bool gdiCopy) {
    gdi::emfplus::SetDrawGdiCopy(gdiCopy);
    tcpPaintBox->update();
    tfpPaintBox->update();
  });
  column->addStretch(1);
  AddNextButton(column);
}

void TMainForm::BuildTexPage() {
  tTEX = new QWidget;
  tTEX->setObjectName("tTEX");
  PageControl->addTab(tTEX, "TEX config");
  // Four sections are taller than the page: they scroll, whole, and the Next
  // button stays in sight below them.
  auto* sections = new QWidget;
  QVBoxLayout* column = Column(sections);
  Text(column,
       "You might get this program to generate tex files. Each individual tex file corresponds to one picture. "
       "This page instructs you on how to use these, and lets you customise the tex that gets generated.");
  Text(column,
       "Watch out for directories. It's easiest if all files get generated into the same directory as your tex "
       "document, else you might have to mess around with \\graphicspath.");
  ttbWmf = new QPushButton("Customize...");
  ttbWmf->setObjectName("ttbWmf");
  connect(ttbWmf, &QPushButton::clicked, this, [this] { ttbWmfClick(); });
  Heading(column, "1. Tex code for including a wmf file", ttbWmf);
  Text(column,
       "If you choose to generate 'tex/wmf' then the tex file will generate a \\special command to include the "
       "wmf. This only works with DviWin (so you may wish to customize). In your source code you will probably "
       "include the diagram with the following command:",
       12);
  Code(column, "\\input{pic1.tex}");
  ttbEps = new QPushButton("Customize...");
  ttbEps->setObjectName("ttbEps");
  connect(ttbEps, &QPushButton::clicked, this, [this] { ttbEpsClick(); });
  Heading(column, "2. Tex code for including an eps file", ttbEps);
  Text(column,
       "The 'tex/eps' option produces a tex file that uses the \\epsfig command to include the eps file. (You "
       "may wish to customise this). Ensure that the start of your document has the following lines, or similar:",
       12);
  Code(column, "\\documentclass[dvips]{...}");
  Code(column, "\\usepackage{epsfig,...}");
  Text(column, "Then just include the file with \\input, as above.", 12);
  Heading(column, "3. Tex code which draws an epic picture");
  Text(column,
       "All you have to do here is make sure you use the epic package at the start of your document. Then "
       "\\input the tex file in the usual way.",
       12);
  Code(column, "\\usepackage{epic,...}");
  ttbPdf = new QPushButton("Customize...");
  ttbPdf->setObjectName("ttbPdf");
  connect(ttbPdf, &QPushButton::clicked, this, [this] { ttbPdfClick(); });
  Heading(column, "4. Tex code for including a pdf file", ttbPdf);
  Text(column,
       "The 'tex/pdf' option writes the picture without its LaTeX text as a pdf file, and a tex file that "
       "includes it with \\includegraphics and typesets the text over it. pdflatex, lualatex and xelatex take "
       "it as it is; the start of your document needs:",
       12);
  Code(column, "\\usepackage{graphicx}");
  Text(column, "Then just include the file with \\input, as above.", 12);

  auto hidden = [this](const char* name) {
    auto* holder = new QPlainTextEdit(tTEX);
    holder->setObjectName(name);
    holder->hide();
    return holder;
  };
  tteWmf = hidden("tteWmf");
  tteEps = hidden("tteEps");
  tteDefWmf = hidden("tteDefWmf");
  tteDefEps = hidden("tteDefEps");
  ttePdf = hidden("ttePdf");
  tteDefPdf = hidden("tteDefPdf");
  SetLines(tteDefPdf, DefaultTexPdfTemplate());
  ttePdf->setPlainText(tteDefPdf->toPlainText());
  tteDefWmf->setPlainText(
      "\\setlength{\\unitlength}{1mm}\n"
      "\\begin{picture}(\\#wi,\\#hi)(\\#xi,\\#yi)\n"
      "\\put(0,0){\\includegraphics[natwidth=\\#wfmm,natheight=\\#hfmm]{\\#fn.wmf}}\n"
      "\\#txt\n"
      "\\end{picture}");
  tteWmf->setPlainText(tteDefWmf->toPlainText());

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setWidget(sections);
  // The page's own background shows through, as on the other pages.
  scroll->viewport()->setAutoFillBackground(false);
  sections->setAutoFillBackground(false);
  auto* page = new QVBoxLayout(tTEX);
  page->setContentsMargins(0, 0, 10, 8);
  page->setSpacing(2);
  page->addWidget(scroll, 1);
  AddNextButton(page);
}

void TMainForm::BuildOutputPage() {
  tOutput = new QWidget;
  tOutput->setObjectName("tOutput");
  PageControl->addTab(tOutput, "Output");
  QVBoxLayout* column = Column(tOutput);
  Text(column,
       "This program can generate four different sorts of outpt. (For convenience you can also set these options "
       "when converting).");
  outputGroup_ = new QButtonGroup(this);
  struct Row {
    QRadioButton** button;
    const char* name;
    const char* caption;
    const char* help;
  };
  const Row rows[] = {
      {&torEps, "torEps", "EPS file on its own",
       "This uses an installed postscript printer driver to convert WMF files to EPS."},
      {&torTexWmf, "torTexWmf", "TEX/WMF: Tex for wmf inclusion",
       "This gets Latex to render any text you had in the 'Latex' font. To include the wmf picture, it emits a "
       "\\special command. DviWin is the only program that can understand these commands."},
      {&torTexEps, "torTexEps", "TEX/EPS: Tex for eps inclusion",
       "This generates a .eps file. It also generates a tex file which includes the eps, using \\epsfig, and which "
       "gets Latex to render some text."},
      {&torTexEpic, "torTexEpic", "TEX/EPIC: Tex that draws the picture itself, with EPIC",
       "This generates code that uses the epic package. It can only do a rough approximation of wmf files, and is "
       "by no means complete. But at least you won't have lots of extra files floating around."},
      {&torPdf, "torPdf", "PDF file on its own", "The picture without its Latex text, as one pdf page."},
      {&torTexPdf, "torTexPdf", "TEX/PDF: Tex for pdf inclusion",
       "As TEX/WMF, with a .pdf picture: for pdflatex, lualatex and xelatex."},
  };
  for (const Row& row : rows) {
    auto* button = new QRadioButton(row.caption);
    button->setObjectName(row.name);
    outputGroup_->addButton(button);
    *row.button = button;
    column->addSpacing(6);
    column->addWidget(button);
    Text(column, row.help, 22);
  }
  connect(torEps, &QRadioButton::clicked, this, [this] { torEpsClick(); });
  connect(torTexWmf, &QRadioButton::clicked, this, [this] { torTexWmfClick(); });
  connect(torTexEps, &QRadioButton::clicked, this, [this] { torTexEpsClick(); });
  connect(torTexEpic, &QRadioButton::clicked, this, [this] { torTexEpicClick(); });
  connect(torPdf, &QRadioButton::clicked, this, [this] { torPdfClick(); });
  connect(torTexPdf, &QRadioButton::clicked, this, [this] { torTexPdfClick(); });
  column->addStretch(1);
  AddNextButton(column);
}

void TMainForm::BuildClipboardPage() {
  tClipboard = new QWidget;
  tClipboard->setObjectName("tClipboard");
  PageControl->addTab(tClipboard, "Clipboard");

  // Its paint loads the clipboard picture the first time the page shows after a change.
  tcpPaintRect = new TPaintBox(tClipboard);
  tcpPaintRect->setObjectName("tcpPaintRect");
  tcpPaintRect->setGeometry(0, 0, 417, 232);
  tcpPaintRect->OnPaint = [this](QPainter&) { RefreshClipboardPicture(); };

  tcpCurrent = new QFrame(tClipboard);
  tcpCurrent->setObjectName("tcpCurrent");
  MakeWhitePanel(tcpCurrent);
  tcpCurrent->setGeometry(8, 8, 209, 209);
  tcpPaintBox = new TPaintBox(tcpCurrent);
  tcpPaintBox->setObjectName("tcpPaintBox");
  tcpPaintBox->setGeometry(8, 8, 193, 193);
  tcpPaintBox->OnPaint = [this](QPainter& painter) {
    PainterCanvas canvas(painter);
    ClipMetafile->StretchDraw(&canvas.Canvas(), RECT{0, 0, tcpPaintBox->width(), tcpPaintBox->height()});
  };

  auto* formatBox = new QGroupBox("Save format", tClipboard);
  formatBox->setGeometry(228, 4, 181, 176);
  clipboardGroup_ = new QButtonGroup(this);
  const auto clipboardButtons = AddFormatButtons(formatBox, clipboardGroup_, "tcr", 18, 19, 168);
  std::tie(tcrWmf, tcrEmf, tcrEps, tcrTexWmf, tcrTexEps, tcrTexEpic, tcrPdf, tcrTexPdf) =
      std::tuple_cat(clipboardButtons);

  tcpSave = new QPushButton("Save current clipboard...", tClipboard);
  tcpSave->setObjectName("tcpSave");
  tcpSave->setGeometry(236, 186, 165, 25);
  connect(tcpSave, &QPushButton::clicked, this, [this] { ShowErrors(this, [this] { tcpSaveClick(); }); });
  tcpSize = new QLabel(tClipboard);
  tcpSize->setObjectName("tcpSize");
  tcpSize->setAlignment(Qt::AlignCenter);
  tcpSize->setGeometry(228, 214, 181, 16);

  auto* autoBox = new QGroupBox(tClipboard);
  autoBox->setGeometry(8, 236, 401, 146);
  tccSaveOnClipboardChange = new QCheckBox("Saving whenever clipboard changes", autoBox);
  tccSaveOnClipboardChange->setObjectName("tccSaveOnClipboardChange");
  tccSaveOnClipboardChange->setChecked(true);
  tccSaveOnClipboardChange->setGeometry(8, 0, 240, 18);
  connect(tccSaveOnClipboardChange, &QCheckBox::clicked, this, [this] { tccSaveOnClipboardChangeClick(); });
  promptGroup_ = new QButtonGroup(this);
  tcrPrompt = AddRadio(autoBox, promptGroup_, "tcrPrompt", "Prompt before saving", 16, 24, 300);
  tcrSilent = AddRadio(autoBox, promptGroup_, "tcrSilent", "Save automatically and silently", 16, 44, 300);
  tcrPrompt->setChecked(true);
  tclDirectory = AddLabel(autoBox, "Directory for saved files:", 16, 70, 150, 16, false);
  tclDirectory->setObjectName("tclDirectory");
  tceDirectory = new QLineEdit(autoBox);
  tceDirectory->setObjectName("tceDirectory");
  tceDirectory->setGeometry(160, 67, 200, 21);
  tcbBrowse = new QPushButton("...", autoBox);
  tcbBrowse->setObjectName("tcbBrowse");
  tcbBrowse->setGeometry(364, 67, 25, 21);
  connect(tcbBrowse, &QPushButton::clicked, this, [this] { ShowErrors(this, [this] { tcbBrowseClick(); }); });
  tclFiles = AddLabel(autoBox, "Files will be called:", 16, 100, 150, 16, false);
  tclFiles->setObjectName("tclFiles");
  tceFileName = new QLineEdit("clip", autoBox);
  tceFileName->setObjectName("tceFileName");
  tceFileName->setGeometry(160, 97, 100, 21);
  tceNumber = new QLineEdit(autoBox);
  tceNumber->setObjectName("tceNumber");
  tceNumber->setReadOnly(true);
  tceNumber->setBackgroundRole(QPalette::Window);
  tceNumber->setGeometry(262, 97, 34, 21);
  AddLabel(autoBox, ".", 299, 100, 6, 16, false);
  tceSuffix = new QLineEdit(autoBox);
  tceSuffix->setObjectName("tceSuffix");
  tceSuffix->setReadOnly(true);
  tceSuffix->setBackgroundRole(QPalette::Window);
  tceSuffix->setGeometry(306, 97, 83, 21);
  connect(tceDirectory, &QLineEdit::textChanged, this, [this] { ShowNextAutoSaveNumber(); });
  connect(tceFileName, &QLineEdit::textChanged, this, [this] { ShowNextAutoSaveNumber(); });
}

// The format buttons of a page in format order, named prefix + key, each
// with its format's click handler.
std::array<QRadioButton*, TMainForm::kWindowFormats> TMainForm::AddFormatButtons(QWidget* box, QButtonGroup* group,
                                                                                 const char* prefix, int top, int step,
                                                                                 int width) {
  static const char* const captions[kWindowFormats] = {
      "Plain Windows WMF",    "Plain Windows EMF",   "EPS file on its own",  "Tex for WMF inclusion",
      "Tex for EPS inclusion", "Tex for EPIC drawing", "PDF file on its own", "Tex for PDF inclusion"};
  static void (TMainForm::*const handlers[kWindowFormats])() = {
      &TMainForm::tcrWmfClick,    &TMainForm::tcrEmfClick,     &TMainForm::torEpsClick, &TMainForm::torTexWmfClick,
      &TMainForm::torTexEpsClick, &TMainForm::torTexEpicClick, &TMainForm::torPdfClick, &TMainForm::torTexPdfClick};
  std::array<QRadioButton*, kWindowFormats> buttons;
  for (int format = 0; format < kWindowFormats; ++format) {
    buttons[format] = AddRadio(box, group, QString(prefix) + FormatKeys[format], captions[format], 8,
                               top + format * step, width);
    connect(buttons[format], &QRadioButton::clicked, this, [this, format] { (this->*handlers[format])(); });
  }
  return buttons;
}

void TMainForm::BuildFilesPage() {
  tFiles = new QWidget;
  tFiles->setObjectName("tFiles");
  PageControl->addTab(tFiles, "Files");
  AddLabel(tFiles, "Work with this (these) WMF and EMF files:", 8, 8, 400, 16, false);
  tfeInFile = new QLineEdit(tFiles);
  tfeInFile->setObjectName("tfeInFile");
  tfeInFile->setGeometry(8, 26, 370, 21);
  tfbInBrowse = new QPushButton("...", tFiles);
  tfbInBrowse->setObjectName("tfbInBrowse");
  tfbInBrowse->setGeometry(382, 26, 25, 21);
  connect(tfbInBrowse, &QPushButton::clicked, this, [this] { ShowErrors(this, [this] { tfbInBrowseClick(); }); });
  tfcOutElsewhere = new QCheckBox("Save the output somewhere else:", tFiles);
  tfcOutElsewhere->setObjectName("tfcOutElsewhere");
  tfcOutElsewhere->setGeometry(8, 54, 300, 18);
  connect(tfcOutElsewhere, &QCheckBox::clicked, this, [this] { tfcOutElsewhereClick(); });
  tfeOutFile = new QLineEdit(tFiles);
  tfeOutFile->setObjectName("tfeOutFile");
  tfeOutFile->setGeometry(8, 74, 370, 21);
  tfbOutBrowse = new QPushButton("...", tFiles);
  tfbOutBrowse->setObjectName("tfbOutBrowse");
  tfbOutBrowse->setGeometry(382, 74, 25, 21);
  connect(tfbOutBrowse, &QPushButton::clicked, this, [this] {
    std::optional<QString> dir = Modal::Current().ChooseDirectory(this, "Output folder", tfeOutFile->text());
    if (dir) tfeOutFile->setText(*dir);
  });

  tfpPanel = new QFrame(tFiles);
  tfpPanel->setObjectName("tfpPanel");
  MakeWhitePanel(tfpPanel);
  tfpPanel->setGeometry(8, 106, 213, 213);
  tfpPaintBox = new TPaintBox(tfpPanel);
  tfpPaintBox->setObjectName("tfpPaintBox");
  tfpPaintBox->setGeometry(2, 2, 209, 209);
  tfpPaintBox->OnPaint = [this](QPainter& painter) {
    if (FileMetafile->GetState() != 1) return;
    PainterCanvas canvas(painter);
    FileMetafile->StretchDraw(&canvas.Canvas(), RECT{0, 0, tfpPaintBox->width(), tfpPaintBox->height()});
  };
  tfpSize = new QLabel(tFiles);
  tfpSize->setObjectName("tfpSize");
  tfpSize->setAlignment(Qt::AlignCenter);
  tfpSize->setGeometry(10, 324, 209, 16);

  // The plain metafile formats are here too, so the page shows what the batch writes.
  auto* formatBox = new QGroupBox("Save format", tFiles);
  formatBox->setGeometry(232, 106, 177, 162);
  filesGroup_ = new QButtonGroup(this);
  const auto filesButtons = AddFormatButtons(formatBox, filesGroup_, "tfr", 18, 17, 164);
  std::tie(tfrWmf, tfrEmf, tfrEps, tfrTexWmf, tfrTexEps, tfrTexEpic, tfrPdf, tfrTexPdf) = std::tuple_cat(filesButtons);

  tfbConvert = new QPushButton("Do the conversion now!", tFiles);
  tfbConvert->setObjectName("tfbConvert");
  tfbConvert->setGeometry(240, 274, 160, 28);
  connect(tfbConvert, &QPushButton::clicked, this, [this] { ShowErrors(this, [this] { tfbConvertClick(); }); });
  tfpStatus = new QLabel(tFiles);
  tfpStatus->setObjectName("tfpStatus");
  tfpStatus->setWordWrap(true);
  tfpStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  tfpStatus->setGeometry(232, 308, 177, 74);
  UpdateOutputControls();
}

void TMainForm::BuildAboutPage() {
  tAbout = new QWidget;
  tAbout->setObjectName("tAbout");
  PageControl->addTab(tAbout, "About");
  QVBoxLayout* column = Column(tAbout);
  QLabel* name = Text(column, "Lorvane");
  QFont big = name->font();
  big.setPointSize(14);
  big.setBold(true);
  name->setFont(big);
  Text(column, QString("Version %1").arg(LORVANE_VERSION));
  column->addSpacing(8);
  Text(column,
       "Lorvane gets figures into TeX documents: it writes pictures from the clipboard or from Windows metafile "
       "files as WMF, EMF, EPS, PDF, or a TeX file that places the figure and lets LaTeX typeset the labels set in a "
       "\"latex\" font.");
  Text(column, "The command-line converter lorvane-convert runs the same engine for scripts and Makefiles.");
  column->addSpacing(8);
  Text(column, "Licence: MIT. This program comes with no warranty.");
  column->addStretch(1);
}

// ---- Output formats -----------------------------------------------------------

void TMainForm::SelectOutputFormat(const std::string& key) {
  struct Choice {
    const char* key;
    QRadioButton* output;
    QRadioButton* clipboard;
    QRadioButton* files;
    const char* suffix;
  };
  const Choice choices[] = {
      {"Eps", torEps, tcrEps, tfrEps, "EPS"},
      {"Wmf", nullptr, tcrWmf, tfrWmf, "WMF"},
      {"Emf", nullptr, tcrEmf, tfrEmf, "EMF"},
      {"TexWmf", torTexWmf, tcrTexWmf, tfrTexWmf, "TEX, WMF"},
      {"TexEps", torTexEps, tcrTexEps, tfrTexEps, "TEX, EPS"},
      {"TexEpic", torTexEpic, tcrTexEpic, tfrTexEpic, "TEX"},
      {"Pdf", torPdf, tcrPdf, tfrPdf, "PDF"},
      {"TexPdf", torTexPdf, tcrTexPdf, tfrTexPdf, "TEX, PDF"},
  };
  for (const Choice& c : choices) {
    if (key != c.key) continue;
    for (QRadioButton* b : {c.output, c.clipboard, c.files})
      if (b) b->setChecked(true);
    tceSuffix->setText(c.suffix);
    ShowNextAutoSaveNumber();
    return;
  }
}

int TMainForm::GetOutputFormat() const {
  // In the order of the formats' numbers.
  const QRadioButton* buttons[] = {tcrWmf, tcrEmf, tcrEps, tcrTexWmf, tcrTexEps, tcrTexEpic, tcrPdf, tcrTexPdf};
  for (int i = 0; i < int(std::size(buttons)); ++i)
    if (buttons[i]->isChecked()) return i;
  return 0;
}

bool TMainForm::ConvertMetafile(TRealMetafile* metafile, const std::string& fileName, int format) {
  TProc engine(&Components);
  engine.GetEpsGenerator()->SetPrinterIndex(FPrinterIndex);
  engine.TexWmfSource.Assign(LinesOf(tteWmf));
  engine.TexEpsSource.Assign(LinesOf(tteEps));
  engine.TexPdfSource.Assign(LinesOf(ttePdf));
  const bool written = engine.ConvertToFormat(metafile, fileName, format);
  ShowNextAutoSaveNumber();
  return written;
}

// ---- Start and end ----------------------------------------------------------------

void TMainForm::InitializeWindow() {
  if (FInitialized) return;
  FInitialized = true;
  tePrinters->clear();
  const vcl::TStringList& printers = EpsPrinterLister->GetPrinterList();
  for (int i = 0; i < printers.Count(); ++i) tePrinters->addItem(Q(printers[i]));
  FPrinterIndex = -1;
  tePrinters->setCurrentRow(-1);
  SelectOutputFormat("TexWmf");
  tteWmf->setPlainText(tteDefWmf->toPlainText());
  tteEps->setPlainText(tteDefEps->toPlainText());
  ttePdf->setPlainText(tteDefPdf->toPlainText());
  const std::string desktop = SHGetSpecialFolderLocationString(0);
  tceDirectory->setText(Q(desktop));
  tfeInFile->setText(Q(desktop + "/*.?mf"));
  FLastPreviewed.clear();
  LoadSettings();
  WatchSettingsChanges();

  FViewerWindow = CreateHiddenWindow(
      [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) { return ClipboardWndProc(message, wParam, lParam); });
  FInViewerChain = false;
  FClipboardLoaded = false;
  if (!FInViewerChain) {
    FNextViewer = SetClipboardViewer(FViewerWindow);
    FInViewerChain = true;
  }
  ShowNextAutoSaveNumber();
}

void TMainForm::FormShow() {
  InitializeWindow();
  ClipboardChanged(false);
}

void TMainForm::FormClose() {
  settingsSave_->stop();
  SaveSettings();
}

// Changes are stored a moment after they are made, so a crash or a killed
// session loses nothing; a store that cannot be written is told at close.
void TMainForm::WatchSettingsChanges() {
  const auto changed = [this] { settingsSave_->start(); };
  for (QLineEdit* field : {tceDirectory, tceFileName, tfeInFile, tfeOutFile})
    connect(field, &QLineEdit::textChanged, this, changed);
  for (QAbstractButton* button : clipboardGroup_->buttons() + outputGroup_->buttons() + promptGroup_->buttons())
    connect(button, &QAbstractButton::toggled, this, changed);
  for (QCheckBox* box : {tccSaveOnClipboardChange, tfcOutElsewhere, tecDrawGdiCopy})
    connect(box, &QCheckBox::toggled, this, changed);
  for (QPlainTextEdit* holder : {tteWmf, tteEps, ttePdf}) connect(holder, &QPlainTextEdit::textChanged, this, changed);
  connect(tePrinters, &QListWidget::currentRowChanged, this, changed);
}

void TMainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ShowErrors(this, [this] { FormShow(); });
}

// Closing the main window ends the program: the listing windows go with it.
void TMainForm::closeEvent(QCloseEvent* event) {
  ShowErrors(this, [this] { FormClose(); });
  event->accept();
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window != this && window->isVisible()) window->close();
}

namespace {

// The local files a drag carries, by name; empty for anything else.
QStringList DroppedFiles(const QMimeData* mime) {
  QStringList files;
  if (!mime || !mime->hasUrls()) return files;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  return files;
}

}  // namespace

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  // Files dropped anywhere on the window, the input field included, go to
  // the Files page as names (a text field would take them as file:// text).
  const QEvent::Type type = event->type();
  if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
    auto* widget = qobject_cast<QWidget*>(watched);
    auto* drop = static_cast<QDropEvent*>(event);
    if (widget && widget->window() == this) {
      // Some sources answer only while the drag is on its way, not for the
      // drop itself: the names read on the way are kept for it.
      QStringList files = DroppedFiles(drop->mimeData());
      if (type == QEvent::DragEnter) draggedFiles_ = files;
      if (files.isEmpty() && type == QEvent::Drop) files = draggedFiles_;
      if (!files.isEmpty()) {
        drop->acceptProposedAction();
        if (type == QEvent::Drop) TakeFiles(files);
        return true;
      }
    }
  }
  // The window sees every key before its controls do. A key that a control
  // leaves travels on to its parents as the same event: only its first
  // receiver, the focused control (or the window itself), counts.
  if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    QWidget* target = QApplication::focusWidget();
    if (!target || target->window() != this) target = this;
    if (watched == target) {
      auto* key = static_cast<QKeyEvent*>(event);
      ShowErrors(this, [&] { FormKeyDown(key->key(), key->modifiers().testFlag(Qt::ControlModifier)); });
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TMainForm::FormKeyDown(int key, bool controlDown) {
  if (key == Qt::Key_V && controlDown && PageControl->currentWidget() == tClipboard) ClipboardChanged(true);
}

void TMainForm::tePrintersClick() { FPrinterIndex = tePrinters->currentRow(); }

// ---- Settings ----------------------------------------------------------------------

void TMainForm::LoadSettings() {
  registry::TRegistry reg;
  if (reg.Damaged()) KeepDamagedSettings(reg);
  if (!reg.OpenKey(kSettingsKey, false)) return;
  // Each group is a unit: a value that cannot be read or used ends its group only.
  auto group = [](auto&& body) {
    try {
      body();
    } catch (const vcl::Exception&) {
    }
  };
  group([&] {
    const std::string name = reg.ReadString("PrinterDriver");
    const vcl::TStringList& printers = EpsPrinterLister->GetPrinterList();
    for (int i = 0; i < printers.Count(); ++i)
      if (printers[i] == name) FPrinterIndex = i;
    tePrinters->setCurrentRow(FPrinterIndex);
  });
  group([&] { SelectOutputFormat(reg.ReadString("OutputFormat")); });
  group([&] { SelectOutputFormat(reg.ReadString("OutputFormatClipboard")); });
  group([&] {
    tccSaveOnClipboardChange->setChecked(reg.ReadInteger("SaveOnClipboardChange") == 1);
    UpdateAutoSaveControls();
  });
  group([&] {
    if (reg.ReadInteger("SilentAutoSaves") == 1) tcrSilent->setChecked(true);
    else tcrPrompt->setChecked(true);
  });
  group([&] {
    const std::string name = reg.ReadString("SaveClipboardName");
    tceDirectory->setText(Q(ExtractFilePathWithoutSlash(name)));
    tceFileName->setText(Q(ExtractFilePrefix(name)));
  });
  // One template that cannot be read does not cost the other one.
  group([&] {
    vcl::TStringList wmf;
    wmf.SetText(reg.ReadString("TexWmfCode"));
    SetLines(tteWmf, wmf);
  });
  group([&] {
    vcl::TStringList eps;
    eps.SetText(reg.ReadString("TexEpsCode"));
    SetLines(tteEps, eps);
  });
  // A settings file from before TexPdf keeps its default template.
  group([&] {
    if (!reg.ValueExists("TexPdfCode")) return;
    vcl::TStringList pdf;
    pdf.SetText(reg.ReadString("TexPdfCode"));
    SetLines(ttePdf, pdf);
  });
  group([&] {
    const std::string in = reg.ReadString("FileIn");
    const std::string out = reg.ReadString("FileOut");
    const std::int32_t elsewhere = reg.ReadInteger("FileOutElsewhere");
    tfeInFile->setText(Q(in));
    tfeOutFile->setText(Q(out));
    tfcOutElsewhere->setChecked(elsewhere == 1);
  });
  group([&] {
    if (reg.ValueExists("DrawGdiCopy")) tecDrawGdiCopy->setChecked(reg.ReadInteger("DrawGdiCopy") != 0);
  });
  UpdateOutputControls();
  reg.CloseKey();
}

// The damaged file is copied aside before sound values replace it, and the
// user is told once, when the window has come up.
void TMainForm::KeepDamagedSettings(const registry::TRegistry& reg) {
  const std::string copy = reg.KeepDamagedCopy();
  QString text = "The settings file \"" + Q(reg.FileName()) +
                 "\" was damaged: what could be read is used, everything else has its default.\n\n";
  text += copy.empty() ? QString("The damaged file could not be copied aside.")
                       : "The damaged file is kept as \"" + Q(copy) + "\".";
  QTimer::singleShot(0, this, [this, text] { Modal::Current().Message(this, text, "Lorvane settings"); });
  settingsSave_->start();
}

void TMainForm::SaveSettingsQuietly() {
  settingsSave_->stop();
  try {
    SaveSettings();
  } catch (const std::exception&) {
    // told when the window closes, once
  }
}

void TMainForm::SaveSettings() {
  registry::TRegistry reg;
  if (!reg.OpenKey(kSettingsKey, true))
    throw vcl::ERegistryException("Cannot save the settings to \"" + reg.FileName() + "\": " + std::strerror(errno));
  const vcl::TStringList& printers = EpsPrinterLister->GetPrinterList();
  reg.WriteString("PrinterDriver",
                  FPrinterIndex >= 0 && FPrinterIndex < printers.Count() ? printers[FPrinterIndex] : "");
  std::string output;
  if (torEps->isChecked()) output = "Eps";
  else if (torTexWmf->isChecked()) output = "TexWmf";
  else if (torTexEps->isChecked()) output = "TexEps";
  else if (torTexEpic->isChecked()) output = "TexEpic";
  else if (torPdf->isChecked()) output = "Pdf";
  else if (torTexPdf->isChecked()) output = "TexPdf";
  reg.WriteString("OutputFormat", output);
  reg.WriteString("OutputFormatClipboard", tcrWmf->isChecked() ? "Wmf" : tcrEmf->isChecked() ? "Emf" : "");
  reg.WriteInteger("SaveOnClipboardChange", tccSaveOnClipboardChange->isChecked() ? 1 : 0);
  reg.WriteInteger("SilentAutoSaves", tcrSilent->isChecked() ? 1 : 0);
  reg.WriteString("SaveClipboardName", S(tceDirectory->text()) + "/" + S(tceFileName->text()));
  reg.WriteString("TexWmfCode", LinesOf(tteWmf).Text());
  reg.WriteString("TexEpsCode", LinesOf(tteEps).Text());
  reg.WriteString("TexPdfCode", LinesOf(ttePdf).Text());
  reg.WriteString("FileIn", S(tfeInFile->text()));
  reg.WriteString("FileOut", S(tfeOutFile->text()));
  reg.WriteInteger("FileOutElsewhere", tfcOutElsewhere->isChecked() ? 1 : 0);
  reg.WriteInteger("DrawGdiCopy", tecDrawGdiCopy->isChecked() ? 1 : 0);
  reg.CloseKey();
}

// ---- Clipboard watcher -------------------------------------------------------------

LRESULT TMainForm::ClipboardWndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CHANGECBCHAIN:
      if (reinterpret_cast<HWND>(wParam) == FNextViewer) FNextViewer = reinterpret_cast<HWND>(lParam);
      else if (FNextViewer) SendMessage(FNextViewer, message, wParam, lParam);
      return 0;
    case WM_DRAWCLIPBOARD:
      if (FNextViewer) SendMessage(FNextViewer, message, wParam, lParam);
      ShowErrors(this, [this] { ClipboardChanged(true); });
      return 0;
    default:
      return DefWindowProc(FViewerWindow, message, wParam, lParam);
  }
}

void TMainForm::ClipboardChanged(bool AllowSave) {
  FClipboardLoaded = false;
  // Windows makes either picture format out of the other, so a picture in
  // either form counts as a picture on the clipboard.
  const bool hasPicture = IsClipboardFormatAvailable(CF_ENHMETAFILE) || IsClipboardFormatAvailable(CF_METAFILEPICT);
  if (PageControl->currentWidget() == tClipboard && isVisible() && !isMinimized()) RefreshClipboardPicture();
  tcpSave->setEnabled(true);
  if (!hasPicture || !tccSaveOnClipboardChange->isChecked() || !AllowSave || OwnClipboardChange::Active()) return;

  int format = GetOutputFormat();
  std::string name;
  if (tcrPrompt->isChecked()) {
    TClipForm* prompt = ClipForm();
    // A prompt for an earlier change is still open, or its replace question.
    if (prompt->isVisible() || prompting_) return;
    prompting_ = true;
    struct PromptDone {
      bool& flag;
      ~PromptDone() { flag = false; }
    } promptDone{prompting_};
    prompt->Silent->setChecked(false);
    prompt->Format->setCurrentIndex(format);
    prompt->DefaultDirectory = tceDirectory->text();
    prompt->File->setText(Q(FreeOutputName(S(tceDirectory->text()), S(tceFileName->text()), format)));
    // A name the user gave that would replace files is asked about; Cancel
    // there goes back to the prompt for another name.
    for (;;) {
      const int result = Modal::Current().Show(*prompt);
      if (result == mrStop) {
        tccSaveOnClipboardChange->setChecked(false);
        UpdateAutoSaveControls();
        return;
      }
      if (result == mrCancel) return;
      format = std::max(0, prompt->Format->currentIndex());
      name = SuggestExt(prompt->FileName(), FormatExtensions[format]);
      if (ConfirmReplace(this, ExistingOutputs(name, format))) break;
    }
    if (prompt->Silent->isChecked()) tcrSilent->setChecked(true);
    tceDirectory->setText(Q(ExtractFilePathWithoutSlash(name)));
    tceFileName->setText(Q(ExtractFilePrefix(name)));
    SelectOutputFormat(FormatKeys[format]);
  } else {
    name = FreeOutputName(S(tceDirectory->text()), S(tceFileName->text()), format);
  }
  LoadClipboardPicture();
  // The program that copied the picture may have ended while the prompt was open.
  if (ClipMetafile->GetState() != 1) {
    Modal::Current().Message(this, kNoPicture, "Save when clipboard changes");
    return;
  }
  ConvertMetafile(ClipMetafile, name, format);
}

void TMainForm::LoadClipboardPicture() {
  ClipMetafile->LoadFromClipboard();
  tcpSize->setText(Q(ClipMetafile->GetStatus()));
  tcpPaintBox->update();
}

void TMainForm::RefreshClipboardPicture() {
  if (FClipboardLoaded) return;
  LoadClipboardPicture();
  FClipboardLoaded = true;
}

void TMainForm::UpdateAutoSaveControls() {
  const bool on = tccSaveOnClipboardChange->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{tcrPrompt, tcrSilent, tceDirectory, tceFileName, tcbBrowse,
                                                     tceNumber, tceSuffix, tclDirectory, tclFiles})
    w->setEnabled(on);
}

// The number field shows the number the next auto-save will use (empty for
// the name without a number).
void TMainForm::ShowNextAutoSaveNumber() {
  const std::string dir = S(tceDirectory->text());
  const std::string base = S(tceFileName->text());
  const int format = GetOutputFormat();
  const std::string ext = std::string(".") + FormatExtensions[format];
  const std::string next = FreeOutputName(dir, base, format);
  const std::string stem = dir + "/" + base;
  std::string number;
  if (next.size() > stem.size() + ext.size()) number = next.substr(stem.size(), next.size() - stem.size() - ext.size());
  tceNumber->setText(Q(number));
}

void TMainForm::tcbBrowseClick() {
  FileDialogRequest request;
  request.title = "Name for clipboard graphics";
  request.fileName = tceDirectory->text() + "/" + tceFileName->text();
  request.initialDirectory = tceDirectory->text();
  request.filters = {"Name for clipboard graphics (*)"};
  std::optional<FileDialogResult> chosen = Modal::Current().SaveFile(this, request);
  if (!chosen || chosen->fileNames.isEmpty()) return;
  const std::string name = S(chosen->fileNames.front());
  tceDirectory->setText(Q(ExtractFilePathWithoutSlash(name)));
  tceFileName->setText(Q(ExtractFilePrefix(name)));
}

void TMainForm::tcpSaveClick() {
  RefreshClipboardPicture();
  if (ClipMetafile->GetState() != 1) {
    Modal::Current().Message(this, kNoPicture, "Save current clipboard");
    return;
  }
  int format = GetOutputFormat();
  FileDialogRequest request;
  request.title = "Save current clipboard";
  request.filters = {"Windows 16bit metafile (*.wmf)", "Enhanced 32bit metafile (*.emf)",
                     "Encapsulated Postscript (*.eps)", "Tex with wmf inclusion (*.tex)",
                     "Tex with eps inclusion (*.tex)", "Tex with epic code (*.tex)",
                     "Portable Document Format (*.pdf)", "Tex with pdf inclusion (*.tex)"};
  request.filterIndex = format + 1;
  request.fileName = Q(FreeOutputName(S(tceDirectory->text()), S(tceFileName->text()), format));
  request.initialDirectory = tceDirectory->text();
  // Asked below, once the extension is on and every file the format writes is known.
  request.confirmOverwrite = false;
  std::string name;
  for (;;) {
    std::optional<FileDialogResult> chosen = Modal::Current().SaveFile(this, request);
    if (!chosen || chosen->fileNames.isEmpty()) return;
    format = std::clamp(chosen->filterIndex - 1, 0, int(request.filters.size()) - 1);
    name = SuggestExt(S(chosen->fileNames.front()), FormatExtensions[format]);
    if (ConfirmReplace(this, ExistingOutputs(name, format))) break;
    request.fileName = Q(name);
    request.filterIndex = format + 1;
  }
  SelectOutputFormat(FormatKeys[format]);
  ConvertMetafile(ClipMetafile, name, format);
}

// ---- Files page ------------------------------------------------------------------

// The text is compared lower-cased, so a change of letter case alone does not
// load again; but Linux file names are case-sensitive, so the file is opened
// under the name as typed.
void TMainForm::PreviewInputFile(const std::string& text) {
  const std::string lower = S(Q(text).toLower());
  if (lower == FLastPreviewed) return;
  FLastPreviewed = lower;
  // A pattern shows its first match; one that matches nothing shows so.
  std::string first = ExtractFirstListedFile(text);
  if ((text.empty() || text.front() != '"') && shell::HasWildcards(ExtractFileName(text))) {
    const std::vector<std::string> matches = ExpandInputList(text);
    if (matches.empty()) {
      FileMetafile->Clear();
      tfpSize->setText("No file matches");
      tfpPaintBox->repaint();
      return;
    }
    first = matches.front();
  }
  try {
    FileMetafile->LoadFromFile(first);
  } catch (...) {
    tfpSize->setText(Q(FileMetafile->GetStatus()));
    tfpPaintBox->repaint();
    throw;
  }
  tfpSize->setText(Q(FileMetafile->GetStatus()));
  tfpPaintBox->repaint();
}

void TMainForm::UpdateOutputControls() {
  tfeOutFile->setEnabled(tfcOutElsewhere->isChecked());
  tfbOutBrowse->setEnabled(tfcOutElsewhere->isChecked());
}

std::vector<std::string> TMainForm::ExpandInputList(const std::string& text) { return ::ExpandInputList(text); }

void TMainForm::tfbInBrowseClick() {
  const std::string first = ExtractFirstListedFile(S(tfeInFile->text()));
  FileDialogRequest request;
  request.title = "Metafiles";
  request.fileName = Q(first);
  request.initialDirectory = Q(ExtractFileDir(first));
  request.filters = {"Metafiles (*.?mf)"};
  request.multiple = true;
  std::optional<FileDialogResult> chosen = Modal::Current().OpenFiles(this, request);
  if (!chosen || chosen->fileNames.isEmpty()) return;
  tfeInFile->setText(InputTextOf(chosen->fileNames));
  PreviewInputFile(S(tfeInFile->text()));
}

// One file bare, several quoted and each followed by a space, as the open
// dialog writes them.
QString TMainForm::InputTextOf(const QStringList& files) {
  if (files.size() == 1) return files.front();
  QString text;
  for (const QString& name : files) text += "\"" + name + "\" ";
  return text;
}

void TMainForm::TakeFiles(const QStringList& files) {
  if (files.isEmpty()) return;
  tfeInFile->setText(InputTextOf(files));
  PageControl->setCurrentWidget(tFiles);
  ShowErrors(this, [this] { PreviewInputFile(S(tfeInFile->text())); });
}

std::string TMainForm::OutputNameFor(const std::string& input, int format) const {
  std::string output = ChangeFileExt(input, std::string(".") + FormatExtensions[format]);
  const std::string elsewhere = S(tfeOutFile->text());
  if (tfcOutElsewhere->isChecked() && !elsewhere.empty()) {
    output = elsewhere + (elsewhere.back() == '/' ? "" : "/") + ExtractFileName(output);
  }
  return output;
}

// Every input is tried, whatever happened to the one before; the page says
// what was converted and what failed, and asks before it replaces a file.
void TMainForm::tfbConvertClick() {
  const int format = GetOutputFormat();
  const FilesBatch batch = PlanFilesBatch(ExpandInputList(S(tfeInFile->text())), format,
                                         [&](const std::string& in) { return OutputNameFor(in, format); });
  const std::vector<FilesBatchItem>& plan = batch.items;
  if (!batch.clashes.empty()) {
    const QString text = "These files would write the same output:\n" + Q(batch.clashes) +
                         "\nThey are skipped; the others are converted.";
    if (Modal::Current().Ask(this, "Convert files", text, {"Skip these", "Cancel"}, 0, 1) != 0) return;
  }
  FilesBatchSummary summary;
  bool replaceAll = false;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const FilesBatchItem& item = plan[i];
    if (item.clash) {
      summary.Skipped();
      continue;
    }
    if (!item.refusal.empty()) {
      summary.Failed(item.input, item.refusal);
      continue;
    }
    try {
      PreviewInputFile(item.input);
      if (FileMetafile->GetState() != 1) throw vcl::EReadError("not a picture");
      if (const auto existing = ExistingOutputs(item.output, format); !existing.empty() && !replaceAll) {
        const int answer = Modal::Current().Ask(this, "Convert files", ExistingFilesText(existing) + "\n\nReplace?",
                                                {"Replace", "Replace all", "Skip", "Cancel"}, 2, 3);
        if (answer == 3) {
          summary.NotDone(int(plan.size() - i));
          break;
        }
        if (answer == 2) {
          summary.Skipped();
          FileMetafile->Clear();
          FLastPreviewed.clear();
          continue;
        }
        replaceAll = answer == 1;
      }
      QApplication::setOverrideCursor(Qt::WaitCursor);
      struct CursorBack {
        ~CursorBack() { QApplication::restoreOverrideCursor(); }
      } cursorBack;
      if (!ConvertMetafile(FileMetafile, item.output, format)) throw vcl::Exception("nothing was written");
      summary.Converted();
    } catch (const std::exception& e) {
      summary.Failed(item.input, e.what());
    }
    FileMetafile->Clear();
    FLastPreviewed.clear();
  }
  try {
    PreviewInputFile(S(tfeInFile->text()));
  } catch (const std::exception&) {
    // the summary has named the file and why
  }
  tfpStatus->setText(Q(summary.Text()));
  if (summary.AnyFailed()) Modal::Current().Message(this, Q(summary.Text()), "Convert files");
}

// ---- Templates and the engine window ---------------------------------------------

void TMainForm::EditTemplate(QPlainTextEdit* current, QPlainTextEdit* defaultTemplate) {
  TCustomTexForm dialog(this);
  dialog.Memo->setPlainText(current->toPlainText());
  dialog.Default->setPlainText(defaultTemplate->toPlainText());
  if (Modal::Current().Show(dialog) == mrOk) current->setPlainText(dialog.Memo->toPlainText());
}

void TMainForm::bEngineClick() {
  TProc engine(&Components);
  engine.GetEpsGenerator()->SetPrinterIndex(FPrinterIndex);
  engine.TexWmfSource.Assign(LinesOf(tteWmf));
  engine.TexEpsSource.Assign(LinesOf(tteEps));
  engine.TexPdfSource.Assign(LinesOf(ttePdf));
  TProcWindow window(engine, this);
  // It blocks the main window only: its listing windows stay usable.
  window.setWindowModality(Qt::WindowModal);
  Modal::Current().Show(window);
}

}  // namespace lorvane::gui

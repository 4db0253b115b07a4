// The main window: printer choice, TeX templates, the output format shared by
// every page, the clipboard watcher and the Files page. Every conversion runs
// through ConvertMetafile, which hands it to a fresh engine.
#pragma once

#include <QStringList>
#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/clipboard/viewer_chain.h"
#include "platform/vcl/vcl.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class QVBoxLayout;
class TEpsGenerator;
class TRealMetafile;
namespace registry {
class TRegistry;
}

namespace lorvane::gui {

class TClipForm;
class TPaintBox;

class TMainForm : public QWidget {
  Q_OBJECT
 public:
  // The formats the window offers: Wmf to TexEpic, then Pdf and TexPdf.
  static constexpr int kWindowFormats = 8;
  // Lists the printers while it is created: raises vcl::EPrinter without any.
  TMainForm();
  ~TMainForm() override;

  // Components
  vcl::TComponent Components{nullptr};  // owner of the window's components
  TRealMetafile* ClipMetafile;
  TRealMetafile* FileMetafile;
  TEpsGenerator* EpsPrinterLister;

  // Pages
  QTabWidget* PageControl;
  QWidget *tIntroduction, *tEPS, *tTEX, *tOutput, *tClipboard, *tFiles, *tAbout;
  QPushButton* bEngine;
  QListWidget* tePrinters;
  // EMF+ pictures drawn from their GDI copy (the setting DrawGdiCopy, the
  // command line's --gdi): for every conversion and preview of the window.
  QCheckBox* tecDrawGdiCopy;
  QPushButton *ttbWmf, *ttbEps, *ttbPdf;
  QPlainTextEdit *tteWmf, *tteEps, *tteDefWmf, *tteDefEps, *ttePdf, *tteDefPdf;
  QRadioButton *torEps, *torTexWmf, *torTexEps, *torTexEpic, *torPdf, *torTexPdf;
  // Clipboard page
  QFrame* tcpCurrent;
  TPaintBox* tcpPaintBox;
  TPaintBox* tcpPaintRect;
  QRadioButton *tcrWmf, *tcrEmf, *tcrEps, *tcrTexWmf, *tcrTexEps, *tcrTexEpic, *tcrPdf, *tcrTexPdf;
  QPushButton* tcpSave;
  QLabel* tcpSize;
  QCheckBox* tccSaveOnClipboardChange;
  QRadioButton *tcrPrompt, *tcrSilent;
  QLabel *tclDirectory, *tclFiles;
  QLineEdit *tceDirectory, *tceFileName, *tceNumber, *tceSuffix;
  QPushButton* tcbBrowse;
  // Files page
  QLineEdit* tfeInFile;
  QPushButton* tfbInBrowse;
  QCheckBox* tfcOutElsewhere;
  QLineEdit* tfeOutFile;
  QPushButton* tfbOutBrowse;
  QFrame* tfpPanel;
  TPaintBox* tfpPaintBox;
  QLabel* tfpSize;
  QRadioButton *tfrWmf, *tfrEmf, *tfrEps, *tfrTexWmf, *tfrTexEps, *tfrTexEpic, *tfrPdf, *tfrTexPdf;
  QPushButton* tfbConvert;
  QLabel* tfpStatus;  // what the last batch did

  // Output formats and conversion
  void InitializeWindow();
  void SelectOutputFormat(const std::string& key);
  int GetOutputFormat() const;
  // True when the engine wrote its output.
  bool ConvertMetafile(TRealMetafile* metafile, const std::string& fileName, int format);
  // Settings
  void LoadSettings();
  void SaveSettings();
  // Clipboard watcher
  void ClipboardChanged(bool AllowSave);
  void LoadClipboardPicture();
  void RefreshClipboardPicture();
  void UpdateAutoSaveControls();
  LRESULT ClipboardWndProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Files page
  void PreviewInputFile(const std::string& text);
  void UpdateOutputControls();
  std::vector<std::string> ExpandInputList(const std::string& text);
  // Files from the command line, another start or a drop: onto the Files page.
  void TakeFiles(const QStringList& files);
  static QString InputTextOf(const QStringList& files);
  // Templates
  void EditTemplate(QPlainTextEdit* current, QPlainTextEdit* defaultTemplate);

  // Handlers
  void FormShow();
  void FormClose();
  void FormKeyDown(int key, bool controlDown);
  void tePrintersClick();
  void torEpsClick() { SelectOutputFormat("Eps"); }
  void torTexWmfClick() { SelectOutputFormat("TexWmf"); }
  void torTexEpsClick() { SelectOutputFormat("TexEps"); }
  void torTexEpicClick() { SelectOutputFormat("TexEpic"); }
  void torPdfClick() { SelectOutputFormat("Pdf"); }
  void torTexPdfClick() { SelectOutputFormat("TexPdf"); }
  void tcrWmfClick() { SelectOutputFormat("Wmf"); }
  void tcrEmfClick() { SelectOutputFormat("Emf"); }
  void tcpSaveClick();
  void tcbBrowseClick();
  void tccSaveOnClipboardChangeClick() { UpdateAutoSaveControls(); }
  void tfbInBrowseClick();
  void tfcOutElsewhereClick() { UpdateOutputControls(); }
  void tfbConvertClick();
  void ttbWmfClick() { EditTemplate(tteWmf, tteDefWmf); }
  void ttbEpsClick() { EditTemplate(tteEps, tteDefEps); }
  void ttbPdfClick() { EditTemplate(ttePdf, tteDefPdf); }
  void bEngineClick();

  int PrinterIndex() const { return FPrinterIndex; }
  bool InViewerChain() const { return FInViewerChain; }
  // The clipboard prompt, made the first time it is needed.
  static TClipForm* ClipForm();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildIntroductionPage();
  void BuildEpsPage();
  void BuildTexPage();
  void BuildOutputPage();
  void BuildClipboardPage();
  void BuildFilesPage();
  void BuildAboutPage();
  std::array<QRadioButton*, kWindowFormats> AddFormatButtons(QWidget* box, QButtonGroup* group, const char* prefix, int top,
                                                int step, int width);
  QPushButton* AddNextButton(QVBoxLayout* column);
  void ShowNextAutoSaveNumber();
  void KeepDamagedSettings(const registry::TRegistry& reg);
  void WatchSettingsChanges();
  void SaveSettingsQuietly();
  std::string OutputNameFor(const std::string& input, int format) const;

  HWND FViewerWindow = nullptr;
  HWND FNextViewer = nullptr;
  bool FInViewerChain = false;
  bool FClipboardLoaded = false;
  bool FInitialized = false;
  int FPrinterIndex = 0;
  std::string FLastPreviewed;
  QButtonGroup *outputGroup_, *clipboardGroup_, *filesGroup_, *promptGroup_;
  QTimer* settingsSave_;  // stores the settings shortly after a change
  QStringList draggedFiles_;  // of the drag now over the window
  bool prompting_ = false;    // from the prompt's opening to its answer
};

}  // namespace lorvane::gui

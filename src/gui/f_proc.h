// The engine window: a workbench for one picture. It drives the engine
// (TProc) through the handlers below; everything it does is an operation of
// the metafile component or of the engine.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class TProc;
namespace vcl {
class TStringList;
}

namespace lorvane::gui {

class TPaintBox;

// A plain window with the lines in a scrolling memo; it frees itself when closed.
class TTextWindow : public QWidget {
 public:
  explicit TTextWindow(const vcl::TStringList* lines);
  QPlainTextEdit* Memo;
};

class TProcWindow : public QDialog {
  Q_OBJECT
 public:
  TProcWindow(TProc& engine, QWidget* parent);
  ~TProcWindow() override;

  TPaintBox* PaintBox;
  QComboBox* OpenFileName;
  QPushButton *bOpen, *bPaste, *bClear, *bToText, *bStripLatex;
  QComboBox* SaveAllName;
  QPushButton* bTexWmf;
  QComboBox* SaveFileName;
  QPushButton *bSaveEmf, *bSave, *bCopy;
  QComboBox* SaveEpsName;
  QPushButton* bSaveEps;
  QLabel* SaveEpsPrinterName;
  QStatusBar* StatusBar;

  void bOpenClick();
  void OpenFileNameClick() { bOpenClick(); }
  void bPasteClick();
  void bClearClick();
  void bToTextClick();
  void bStripLatexClick();
  void bSaveEmfClick();
  void bSaveClick();
  void bCopyClick();
  void bTexWmfClick();
  void bSaveEpsClick();

  // Opens a new text window, with a copy of the lines when given.
  static TTextWindow* ShowTextWindow(const vcl::TStringList* lines);

 private:
  void SuggestNames(const QString& input);
  void SaveMetafileAs(bool enhanced);
  TProc& engine_;
};

}  // namespace lorvane::gui

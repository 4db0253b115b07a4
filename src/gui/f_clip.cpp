#include "gui/f_clip.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "filenames.h"
#include "f_hen.h"
#include "gui/modal.h"
#include "gui/outputs.h"
#include "platform/vcl/vcl.h"

namespace lorvane::gui {

TClipForm::TClipForm() : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                Qt::WindowStaysOnTopHint) {
  setObjectName("ClipForm");
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle("Save when clipboard changes");
  setFixedSize(330, 74);

  File = new QLineEdit(this);
  File->setObjectName("File");
  File->setGeometry(8, 6, 174, 21);
  bFile = new QPushButton("...", this);
  bFile->setObjectName("bFile");
  bFile->setGeometry(184, 6, 24, 21);
  Format = new QComboBox(this);
  Format->setObjectName("Format");
  Format->setEditable(false);
  Format->addItems({"Windows 16bit metafile (*.wmf)", "Enhanced 32bit metafile (*.emf)",
                    "Encapsulated Postscript (*.eps)", "Tex with wmf inclusion", "Tex with eps inclusion",
                    "Tex with epic", "Portable Document Format (*.pdf)", "Tex with pdf inclusion"});
  Format->setGeometry(8, 30, 200, 21);
  Silent = new QCheckBox("Without prompting from now on", this);
  Silent->setObjectName("Silent");
  Silent->setGeometry(8, 54, 200, 18);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(212, 4, 4, 66);

  bSave = new QPushButton("Save", this);
  bSave->setObjectName("bSave");
  bSave->setDefault(true);
  bSave->setGeometry(220, 4, 104, 21);
  bCancel = new QPushButton("Cancel", this);
  bCancel->setObjectName("bCancel");
  bCancel->setGeometry(220, 27, 104, 21);
  bStop = new QPushButton("Stop autosaving!", this);
  bStop->setObjectName("bStop");
  bStop->setGeometry(220, 50, 104, 21);

  connect(Format, &QComboBox::activated, this, [this] { FormatChange(); });
  connect(bFile, &QPushButton::clicked, this, [this] { bFileClick(); });
  connect(bSave, &QPushButton::clicked, this, [this] { done(mrOk); });
  connect(bCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(bStop, &QPushButton::clicked, this, [this] { done(mrStop); });

  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->geometry().center() - rect().center());
}

std::string TClipForm::FileName() const {
  const std::string name = File->text().toStdString();
  if (!ExtractFileDir(name).empty() || DefaultDirectory.isEmpty()) return name;
  return (DefaultDirectory + "/").toStdString() + name;
}

// The new extension on the same name when that replaces nothing, else the
// next free number of the name's prefix, as auto-save would choose it.
void TClipForm::FormatChange() {
  const int format = Format->currentIndex();
  if (format < 0) return;
  std::string name = ChangeFileExt(FileName(), std::string(".") + FormatExtensions[format]);
  if (!ExtractFileDir(name).empty() && !ExistingOutputs(name, format).empty()) {
    std::string prefix = ExtractFileName(ChangeFileExt(name, ""));
    try {
      prefix = ExtractFilePrefix(name);
    } catch (const vcl::Exception&) {
      // a name of digits only keeps them and is numbered on
    }
    name = FreeOutputName(ExtractFilePathWithoutSlash(name), prefix, format);
  }
  File->setText(QString::fromStdString(name));
}

void TClipForm::bFileClick() {
  FileDialogRequest request;
  request.fileName = QString::fromStdString(FileName());
  request.filterIndex = Format->currentIndex() + 1;
  try {
    request.initialDirectory = QString::fromStdString(ExtractFilePathWithoutSlash(FileName()));
  } catch (const vcl::Exception& e) {
    Modal::Current().Error(this, QString::fromStdString(e.Message()));
    return;
  }
  request.filters = {"Windows 16bit metafiles (*.wmf)", "Enhanced 32bit metafiles (*.emf)",
                     "Encapsulated Postscript (*.eps)", "Tex with wmf inclusion (*.tex)",
                     "Tex with eps inclusion (*.tex)", "Tex with epic (*.tex)",
                     "Portable Document Format (*.pdf)", "Tex with pdf inclusion (*.tex)"};
  // The watcher asks before replacing, once it knows every file the format writes.
  request.confirmOverwrite = false;
  hide();
  std::optional<FileDialogResult> chosen = Modal::Current().SaveFile(nullptr, request);
  if (chosen && !chosen->fileNames.isEmpty()) {
    File->setText(chosen->fileNames.front());
    Format->setCurrentIndex(chosen->filterIndex - 1);
    done(mrOk);
    return;
  }
  show();
}

void TClipForm::reject() { done(mrCancel); }

void TClipForm::closeEvent(QCloseEvent* event) { event->ignore(); }

void TClipForm::showEvent(QShowEvent* event) {
  bSave->setDefault(true);
  bSave->setFocus();
  QDialog::showEvent(event);
}

}  // namespace lorvane::gui

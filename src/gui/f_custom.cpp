#include "gui/f_custom.h"

#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "gui/modal.h"

namespace lorvane::gui {

TCustomTexForm::TCustomTexForm(QWidget* owner) : QDialog(owner) {
  setObjectName("CustomTexForm");
  setWindowTitle("Custom tex generation");
  setFixedSize(420, 398);

  auto* heading = new QLabel("Customizing the tex that gets generated:", this);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  heading->setGeometry(8, 8, 404, 16);

  auto* unitLabel = new QLabel(
      "Make sure that you keep the \\setlength{\\unitlength}{1mm} at the top. This is the length implicitly used by "
      "Lorvane.",
      this);
  unitLabel->setWordWrap(true);
  unitLabel->setGeometry(8, 28, 404, 32);

  auto* macroLabel = new QLabel(
      "A number of macros are available. #fn stands for the filename (eg. 'clip11' for clip11.wmf). %w and %h are "
      "the width and height in millimetres (eg. '15.30' for 15.3mm).  And %txt is any text that Lorvane might have "
      "generated (to get latex to render it).",
      this);
  macroLabel->setWordWrap(true);
  macroLabel->setGeometry(8, 62, 404, 64);

  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setGeometry(9, 132, 401, 225);
  // Templates line up by character, as TeX source does.
  QFont fixed("Liberation Mono", 9);
  fixed.setStyleHint(QFont::Monospace);
  Memo->setFont(fixed);

  Default = new QPlainTextEdit(this);
  Default->setObjectName("Default");
  Default->hide();

  Revert = new QPushButton("Revert to default", this);
  Revert->setObjectName("Revert");
  Revert->setGeometry(9, 366, 120, 25);
  Cancel = new QPushButton("Cancel", this);
  Cancel->setObjectName("Cancel");
  Cancel->setGeometry(254, 366, 75, 25);
  OK = new QPushButton("OK", this);
  OK->setObjectName("OK");
  OK->setGeometry(335, 366, 75, 25);
  OK->setDefault(true);

  connect(Revert, &QPushButton::clicked, this, [this] { RevertClick(); });
  connect(Cancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(OK, &QPushButton::clicked, this, [this] { done(mrOk); });
}

void TCustomTexForm::RevertClick() { Memo->setPlainText(Default->toPlainText()); }

}  // namespace lorvane::gui

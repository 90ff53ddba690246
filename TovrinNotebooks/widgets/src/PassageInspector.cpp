/*
 * Shows one passage in a window-modal sheet, with buttons to copy it, have it read aloud or stop
 * the reading. setPassage() fills the sheet and keeps the passage, and the buttons work from that
 * copy, not from the labels. Reading is only requested by signal, and closed tells the owner when
 * the sheet is gone.
 */
#include "notebookswidgets/PassageInspector.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "RowLists.h"
#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

PassageInspector::PassageInspector(QWidget* parent)
    : QDialog(parent),
      title_(plainLabel(QString(), this)),
      done_(new QPushButton(tr("Done"), this)),
      locator_(plainLabel(QString(), this)),
      text_(selectableLabel(QString())),
      copy_(new QPushButton(tr("Copy excerpt"), this)),
      readAloud_(new QPushButton(tr("Read aloud"), this)),
      stop_(new QPushButton(tr("Stop reading"), this)) {
  setWindowModality(Qt::WindowModal);
  setFixedSize(650, 540);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(18);

  auto* top = new QHBoxLayout;
  title_->setFont(sheetTitleFont());
  top->addWidget(title_, 1);
  top->addWidget(done_, 0, Qt::AlignTop);
  layout->addLayout(top);
  locator_->setFont(ui::fontFor(ui::TextStyle::callout));
  ui::applySecondaryStyle(locator_);
  layout->addWidget(locator_);

  text_->setFont(designFont(16));
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* scroll = new QScrollArea(this);
  scrollVertically(scroll, text_);
  layout->addWidget(scroll, 1);

  auto* actions = new QHBoxLayout;
  for (QPushButton* button : {done_, copy_, readAloud_, stop_}) {
    // Push buttons in a dialog are auto-default unless told otherwise, and Return would then press
    // one of them.
    button->setAutoDefault(false);
    ui::withoutFocusEffect(button);
  }
  for (QPushButton* button : {copy_, readAloud_, stop_}) actions->addWidget(button);
  actions->addStretch(1);
  layout->addLayout(actions);

  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  connect(copy_, &QPushButton::clicked, this, [this] {
    // There is no passage until the first setPassage(), and the button does nothing before then.
    if (passage_) copyPlainText(QString::fromStdString(passage_->text));
  });
  connect(readAloud_, &QPushButton::clicked, this, [this] {
    if (passage_) emit readAloudRequested(QString::fromStdString(passage_->text));
  });
  connect(stop_, &QPushButton::clicked, this, &PassageInspector::stopRequested);
}

void PassageInspector::setPassage(const notebookcore::EvidenceChunk& passage) {
  passage_ = passage;
  setWindowTitle(QString::fromStdString(passage.sourceTitle));
  title_->setText(QString::fromStdString(passage.sourceTitle));
  locator_->setText(QString::fromStdString(passage.locator));
  text_->setText(QString::fromStdString(passage.text));
}

// accept() and reject() both end in done(), so the Done button and Escape each lead to closed. It
// must be emitted after QDialog::done() has hidden the sheet, because NotebookView checks the
// visibility while handling it.
void PassageInspector::done(int result) {
  QDialog::done(result);
  emit closed();
}

}  // namespace tovrin::notebooks

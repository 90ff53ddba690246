/*
 * Lays out one answered question: the question, the answer, a disclosure with a row for each
 * supporting passage, and the action buttons. The constructor builds everything from its own copy
 * of the message, and that content stays as built; later calls change only whether saving is
 * enabled and whether the passages are open. User actions leave as signals, except copying, which
 * goes straight to the clipboard. The disclosure button's checked state is the one record of open
 * or closed.
 */
#include "notebookswidgets/AnswerRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "notebookswidgets/RowButton.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

AnswerRow::AnswerRow(const notebookcore::NotebookMessage& message, QWidget* parent)
    : QWidget(parent),
      message_(message),
      disclosure_(new QToolButton(this)),
      passages_(new QWidget(this)),
      save_(new QPushButton(tr("Save to notes"), this)),
      copy_(new QPushButton(tr("Copy"), this)),
      readAloud_(new QPushButton(tr("Read aloud"), this)),
      stop_(new QPushButton(tr("Stop"), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);

  QLabel* question = selectableLabel(QString::fromStdString(message_.question), this);
  question->setFont(ui::fontFor(ui::TextStyle::headline));
  layout->addWidget(question);
  QLabel* answer = selectableLabel(QString::fromStdString(message_.answer), this);
  answer->setFont(designFont(16));
  layout->addWidget(answer);

  disclosure_->setText(tr("Source passages (") + QString::number(message_.evidence.size()) + QLatin1Char(')'));
  disclosure_->setCheckable(true);
  disclosure_->setAutoRaise(true);
  disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  disclosure_->setArrowType(Qt::RightArrow);
  ui::withoutFocusEffect(disclosure_);
  layout->addWidget(disclosure_, 0, Qt::AlignLeft);

  auto* passageList = new QVBoxLayout(passages_);
  passageList->setContentsMargins(0, 0, 0, 0);
  passageList->setSpacing(0);
  for (std::size_t index = 0; index < message_.evidence.size(); ++index) {
    const auto& passage = message_.evidence[index];
    auto* row = new RowButton(4, 0, passages_);
    QLabel* label = plainLabel(referenceText(index, passage));
    label->setFont(ui::fontFor(ui::TextStyle::callout));
    showInAccent(label);
    row->addLabel(label);
    // The lambda holds its own copy of the passage, so a click needs no reference into the
    // message.
    connect(row, &RowButton::clicked, this, [this, passage] { emit passageChosen(passage); });
    passageList->addWidget(row);
    references_.push_back(row);
  }
  // Matches the unchecked disclosure and its right arrow. The toggled signal fires only on a
  // change, so the closed state has to be set here.
  passages_->setVisible(false);
  layout->addWidget(passages_);
  connect(disclosure_, &QToolButton::toggled, this, [this](bool open) {
    disclosure_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    passages_->setVisible(open);
    emit expandedChanged(open);
  });

  auto* actions = new QHBoxLayout;
  for (QPushButton* button : {save_, copy_, readAloud_, stop_}) {
    button->setFont(ui::fontFor(ui::TextStyle::callout));
    ui::withoutFocusEffect(button);
    actions->addWidget(button);
  }
  actions->addStretch(1);
  layout->addLayout(actions);
  connect(save_, &QPushButton::clicked, this, [this] { emit saveRequested(message_); });
  connect(copy_, &QPushButton::clicked, this,
          [this] { copyPlainText(QString::fromStdString(message_.answer)); });
  connect(readAloud_, &QPushButton::clicked, this,
          [this] { emit readAloudRequested(QString::fromStdString(message_.answer)); });
  connect(stop_, &QPushButton::clicked, this, &AnswerRow::stopRequested);

  layout->addWidget(divider(this));
}

// Only saving depends on whether an operation runs; the passages and the other buttons keep
// working.
void AnswerRow::setBusy(bool busy) { save_->setEnabled(!busy); }

bool AnswerRow::expanded() const { return disclosure_->isChecked(); }

// A changed value fires toggled, so the arrow, the passage list and expandedChanged follow just as
// for a click; setting the current value again does nothing.
void AnswerRow::setExpanded(bool expanded) { disclosure_->setChecked(expanded); }

// Numbers passages from one: index 0 with title "Report" and locator "p. 3" gives "[1] Report · p.
// 3".
QString AnswerRow::referenceText(std::size_t index, const notebookcore::EvidenceChunk& passage) {
  return QLatin1Char('[') + QString::number(index + 1) + QStringLiteral("] ") +
         QString::fromStdString(passage.sourceTitle) + QStringLiteral(" · ") + QString::fromStdString(passage.locator);
}

}  // namespace tovrin::notebooks

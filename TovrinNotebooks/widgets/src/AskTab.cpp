/*
 * Shows the answers in a scrolling column above a question field that grows with its text. New
 * message lists replace all the rows, while the tab itself remembers the busy state and which
 * answers were open, so that rebuilt rows look as before. Every edit resizes the field, updates
 * the "Ask" button and is reported; the button's enabled state also decides whether the keyboard
 * shortcut asks. Requests from the rows are passed on as the tab's own signals.
 */
#include "notebookswidgets/AskTab.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

#include "RowLists.h"
#include "notebookswidgets/AnswerRow.h"
#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {
namespace {

constexpr int kMaxQuestionLines = 5;

QWidget* emptyStateTexts(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(28);
  QLabel* heading = plainLabel(QObject::tr("Start with a question."), holder);
  heading->setFont(designFont(26, QFont::Medium, Design::serif));
  QLabel* body = plainLabel(QObject::tr("Answers stay grounded in your sources. Open the references beneath each "
                                        "answer to inspect its supporting passages."),
                            holder);
  body->setFont(designFont(15));
  ui::applySecondaryStyle(body);
  QLabel* examples =
      plainLabel(QObject::tr("Try: What decisions were made?\nOr ask in Portuguese about an English source."), holder);
  examples->setFont(ui::fontFor(ui::TextStyle::callout));
  ui::applySecondaryStyle(examples);
  for (QLabel* label : {heading, body, examples}) layout->addWidget(label);
  return holder;
}

}  // namespace

AskTab::AskTab(QWidget* parent)
    : QWidget(parent),
      scroll_(new QScrollArea(this)),
      question_(new QPlainTextEdit(this)),
      ask_(new QPushButton(tr("Ask"), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* content = new QWidget;
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(26, 26, 26, 26);
  column_->setSpacing(28);
  empty_ = emptyStateTexts(content);
  column_->addWidget(empty_);
  // The stretch stays the last item of the column; setMessages() counts on that when it inserts
  // rows.
  column_->addStretch(1);
  scrollVertically(scroll_, content);
  layout->addWidget(scroll_, 1);
  layout->addWidget(divider(this));

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(20, 20, 20, 20);
  bar->setSpacing(12);
  question_->setPlaceholderText(tr("Ask your sources…"));
  question_->setTabChangesFocus(true);
  question_->setFrameShape(QFrame::NoFrame);
  question_->document()->setDocumentMargin(13);
  ui::adjustPalette(question_, [](QPalette& palette) {
    QColor fill = palette.color(QPalette::Mid);
    fill.setAlphaF(0.4);
    palette.setColor(QPalette::Base, fill);
  });
  bar->addWidget(question_, 1, Qt::AlignBottom);
  ui::applyProminentStyle(ask_);
  ui::withoutFocusEffect(ask_);
  ask_->setToolTip(tr("Ask (Ctrl+Return)"));
  bar->addWidget(ask_, 0, Qt::AlignBottom);
  layout->addLayout(bar);

  // Runs for text set by setQuestion() as well as for typing, so both are reported.
  connect(question_, &QPlainTextEdit::textChanged, this, [this] {
    fitQuestionField();
    updateAskButton();
    emit questionEdited(question_->toPlainText());
  });
  connect(ask_, &QPushButton::clicked, this, &AskTab::askRequested);
  auto* shortcut = new QShortcut(this);
  shortcut->setKeys({QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
  shortcut->setContext(Qt::WidgetWithChildrenShortcut);
  connect(shortcut, &QShortcut::activated, this, [this] {
    if (ask_->isEnabled()) ask_->click();
  });

  // No textChanged has fired yet, so the height and the disabled button for an empty question are
  // set here.
  fitQuestionField();
  updateAskButton();
}

// An equal list keeps its rows, except on the first call, which goes on even with an empty list so
// that the empty state is settled.
void AskTab::setMessages(const std::vector<notebookcore::NotebookMessage>& messages) {
  const bool firstList = !shownCount_.has_value();
  const bool countChanged = shownCount_ != messages.size();
  shownCount_ = messages.size();
  if (messages == messages_ && !firstList) return;
  messages_ = messages;

  discardRows(rows_);
  std::set<foundation::Uuid> listed;
  for (const auto& message : messages_) {
    listed.insert(message.id);
    auto* row = new AnswerRow(message);
    row->setBusy(busy_);
    // Restored before expandedChanged is connected, so reopening a row does not write back into
    // expanded_.
    row->setExpanded(expanded_.count(message.id) > 0);
    // The id is captured by value because the message reference does not outlive this loop step.
    connect(row, &AnswerRow::expandedChanged, this, [this, id = message.id](bool open) {
      if (open) {
        expanded_.insert(id);
      } else {
        expanded_.erase(id);
      }
    });
    connect(row, &AnswerRow::passageChosen, this, &AskTab::passageChosen);
    connect(row, &AnswerRow::saveRequested, this, &AskTab::saveRequested);
    connect(row, &AnswerRow::readAloudRequested, this, &AskTab::readAloudRequested);
    connect(row, &AnswerRow::stopRequested, this, &AskTab::stopRequested);
    // Inserts just above the stretch: with only the empty state and the stretch the count is 2, so
    // the first row goes to index 1, below the empty state.
    column_->insertWidget(column_->count() - 1, row);
    rows_.push_back(row);
  }
  // An answer that left the list forgets whether its passages were open.
  std::erase_if(expanded_, [&listed](const foundation::Uuid& id) { return listed.count(id) == 0; });
  empty_->setVisible(messages_.empty());
  // The first list stays at the top, and a change that keeps the count leaves the scrolling alone;
  // going from 2 answers to 3 scrolls.
  if (!firstList && countChanged && !rows_.empty()) scrollToLastAnswer();
}

void AskTab::scrollToLastAnswer() {
  // After the new rows have been laid out.
  QTimer::singleShot(0, this, [this] {
    // The list may have been emptied between the request and this call.
    if (rows_.empty()) return;
    scroll_->widget()->adjustSize();
    AnswerRow* last = rows_.back();
    const int bottom = last->geometry().bottom();
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Puts the row's last pixel at the lower edge of the viewport: bottom 899 in a viewport 400
    // high gives 500, which shows 500 to 899. Content shorter than the viewport gives a negative
    // value, clamped to the minimum.
    bar->setValue(std::clamp(bottom - scroll_->viewport()->height() + 1, bar->minimum(), bar->maximum()));
  });
}

void AskTab::setQuestion(const QString& question) {
  // Setting the same text again would move the cursor and drop the undo history, so text that came
  // from questionEdited can be handed back while the user types.
  if (question_->toPlainText() != question) question_->setPlainText(question);
}

void AskTab::setBusy(bool busy) {
  // Kept for rows that setMessages() builds later.
  busy_ = busy;
  question_->setEnabled(!busy);
  for (AnswerRow* row : rows_) row->setBusy(busy);
  updateAskButton();
}

void AskTab::setHasSources(bool hasSources) {
  hasSources_ = hasSources;
  updateAskButton();
}

void AskTab::updateAskButton() {
  // A question of white space alone counts as empty.
  ask_->setEnabled(!busy_ && hasSources_ && !question_->toPlainText().trimmed().isEmpty());
}

void AskTab::fitQuestionField() {
  // From one line up to five; beyond that the field scrolls.
  const QFontMetrics metrics(question_->font());
  int lines = 0;
  for (QTextBlock block = question_->document()->begin(); block.isValid(); block = block.next()) {
    // Counts lines as wrapped: a paragraph over 3 lines and an empty one make 4. A block without
    // laid-out lines still counts as one.
    lines += std::max(1, block.layout() != nullptr ? block.layout()->lineCount() : 1);
  }
  // Needs the count before it is clamped: 7 lines allow the scroll bar, though the height below is
  // for 5.
  question_->setVerticalScrollBarPolicy(lines > kMaxQuestionLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  lines = std::clamp(lines, 1, kMaxQuestionLines);
  const int margins = static_cast<int>(2 * question_->document()->documentMargin());
  // With a line spacing of 20 and the document margin of 13, two lines give 2 * 20 + 26 = 66; the
  // frame adds nothing while its shape is NoFrame.
  question_->setFixedHeight(lines * metrics.lineSpacing() + margins + 2 * question_->frameWidth());
}

}  // namespace tovrin::notebooks

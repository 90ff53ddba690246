/*
 * Shows the feedback form: report type, message, application details, and buttons to copy or send
 * the report. The report type lives in the facade; clicks go there and come back through
 * feedbackIsBugChanged, which updates the form. The counter, the send button, the locking and the
 * result line follow from the message text, sending_ and result_, and refresh() brings them up to
 * date. A send locks the form until the facade's callback reaches finishSend().
 */
#include "ui/BetaSupportView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/Unicode.h"
#include "ui/Styling.h"
#include "ui/TovrinSignals.h"

namespace tovrin::ui {
namespace {

QLabel* plainLabel(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Characters such as < in an application name are shown as they are and not read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(fontFor(style));
  return label;
}

QToolButton* segment(const QString& title, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(title);
  button->setCheckable(true);
  withoutFocusEffect(button);
  return button;
}

}  // namespace

BetaSupportView::BetaSupportView(TovrinSignals& facade, const QString& appName, QWidget* parent)
    : QWidget(parent), facade_(facade) {
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(22, 22, 22, 22);
  stack->setSpacing(14);
  applyTint(this);

  auto* title = plainLabel(appName, TextStyle::title3, this);
  title->setObjectName("title");
  stack->addWidget(title);

  auto* reportType = new QWidget(this);
  reportType->setObjectName("reportType");
  reportType->setAccessibleName(tr("Report type"));
  auto* segments = new QHBoxLayout(reportType);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  feedbackSegment_ = segment(tr("Feedback"), reportType);
  feedbackSegment_->setObjectName("feedbackSegment");
  bugSegment_ = segment(tr("Bug report"), reportType);
  bugSegment_->setObjectName("bugSegment");
  auto* group = new QButtonGroup(reportType);
  group->addButton(feedbackSegment_, 0);
  group->addButton(bugSegment_, 1);
  segments->addWidget(feedbackSegment_);
  segments->addWidget(bugSegment_);
  segments->addStretch(1);
  stack->addWidget(reportType);
  // idClicked comes from clicks only, not from setChecked(), so showReportType() can set the
  // segments without calling back here.
  connect(group, &QButtonGroup::idClicked, this, [this](int id) { facade_.setFeedbackIsBug(id == 1); });

  prompt_ = plainLabel(QString(), TextStyle::callout, this);
  prompt_->setObjectName("prompt");
  applySecondaryStyle(prompt_);
  stack->addWidget(prompt_);

  editor_ = new QPlainTextEdit(this);  // plain text only: a message is never read as markup
  editor_->setObjectName("message");
  editor_->setAccessibleName(tr("Your message"));
  editor_->setFont(fontFor(TextStyle::body));
  editor_->setFixedHeight(160);
  // Tab moves to the next control instead of typing a tab, so the form can be walked through by
  // keyboard.
  editor_->setTabChangesFocus(true);
  stack->addWidget(editor_);

  counter_ = plainLabel(QString(), TextStyle::caption, this);
  counter_->setObjectName("counter");
  applySecondaryStyle(counter_);
  stack->addWidget(counter_);

  auto* detailsToggle = new QToolButton(this);
  detailsToggle->setObjectName("detailsToggle");
  detailsToggle->setText(tr("App details included"));
  detailsToggle->setCheckable(true);
  detailsToggle->setArrowType(Qt::RightArrow);
  detailsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  detailsToggle->setAutoRaise(true);
  detailsToggle->setFont(fontFor(TextStyle::small));
  withoutFocusEffect(detailsToggle);
  // Taken once for display; copyReport() asks the facade again.
  auto* details = plainLabel(facade_.appDetails(), TextStyle::caption, this);
  details->setObjectName("details");
  QFont monospace = details->font();
  monospace.setStyleHint(QFont::Monospace);
  monospace.setFamily(QStringLiteral("monospace"));
  details->setFont(monospace);
  details->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  details->setContentsMargins(0, 6, 0, 0);
  details->setVisible(false);
  // Both captured widgets are children of this view, and the connection ends with it.
  connect(detailsToggle, &QToolButton::toggled, this, [detailsToggle, details](bool open) {
    detailsToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    details->setVisible(open);
  });
  stack->addWidget(detailsToggle);
  stack->addWidget(details);

  auto* note = plainLabel(
      tr("Only your message and app details are sent. No screenshots, logs or usage identifier are attached."),
      TextStyle::small, this);
  note->setObjectName("note");
  applySecondaryStyle(note);
  stack->addWidget(note);

  auto* buttons = new QHBoxLayout();
  auto* copyButton = new QPushButton(tr("Copy report"), this);
  copyButton->setObjectName("copyReport");
  withoutFocusEffect(copyButton);
  sendButton_ = new QPushButton(this);
  sendButton_->setObjectName("sendReport");
  sendButton_->setDefault(true);
  applyProminentStyle(sendButton_);
  withoutFocusEffect(sendButton_);
  buttons->addWidget(copyButton);
  buttons->addStretch(1);
  buttons->addWidget(sendButton_);
  stack->addLayout(buttons);
  connect(copyButton, &QPushButton::clicked, this, &BetaSupportView::copyReport);
  connect(sendButton_, &QPushButton::clicked, this, &BetaSupportView::sendReport);

  auto* configurationCaption =
      plainLabel(tr("Online reporting is not configured in this build. You can copy your report."),
                 TextStyle::caption, this);
  configurationCaption->setObjectName("configurationCaption");
  // Decided once here, while refresh() asks configured() each time for the send button.
  configurationCaption->setVisible(!facade_.configured());
  stack->addWidget(configurationCaption);

  resultLine_ = plainLabel(QString(), TextStyle::caption, this);
  resultLine_->setObjectName("result");
  stack->addWidget(resultLine_);
  stack->addStretch(1);

  connect(editor_, &QPlainTextEdit::textChanged, this, &BetaSupportView::refresh);
  connect(&facade_, &TovrinSignals::feedbackIsBugChanged, this, &BetaSupportView::showReportType);
  // The signals report changes only, so the starting state has to be filled in by hand.
  showReportType();
  refresh();
}

QString BetaSupportView::message() const { return editor_->toPlainText(); }

// A message exactly at the limit is still allowed. One made of spaces and line breaks alone is
// refused, since nothing is left of it after trimming.
bool BetaSupportView::canSend(const QString& message, bool sending, bool configured) {
  // QString counts UTF-16 code units, as the limit does.
  return !sending && configured && message.size() <= kMessageLimit &&
         !foundation::trimWhitespaceAndNewlines(message.toStdString()).empty();
}

void BetaSupportView::copyReport() {
  QClipboard* clipboard = QApplication::clipboard();
  clipboard->clear();
  // Copying has no conditions: it works with an empty or overlong message and in a build without
  // online reporting.
  clipboard->setText(message() + QStringLiteral("\n\n") + facade_.appDetails());
  result_ = tr("Copied.");
  refresh();
}

void BetaSupportView::sendReport() {
  // Tested again here, so the rule holds however the slot is reached.
  if (!canSend(message(), sending_, facade_.configured())) return;
  // Set before the facade is called, so a second request during the send is refused by the test
  // above.
  sending_ = true;
  refresh();
  // The view may be gone when the answer arrives; the guarded pointer is then null and the answer
  // is dropped.
  QPointer<BetaSupportView> self(this);
  facade_.sendFeedback(message(), facade_.feedbackIsBug(), [self](bool delivered) {
    if (self) self->finishSend(delivered);
  });
}

void BetaSupportView::finishSend(bool delivered) {
  sending_ = false;
  if (delivered) {
    result_ = tr("Report sent. Thank you.");
    // Clearing a message emits textChanged and so runs refresh() at once, which needs sending_ and
    // result_ to be set already.
    editor_->clear();
  } else {
    result_ = tr("Delivery could not be confirmed. Your message is preserved; retrying may duplicate a report.");
  }
  refresh();
}

void BetaSupportView::showReportType() {
  const bool bug = facade_.feedbackIsBug();
  // An exclusive group ignores unchecking its checked button; checking the other one does the
  // switch. On a change to a bug report the first call has no effect and the second unchecks
  // Feedback.
  feedbackSegment_->setChecked(!bug);
  bugSegment_->setChecked(bug);
  prompt_->setText(bug ? tr("What happened, and what did you expect?") : tr("What would make this app better?"));
}

void BetaSupportView::refresh() {
  const QString text = message();
  // Counts UTF-16 units like canSend(), so an emoji outside the basic plane adds 2. The 2000 is
  // part of the text and does not follow kMessageLimit.
  counter_->setText(tr("%1/2000 characters").arg(text.size()));
  sendButton_->setText(sending_ ? tr("Sending…") : tr("Send report"));
  sendButton_->setEnabled(canSend(text, sending_, facade_.configured()));
  feedbackSegment_->setEnabled(!sending_);
  bugSegment_->setEnabled(!sending_);
  // Locked during a send, so the text cleared on success is the text that was sent.
  editor_->setReadOnly(sending_);
  editor_->setEnabled(!sending_);
  resultLine_->setText(result_);
  resultLine_->setAccessibleName(result_);
  // Hidden while empty, so the line takes no room before the first result.
  resultLine_->setVisible(!result_.isEmpty());
}

}  // namespace tovrin::ui

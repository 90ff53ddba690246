/*
 * Lays out a banner strip and shows it only while its title function returns a title. Each
 * subclass supplies that function and the controller operation for the button; refresh() asks
 * again on every changed(), so the strip needs no call from its host to appear or go away.
 */
#include "distribution/PendingUpdateNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "distribution/AppUpdates.h"
#include "ui/Styling.h"

namespace tovrin::distribution {

PendingUpdateNotice::PendingUpdateNotice(AppUpdates& updates, std::function<std::optional<QString>()> title,
                                         void (AppUpdates::*action)(), QMargins padding, QWidget* parent)
    : QFrame(parent), updates_(updates), title_(std::move(title)) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* column = new QVBoxLayout(this);
  // No margins here, so the dividing line runs the full width; `padding` goes to the row alone.
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(padding);
  row->setSpacing(12);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(style()->standardIcon(QStyle::SP_ArrowDown).pixmap(16, 16));
  message_ = new QLabel(this);
  // The message can be the host's own sentence, so it is shown literally.
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  message_->setFont(ui::fontFor(ui::TextStyle::callout));
  button_ = new QPushButton(this);
  ui::withoutFocusEffect(button_);
  row->addWidget(symbol, 0, Qt::AlignVCenter);
  row->addWidget(message_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(button_, 0, Qt::AlignVCenter);
  column->addLayout(row);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  connect(button_, &QPushButton::clicked, &updates_, action);
  connect(&updates_, &AppUpdates::changed, this, &PendingUpdateNotice::refresh);
  refresh();
}

// Without a title the strip is hidden and its texts are left as they are.
void PendingUpdateNotice::refresh() {
  const auto title = title_();
  setVisible(title.has_value());
  if (!title) return;
  message_->setText(updates_.message());
  button_->setText(*title);
}

PendingWorkUpdateNotice::PendingWorkUpdateNotice(AppUpdates& updates, QWidget* parent)
    : PendingUpdateNotice(
          updates, [&updates] { return updates.pendingWorkActionTitle(); }, &AppUpdates::resolvePendingWork,
          QMargins(12, 12, 12, 12), parent) {}

PendingTerminalUpdateNotice::PendingTerminalUpdateNotice(AppUpdates& updates, QWidget* parent)
    : PendingUpdateNotice(
          updates,
          [&updates]() -> std::optional<QString> {
            // The title stands only while an installation waits and a confirmation is set, two of
            // the conditions closeSessionsAndUpdate() checks before it acts.
            if (!updates.canCloseSessionsForUpdate()) return std::nullopt;
            return QObject::tr("Close Sessions and Update…");
          },
          &AppUpdates::closeSessionsAndUpdate, QMargins(16, 10, 16, 10), parent) {}

}  // namespace tovrin::distribution

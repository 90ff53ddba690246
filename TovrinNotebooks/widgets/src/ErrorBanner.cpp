/*
 * Lays out a warning symbol, a selectable message and a dismiss button side by side. setMessage
 * replaces the text and does nothing else. A click on the button is only passed on as the
 * dismissed signal, so the owner has to hide the banner in response.
 */
#include "notebookswidgets/ErrorBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

ErrorBanner::ErrorBanner(QWidget* parent)
    : QWidget(parent), message_(selectableLabel(QString(), this)), dismiss_(new QToolButton(this)) {
  showAsWarning(this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setAlignment(Qt::AlignTop);

  auto* symbol = new QLabel(this);
  symbol->setTextFormat(Qt::PlainText);
  // The style decides the size, so the symbol matches the small icons of the platform.
  const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
  symbol->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(size, size));
  layout->addWidget(symbol, 0, Qt::AlignTop);

  message_->setFont(ui::fontFor(ui::TextStyle::callout));
  // Stretch 1 gives the message all spare width, which keeps the button at the far edge.
  layout->addWidget(message_, 1, Qt::AlignTop);

  dismiss_->setText(QStringLiteral("✕"));
  dismiss_->setAutoRaise(true);
  dismiss_->setAccessibleName(tr("Dismiss message"));
  dismiss_->setToolTip(tr("Dismiss message"));
  ui::withoutFocusEffect(dismiss_);
  connect(dismiss_, &QToolButton::clicked, this, &ErrorBanner::dismissed);
  layout->addWidget(dismiss_, 0, Qt::AlignTop);
}

void ErrorBanner::setMessage(const QString& message) { message_->setText(message); }

}  // namespace tovrin::notebooks

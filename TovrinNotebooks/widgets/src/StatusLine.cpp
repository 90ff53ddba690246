#include "notebookswidgets/StatusLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

StatusLine::StatusLine(QWidget* parent)
    : QWidget(parent), text_(plainLabel(QString(), this)), cancel_(new QPushButton(tr("Cancel"), this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  auto* indicator = new QProgressBar(this);
  indicator->setRange(0, 0);  // indeterminate
  indicator->setTextVisible(false);
  indicator->setFixedSize(48, 8);
  layout->addWidget(indicator);
  text_->setWordWrap(false);
  text_->setFont(ui::fontFor(ui::TextStyle::callout));
  layout->addWidget(text_, 1);
  ui::withoutFocusEffect(cancel_);
  connect(cancel_, &QPushButton::clicked, this, &StatusLine::cancelRequested);
  layout->addWidget(cancel_);
}

void StatusLine::setStatus(const QString& status) { text_->setText(status); }

}  // namespace tovrin::notebooks

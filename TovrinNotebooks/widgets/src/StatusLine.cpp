/*
 * A row with a spinner, a single line of status text and a Cancel button. setStatus replaces the
 * text and nothing else; a click on Cancel goes out as cancelRequested, and the widget itself
 * stops no operation.
 */
#include "notebookswidgets/StatusLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "SettingsText.h"
#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

StatusLine::StatusLine(QWidget* parent)
    : QWidget(parent), text_(plainLabel(QString(), this)), cancel_(new QPushButton(tr("Cancel"), this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->addWidget(spinner(this));
  text_->setWordWrap(false);
  text_->setFont(ui::fontFor(ui::TextStyle::callout));
  layout->addWidget(text_, 1);
  ui::withoutFocusEffect(cancel_);
  connect(cancel_, &QPushButton::clicked, this, &StatusLine::cancelRequested);
  layout->addWidget(cancel_);
}

void StatusLine::setStatus(const QString& status) { text_->setText(status); }

}  // namespace tovrin::notebooks

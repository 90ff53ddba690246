/*
 * Greets the user with a heading, a short text and a button whose clicks go out as
 * createRequested. Equal stretches above and below keep the block in the vertical middle, whatever
 * the height of the panel.
 */
#include "notebookswidgets/WelcomePanel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

WelcomePanel::WelcomePanel(QWidget* parent)
    : QWidget(parent), create_(new QPushButton(tr("Create your first notebook"), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(20);
  layout->addStretch(1);

  QLabel* heading = plainLabel(tr("Make room for your next idea."), this);
  heading->setFont(designFont(27, QFont::Medium, Design::serif));
  QLabel* body = plainLabel(tr("Bring documents and recordings together. Ask questions,\n"
                               "follow the sources, and keep what you learn."),
                            this);
  body->setFont(designFont(15));
  ui::applySecondaryStyle(body);
  for (QLabel* label : {heading, body}) {
    // This centres the text inside the label, which itself takes the full width.
    label->setAlignment(Qt::AlignHCenter);
    layout->addWidget(label);
  }

  ui::applyProminentStyle(create_);
  ui::withoutFocusEffect(create_);
  connect(create_, &QPushButton::clicked, this, &WelcomePanel::createRequested);
  // The alignment lets the button keep its natural width; without it the layout would stretch it
  // across the panel.
  layout->addWidget(create_, 0, Qt::AlignHCenter);
  layout->addStretch(1);
}

}  // namespace tovrin::notebooks

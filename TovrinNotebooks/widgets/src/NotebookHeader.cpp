/*
 * Shows the title and a summary of the open notebook, or a welcome text when there is none.
 * setNotebook switches between the two and hides the button for adding sources along with the
 * notebook. setBusy only enables or disables that button, so visibility and busy state do not
 * affect each other.
 */
#include "notebookswidgets/NotebookHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "notebookcore/NotebookEngineModel.h"
#include "notebookswidgets/Look.h"
#include "notebookswidgets/PlainText.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

namespace engines = notebookcore::NotebookEngineModel;

NotebookHeader::NotebookHeader(QWidget* parent)
    : QWidget(parent),
      title_(plainLabel(QString(), this)),
      subtitle_(plainLabel(QString(), this)),
      addSources_(new QPushButton(tr("Add sources"), this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 28);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(5);
  title_->setFont(designFont(24, QFont::DemiBold));
  subtitle_->setFont(ui::fontFor(ui::TextStyle::callout));
  ui::applySecondaryStyle(subtitle_);
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  layout->addLayout(texts, 1);
  ui::applyProminentStyle(addSources_);
  ui::withoutFocusEffect(addSources_);
  connect(addSources_, &QPushButton::clicked, this, &NotebookHeader::addSourcesRequested);
  layout->addWidget(addSources_, 0, Qt::AlignVCenter);
  // Starts in the welcome state, so the labels are never shown empty before the first notebook
  // arrives.
  setNotebook(std::nullopt, QString());
}

// The count line is used only together with a notebook; without one it is ignored.
void NotebookHeader::setNotebook(const std::optional<notebookcore::Notebook>& notebook, const QString& countLine) {
  if (notebook) {
    title_->setText(QString::fromStdString(notebook->title));
    subtitle_->setText(countLine);
  } else {
    title_->setText(tr("Your knowledge, together."));
    subtitle_->setText(tr("A private home for the things you want to understand."));
  }
  addSources_->setVisible(notebook.has_value());
}

void NotebookHeader::setBusy(bool busy) { addSources_->setEnabled(!busy); }

// Builds the subtitle without touching the widget. One source gives "1 source excerpt", while 0
// and 2 take the plural.
QString NotebookHeader::countLine(std::size_t sources, bool canGenerate, std::string_view engineID) {
  // If no answer can be generated, the name of the source search is shown, whatever engine is
  // chosen.
  const std::string engine = engines::displayName(canGenerate ? engineID : engines::sourceSearch);
  return QString::number(sources) + (sources == 1 ? QStringLiteral(" source excerpt") : QStringLiteral(" source excerpts")) +
         QStringLiteral(" · ") + QString::fromStdString(engine) + QStringLiteral(" · Local");
}

}  // namespace tovrin::notebooks

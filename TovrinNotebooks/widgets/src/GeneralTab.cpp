/*
 * Stacks the appearance picker, two fixed notes and the support footer in one column, and leaves
 * all behaviour to the picker and the footer.
 */
#include "notebookswidgets/GeneralTab.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "SettingsText.h"
#include "notebookswidgets/Look.h"
#include "ui/AppearancePicker.h"
#include "ui/SupportSettingsFooter.h"

namespace tovrin::notebooks {

// The setting and the statistics go straight to the child widgets, which are children of the tab
// and are destroyed with it.
GeneralTab::GeneralTab(ui::AppearanceSetting& appearance, ui::TovrinSignals& statistics, QWidget* parent)
    : QWidget(parent),
      appearance_(new ui::AppearancePicker(appearance, this)),
      footer_(new ui::SupportSettingsFooter(statistics, this)) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(22);
  // Left alignment keeps the picker at its own width instead of letting the column stretch it.
  page->addWidget(appearance_, 0, Qt::AlignLeft);
  page->addWidget(noteLabel(tr("Questions use matching passages from your sources. PDFs need selectable text; "
                               "scanned pages are not supported yet."),
                            this));
  page->addWidget(noteLabel(tr("Tovrin runs models directly using embedded MLX. No external app or server is "
                               "required. Inference works without internet once a model is installed."),
                            this));
  page->addWidget(divider(this));
  page->addWidget(footer_);
}

}  // namespace tovrin::notebooks

/*
 * A row of checkable buttons of which one at most is checked, each identified by its text. Only a
 * click emits chosen; setting the value from code does not.
 */
#include "notebookswidgets/SegmentedPicker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

#include "ui/Styling.h"

namespace tovrin::notebooks {

SegmentedPicker::SegmentedPicker(const QString& label, const std::vector<QString>& options, QWidget* parent)
    : QWidget(parent) {
  setAccessibleName(label);
  auto* segments = new QHBoxLayout(this);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  for (const QString& value : options) {
    auto* choice = new QPushButton(value, this);
    choice->setCheckable(true);
    choice->setAutoDefault(false);
    ui::withoutFocusEffect(choice);
    group->addButton(choice);
    segments->addWidget(choice);
    options_.push_back(choice);
    // clicked is also emitted when the checked segment is clicked again, so chosen can repeat the
    // current value.
    connect(choice, &QAbstractButton::clicked, this, [this, value] { emit chosen(value); });
  }
  if (!options_.empty()) options_.front()->setChecked(true);
}

// A value that matches no segment leaves the choice as it was. The exclusive group unchecks the
// previous segment.
void SegmentedPicker::setCurrent(const QString& value) {
  for (QAbstractButton* choice : options_) {
    if (choice->text() == value) choice->setChecked(true);
  }
}

QString SegmentedPicker::current() const {
  for (QAbstractButton* choice : options_) {
    if (choice->isChecked()) return choice->text();
  }
  // Reached when there are no options, since otherwise the first one starts out checked.
  return {};
}

QAbstractButton* SegmentedPicker::option(const QString& value) const {
  for (QAbstractButton* choice : options_) {
    if (choice->text() == value) return choice;
  }
  return nullptr;
}

}  // namespace tovrin::notebooks

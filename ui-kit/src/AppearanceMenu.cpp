/*
 * Offers the three appearance choices in a combo box that writes the user's pick to the shared
 * setting and follows changes made elsewhere.
 */
#include "ui/AppearanceMenu.h"

#include <array>

#include <QSignalBlocker>

#include "ui/AppearanceSetting.h"
#include "ui/Styling.h"

namespace tovrin::ui {
namespace {

struct Item {
  const char* title;
  const char* value;
};
constexpr std::array<Item, 3> kItems{{{"System", "system"}, {"Light", "light"}, {"Dark", "dark"}}};

}  // namespace

AppearanceMenu::AppearanceMenu(AppearanceSetting& selection, QWidget* parent)
    : QComboBox(parent), selection_(selection) {
  for (const auto& item : kItems) addItem(tr(item.title));
  setAccessibleName(tr("Appearance"));
  setAccessibleDescription(tr("Change the appearance of this app only"));
  withoutFocusEffect(this);
  showSelection();
  // activated is emitted for a user's choice only, so showSelection() does not write the setting
  // back.
  connect(this, &QComboBox::activated, this, &AppearanceMenu::changed);
  connect(&selection_, &AppearanceSetting::changed, this, &AppearanceMenu::showSelection);
}

int AppearanceMenu::indexFor(const QString& value) {
  for (std::size_t i = 0; i < kItems.size(); ++i) {
    if (value == QLatin1String(kItems[i].value)) return static_cast<int>(i);
  }
  // An unknown stored value shows as System, just as AppearancePicker::colorScheme() gives no
  // scheme for it.
  return 0;
}

void AppearanceMenu::changed(int index) {
  if (index < 0 || index >= static_cast<int>(kItems.size())) return;
  selection_.setValue(QString::fromLatin1(kItems[static_cast<std::size_t>(index)].value));
}

void AppearanceMenu::showSelection() {
  // Keeps currentIndexChanged silent while the box merely follows the setting.
  const QSignalBlocker blocker(this);
  setCurrentIndex(indexFor(selection_.value()));
}

}  // namespace tovrin::ui

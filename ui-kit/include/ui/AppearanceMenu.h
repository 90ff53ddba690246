// The pop-up menu that edits the appearance setting: "System", "Light" and
// "Dark" for "system", "light" and "dark". A stored value it does not know
// shows as "System". Choosing an item writes its value at once.
#pragma once

#include <QComboBox>
#include <QString>

namespace tovrin::ui {

class AppearanceSetting;

class AppearanceMenu : public QComboBox {
  Q_OBJECT

 public:
  explicit AppearanceMenu(AppearanceSetting& selection, QWidget* parent = nullptr);

  // 0 for "system" and for any value not listed, 1 for "light", 2 for "dark".
  static int indexFor(const QString& value);

  // The user picked the item at `index`; nothing happens outside 0 to 2.
  void changed(int index);

 private:
  void showSelection();

  AppearanceSetting& selection_;
};

}  // namespace tovrin::ui

// The "Startup" section of a settings page: the "Launch at login" switch,
// under it the reason this copy can not use it, or the approval note, or
// the embedding page's detail line; a progress line while a change runs and
// the error of the last change in red. The status is read again whenever
// the section is shown and whenever the application becomes active.
#pragma once

#include <QGroupBox>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace tovrin::ui {

class LaunchAtLoginController;

class LaunchAtLoginSettings : public QGroupBox {
  Q_OBJECT

 public:
  // The controller is created for the running application unless given.
  explicit LaunchAtLoginSettings(const QString& detail, LaunchAtLoginController* controller = nullptr,
                                 QWidget* parent = nullptr);

  LaunchAtLoginController& controller() const { return *controller_; }
  QCheckBox* toggle() const { return toggle_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  LaunchAtLoginController* controller_;
  QString detail_;
  QCheckBox* toggle_;
  QLabel* note_;
  QPushButton* approval_;
  QWidget* progress_;
  QLabel* error_;
};

}  // namespace tovrin::ui

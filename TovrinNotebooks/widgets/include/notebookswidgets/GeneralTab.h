// The settings sheet's General page: the appearance picker, two notes on how
// questions and models work, and the usage-statistics footer.
#pragma once

#include <QWidget>

namespace tovrin::ui {
class AppearancePicker;
class AppearanceSetting;
class SupportSettingsFooter;
class TovrinSignals;
}  // namespace tovrin::ui

namespace tovrin::notebooks {

class GeneralTab : public QWidget {
  Q_OBJECT

 public:
  GeneralTab(ui::AppearanceSetting& appearance, ui::TovrinSignals& statistics, QWidget* parent = nullptr);

  ui::AppearancePicker* appearancePicker() const { return appearance_; }
  ui::SupportSettingsFooter* footer() const { return footer_; }

 private:
  ui::AppearancePicker* appearance_;
  ui::SupportSettingsFooter* footer_;
};

}  // namespace tovrin::notebooks

// The statistics block of settings screens: the two feedback buttons, the
// checkboxes "Share usage statistics" and "Include approximate city", and an
// information button that opens a note on usage statistics and privacy.
// It only displays: every action goes to the facade.
//
// The privacy note links to the page named by the information key
// "TovrinPrivacyPolicyURL" (an https address); without one the link is left out.
#pragma once

#include <QWidget>

class QCheckBox;
class QFrame;
class QToolButton;

namespace tovrin::ui {

class TovrinSignals;

class SupportSettingsFooter : public QWidget {
  Q_OBJECT

 public:
  explicit SupportSettingsFooter(TovrinSignals& facade, QWidget* parent = nullptr);

  bool privacyDetailsShown() const;
  void showPrivacyDetails();

 private:
  void refresh();
  QFrame* makePrivacyDetails();

  TovrinSignals& facade_;
  QCheckBox* usage_;
  QCheckBox* city_;
  QToolButton* infoButton_;
  QFrame* privacyDetails_;
};

}  // namespace tovrin::ui

// What the main column shows while no notebook is selected: an invitation and
// "Create your first notebook", which stays usable while an operation runs.
#pragma once

#include <QWidget>

class QPushButton;

namespace tovrin::notebooks {

class WelcomePanel : public QWidget {
  Q_OBJECT

 public:
  explicit WelcomePanel(QWidget* parent = nullptr);

  QPushButton* createButton() const { return create_; }

 signals:
  void createRequested();

 private:
  QPushButton* create_;
};

}  // namespace tovrin::notebooks

// A row of exclusive choices that reads like one control: one checkable
// button per option, exactly one checked. Choosing one reports its value.
#pragma once

#include <vector>

#include <QString>
#include <QWidget>

class QAbstractButton;

namespace tovrin::notebooks {

class SegmentedPicker : public QWidget {
  Q_OBJECT

 public:
  // `label` names the control for assistive technology; each option's title
  // is also its value. The first option starts checked.
  SegmentedPicker(const QString& label, const std::vector<QString>& options, QWidget* parent = nullptr);

  // Checks the option with this value; any other value checks none.
  void setCurrent(const QString& value);
  QString current() const;
  QAbstractButton* option(const QString& value) const;

 signals:
  void chosen(const QString& value);

 private:
  std::vector<QAbstractButton*> options_;
};

}  // namespace tovrin::notebooks

// One of the kit's symbols, drawn at the widget's size in a colour that is
// resolved for the widget's palette each time it is painted, so it follows
// the appearance.
#pragma once

#include <QString>
#include <QWidget>

#include "ui/AppTheme.h"

namespace tovrin::ui {

class SymbolView : public QWidget {
 public:
  SymbolView(const QString& symbol, const DynamicColor& colour, QSize size, QWidget* parent = nullptr);

  const QString& symbol() const { return symbol_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString symbol_;
  DynamicColor colour_;
};

}  // namespace tovrin::ui

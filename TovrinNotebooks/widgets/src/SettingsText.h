// The text blocks and the spinner that the settings sheet's pages share.
#pragma once

class QLabel;
class QString;
class QWidget;

namespace tovrin::notebooks {

// A page or block heading in the headline font.
QLabel* headlineLabel(const QString& text, QWidget* parent = nullptr);

// An explanatory text: callout font, secondary style, wrapping.
QLabel* noteLabel(const QString& text, QWidget* parent = nullptr);

// A small indeterminate progress indicator.
QWidget* spinner(QWidget* parent = nullptr);

}  // namespace tovrin::notebooks

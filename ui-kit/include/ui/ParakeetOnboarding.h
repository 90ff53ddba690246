// The welcome page of the family's speech applications, which offers to set
// up the shared on-device speech model, Parakeet.
//
// The page holds no state and does no work: the host passes the model's
// state and two actions, and shows a new page with new values as the
// installation proceeds. The page only decides what to show for its values
// and which action each button calls: `install` for the download button,
// `continueAction` for "Continue" (model present) and "Set up later" (model
// absent). While `busy`, every button is disabled.
#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QWidget>

namespace tovrin::ui {

class ParakeetOnboarding : public QWidget {
  Q_OBJECT

 public:
  ParakeetOnboarding(const QString& product, bool installed, bool busy, const QString& message,
                     const std::optional<QString>& error, std::function<void()> install,
                     std::function<void()> continueAction, QWidget* parent = nullptr);

  // "waveform" for the product "Calls" exactly, "mic.fill" for any other.
  static QString symbolFor(const QString& product);
};

}  // namespace tovrin::ui

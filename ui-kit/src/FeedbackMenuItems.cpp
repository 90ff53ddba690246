/*
 * Offers the same two feedback entries as menu actions or as push buttons, built from one table;
 * choosing either kind calls the facade's showSupportWindow with the entry's bug flag.
 */
#include "ui/FeedbackMenuItems.h"

#include <array>

#include <QAction>
#include <QCoreApplication>
#include <QPushButton>

#include "ui/Styling.h"
#include "ui/TovrinSignals.h"

namespace tovrin::ui {
namespace {

struct Entry {
  const char* title;
  bool bug;
};
// Holds source text only. title() translates it on each call, so the items get the language
// installed when they are created.
constexpr std::array<Entry, 2> kEntries{{{"Send feedback…", false}, {"Report a bug…", true}}};

QString title(const Entry& entry) { return QCoreApplication::translate("FeedbackMenuItems", entry.title); }

}  // namespace

QList<QAction*> FeedbackMenuItems::actions(TovrinSignals& facade, QObject* parent) {
  QList<QAction*> result;
  for (const auto& entry : kEntries) {
    auto* action = new QAction(title(entry), parent);
    // With the facade as context the connection ends when the facade is destroyed, so the captured
    // reference is not used after that.
    QObject::connect(action, &QAction::triggered, &facade, [&facade, bug = entry.bug] { facade.showSupportWindow(bug); });
    result.append(action);
  }
  return result;
}

QList<QPushButton*> FeedbackMenuItems::buttons(TovrinSignals& facade, QWidget* parent) {
  QList<QPushButton*> result;
  for (const auto& entry : kEntries) {
    auto* button = new QPushButton(title(entry), parent);
    withoutFocusEffect(button);
    QObject::connect(button, &QPushButton::clicked, &facade, [&facade, bug = entry.bug] { facade.showSupportWindow(bug); });
    result.append(button);
  }
  return result;
}

}  // namespace tovrin::ui

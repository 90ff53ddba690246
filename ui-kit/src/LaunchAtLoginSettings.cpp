/*
 * Shows the launch-at-login switch with a note, an approval button, a progress row and an error
 * line. User clicks go from the checkbox to the controller's setEnabled, and the controller's
 * changed() signal comes back to refresh(), which redraws each part from the controller's state.
 * The controller also rereads the login item when the box is shown or the application becomes
 * active.
 */
#include "ui/LaunchAtLoginSettings.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include "desktop/LoginItem.h"
#include "ui/LaunchAtLoginController.h"
#include "ui/Styling.h"

namespace tovrin::ui {
namespace {

QLabel* captionLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(fontFor(TextStyle::caption));
  return label;
}

}  // namespace

LaunchAtLoginSettings::LaunchAtLoginSettings(const QString& detail, LaunchAtLoginController* controller,
                                             QWidget* parent)
    : QGroupBox(tr("Startup"), parent),
      controller_(controller != nullptr ? controller : new LaunchAtLoginController(this)),
      detail_(detail),
      toggle_(new QCheckBox(tr("Launch at login"), this)),
      note_(captionLabel(this)),
      approval_(new QPushButton(tr("Open Login Items Settings"), this)),
      progress_(new QWidget(this)),
      error_(captionLabel(this)) {
  // A controller handed in without a parent is adopted and so deleted with this box; one that has
  // a parent stays with its owner.
  if (controller_->parent() == nullptr) controller_->setParent(this);
  toggle_->setAccessibleDescription(tr("Open this app automatically when you log in to your computer"));
  withoutFocusEffect(toggle_);
  withoutFocusEffect(approval_);
  applySecondaryStyle(note_);
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  adjustPalette(error_, [](QPalette& palette) { palette.setColor(QPalette::WindowText, Qt::red); });

  auto* progressRow = new QHBoxLayout(progress_);
  progressRow->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new QProgressBar(progress_);
  // A range of 0 to 0 makes the bar show activity without a percentage.
  spinner->setRange(0, 0);
  spinner->setMaximumWidth(60);
  progressRow->addWidget(spinner);
  progressRow->addWidget(new QLabel(tr("Updating startup preference…"), progress_));
  progressRow->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(toggle_);
  layout->addWidget(note_);
  layout->addWidget(approval_, 0, Qt::AlignLeft);
  layout->addWidget(progress_);
  layout->addWidget(error_);

  connect(toggle_, &QCheckBox::toggled, controller_, &LaunchAtLoginController::setEnabled);
  // The desktop has no login-items pane: its autostart folder stands for it.
  connect(approval_, &QPushButton::clicked, this, [] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(desktop::LoginItem::autostartFolder().string())));
  });
  connect(controller_, &LaunchAtLoginController::changed, this, &LaunchAtLoginSettings::refresh);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // The user may be coming back from changing the login item elsewhere, so the status is read
    // again.
    if (state == Qt::ApplicationActive) controller_->refresh();
  });
  refresh();
}

void LaunchAtLoginSettings::showEvent(QShowEvent* event) {
  QGroupBox::showEvent(event);
  controller_->refresh();
}

void LaunchAtLoginSettings::refresh() {
  const LaunchAtLoginController& c = *controller_;
  {
    // setChecked() emits toggled(), which is wired to setEnabled; unblocked, showing a status
    // would count as a request to change it.
    const QSignalBlocker blocker(toggle_);
    toggle_->setChecked(c.isEnabled());
  }
  // During an update the controller still reports the old status. If the user ticks an
  // unregistered item, the box goes back to unticked and disabled, then turns ticked once apply()
  // has registered the item.
  toggle_->setEnabled(!c.unavailableReason() && !c.isUpdating());
  const bool needsApproval = !c.unavailableReason() && c.status() == desktop::LoginItemStatus::requiresApproval;
  // The unavailable reason comes before the approval hint, and the caller's detail text appears
  // only when neither applies.
  if (c.unavailableReason()) {
    note_->setText(*c.unavailableReason());
  } else if (needsApproval) {
    note_->setText(tr("Approval is needed in system settings before this app can launch at login."));
  } else {
    note_->setText(detail_);
  }
  approval_->setVisible(needsApproval);
  progress_->setVisible(c.isUpdating());
  error_->setText(c.errorMessage());
  error_->setVisible(!c.errorMessage().isEmpty());
}

}  // namespace tovrin::ui

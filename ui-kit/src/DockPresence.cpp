#include "ui/DockPresence.h"

#include <QApplication>
#include <QEvent>
#include <QStyle>
#include <QSystemTrayIcon>

namespace tovrin::ui {
namespace {

bool contains(const QList<QPointer<QWidget>>& windows, const QWidget* window) {
  for (const auto& member : windows) {
    if (member == window) return true;
  }
  return false;
}

void insert(QList<QPointer<QWidget>>& windows, QWidget* window) {
  windows.removeAll(nullptr);
  if (!contains(windows, window)) windows.append(window);
}

QList<QWidget*> applicationWindows() {
  QList<QWidget*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isWindow()) windows.append(widget);
  }
  return windows;
}

QIcon trayImage() {
  const QIcon icon = QApplication::windowIcon();
  return icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_ComputerIcon) : icon;
}

}  // namespace

DockPresence& DockPresence::shared() {
  static DockPresence* instance = new DockPresence();  // thread-safe once; lives as long as the process
  return *instance;
}

DockPresence::DockPresence() : tray_(new QSystemTrayIcon(this)) {
  connect(tray_, &QSystemTrayIcon::activated, this, &DockPresence::bringWindowsBack);
}

DockPresence::~DockPresence() {
  if (started_) qApp->removeEventFilter(this);
}

void DockPresence::start() {
  if (started_) return;
  started_ = true;
  QGuiApplication::setQuitOnLastWindowClosed(false);
  qApp->installEventFilter(this);
  scheduleUpdate();
}

bool DockPresence::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Close:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
      if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) windowChanged();
      break;
    case QEvent::WindowActivate:
      if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
        windowBecameKey(static_cast<QWidget*>(watched));
      }
      break;
    case QEvent::ApplicationStateChange:
      if (watched == qApp) windowChanged();
      break;
    default:
      break;
  }
  return false;
}

void DockPresence::windowChanged() { scheduleUpdate(); }

void DockPresence::windowBecameKey(QWidget* window) {
  if (isEligible(window)) {
    backgroundWindows_.removeAll(window);
    if (policy_ != ActivationPolicy::regular) setActivationPolicy(ActivationPolicy::regular);
  }
  scheduleUpdate();
}

void DockPresence::registerEditor(QWidget* window) {
  insert(registeredEditors_, window);
  scheduleUpdate();
}

void DockPresence::moveWindowsToBackground() {
  if (!started_) return;
  for (QWidget* window : applicationWindows()) {
    if (isEligible(window)) insert(backgroundWindows_, window);
  }
  updateActivationPolicy();
}

void DockPresence::showInDock() {
  if (policy_ != ActivationPolicy::regular) setActivationPolicy(ActivationPolicy::regular);
}

void DockPresence::scheduleUpdate() {
  if (pending_) return;
  pending_ = true;
  // Queued with this object as context: dropped if the object is gone.
  QMetaObject::invokeMethod(
      this,
      [this] {
        pending_ = false;
        updateActivationPolicy();
      },
      Qt::QueuedConnection);
}

void DockPresence::updateActivationPolicy() {
  if (QGuiApplication::applicationState() == Qt::ApplicationHidden) return;
  bool keepsIcon = false;
  // A minimised window stays visible to Qt (the window system hides it, not
  // the program), so this takes windows on screen and minimised ones, and no
  // window that was closed or hidden, whatever state it was left in.
  for (QWidget* window : applicationWindows()) {
    if (isEligible(window) && !isInBackground(window) && window->isVisible()) {
      keepsIcon = true;
      break;
    }
  }
  const auto wanted = keepsIcon ? ActivationPolicy::regular : ActivationPolicy::accessory;
  if (policy_ != wanted) setActivationPolicy(wanted);
}

bool DockPresence::isEligible(const QWidget* window) const {
  return contains(registeredEditors_, window) || isTitledWindow(window);
}

bool DockPresence::isTitledWindow(const QWidget* window) {
  const Qt::WindowType type = window->windowType();
  const bool panel = type != Qt::Window && type != Qt::Dialog;
  return window->isWindow() && !panel && !window->windowFlags().testFlag(Qt::FramelessWindowHint);
}

bool DockPresence::isInBackground(const QWidget* window) const { return contains(backgroundWindows_, window); }

void DockPresence::setActivationPolicy(ActivationPolicy policy) {
  policy_ = policy;
  if (started_) {
    tray_->setIcon(trayImage());
    tray_->setToolTip(QGuiApplication::applicationDisplayName());
    tray_->setVisible(policy == ActivationPolicy::accessory);
  }
  emit activationPolicyChanged(policy);
}

// The windows that were hidden after being shown (closed, or sent to the
// background) come back, but no dialog, which its owner hides when it is
// done with it; the first one to become active makes the policy regular.
void DockPresence::bringWindowsBack() {
  for (QWidget* window : applicationWindows()) {
    const bool dialog = window->windowType() == Qt::Dialog && !contains(registeredEditors_, window);
    if (isEligible(window) && !dialog && window->isHidden() &&
        window->testAttribute(Qt::WA_WState_ExplicitShowHide)) {
      window->show();
      window->raise();
      window->activateWindow();
    }
  }
}

}  // namespace tovrin::ui

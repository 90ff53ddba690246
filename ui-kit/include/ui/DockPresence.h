// Whether the application presents itself as a windowed application or runs
// in the background, for family applications that can keep running without a
// window. Linux has no activation policy of its own: the taskbar follows the
// visible windows. Here the policy is "regular" while at least one eligible
// window is on screen or minimised, and "accessory" otherwise; in the
// background (accessory, once started) a tray icon brings the windows back.
//
// An eligible window is a registered editor, or a window that is no panel
// (its type is a plain window or a dialog, not a tool window, popup, tool
// tip, splash screen, sheet or drawer) and has a title bar (it is not
// frameless). Windows sent to the background do not count until they become
// the active window again. The lists hold their windows weakly: a destroyed
// window leaves them by itself; one that is only closed or hidden stays.
//
// Before start() nothing reaches the object but registerEditor() (which
// schedules an update) and showInDock(); moveWindowsToBackground() does
// nothing. After start(), every window close, show, hide, minimise and
// restore, every activation and every change of the application's state
// queues at most one policy update at a time on the event loop.
// Everything runs on the main thread.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QSystemTrayIcon;

namespace tovrin::ui {

class DockPresence : public QObject {
  Q_OBJECT

 public:
  enum class ActivationPolicy { regular, accessory };

  // The process-wide instance, created on first use.
  static DockPresence& shared();

  DockPresence();
  ~DockPresence() override;

  // Once: watches the application's windows, keeps the application running
  // when its last window closes, and schedules an update.
  void start();
  void registerEditor(QWidget* window);
  // Every eligible window becomes a background window; the policy is
  // updated at once. Nothing before start().
  void moveWindowsToBackground();
  void showInDock();

  // Coalesced: at most one update is queued at a time.
  void scheduleUpdate();
  // Leaves the policy alone while the application is hidden; otherwise
  // regular when an eligible window that is not in the background is on
  // screen or minimised, accessory when there is none.
  void updateActivationPolicy();

  ActivationPolicy activationPolicy() const { return policy_; }
  bool isEligible(const QWidget* window) const;
  // A window that is no panel and has a title bar.
  static bool isTitledWindow(const QWidget* window);
  bool isInBackground(const QWidget* window) const;
  // Shown while the application runs in the background after start();
  // activating it shows again the windows that were hidden.
  const QSystemTrayIcon& trayIcon() const { return *tray_; }

 signals:
  void activationPolicyChanged(DockPresence::ActivationPolicy policy);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void windowChanged();
  void windowBecameKey(QWidget* window);
  void setActivationPolicy(ActivationPolicy policy);
  void bringWindowsBack();

  bool started_ = false;
  bool pending_ = false;
  QList<QPointer<QWidget>> backgroundWindows_;
  QList<QPointer<QWidget>> registeredEditors_;
  ActivationPolicy policy_ = ActivationPolicy::regular;
  QSystemTrayIcon* tray_;
};

}  // namespace tovrin::ui

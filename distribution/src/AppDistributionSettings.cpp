/*
 * Builds the update settings page and keeps it in step with the controller. A click goes out to an
 * AppUpdates operation, and what the page shows comes back through refresh(), which rereads the
 * published state on each changed(). The page keeps no update state of its own, so the controller
 * passed in must stay alive while the page is used.
 */
#include "distribution/AppDistributionSettings.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "distribution/AppUpdates.h"
#include "ui/LaunchAtLoginSettings.h"
#include "ui/Styling.h"
#include "ui/SupportSettingsFooter.h"

namespace tovrin::distribution {
namespace {

QLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Plain text, because the same helper shows the controller's message, which can hold a host's
  // sentence or an error's text; markup in it must appear as written.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(ui::fontFor(ui::TextStyle::caption));
  ui::applySecondaryStyle(label);
  return label;
}

// Returns the pointer it was given, with its own type, so a widget can be created, styled and
// stored in one expression.
template <typename Control>
Control* control(Control* widget) {
  ui::withoutFocusEffect(widget);
  return widget;
}

}  // namespace

AppDistributionSettings::AppDistributionSettings(AppUpdates& updates, ui::LaunchAtLoginController* launchAtLogin,
                                                 QWidget* parent)
    : QWidget(parent), updates_(updates) {
  setFixedSize(520, 540);
  ui::applyTint(this);
  auto* form = new QVBoxLayout(this);
  form->addWidget(new ui::LaunchAtLoginSettings(tr("Applies only to this app. Recording does not start automatically."),
                                                launchAtLogin, this));

  auto* section = new QGroupBox(tr("Updates"), this);
  auto* rows = new QVBoxLayout(section);
  automaticChecks_ = control(new QCheckBox(tr("Automatically check for updates"), section));
  automaticDownloads_ = control(new QCheckBox(tr("Download updates automatically"), section));
  check_ = control(new QPushButton(tr("Check for Updates…"), section));
  message_ = caption(QString(), section);
  closeSessions_ = control(new QPushButton(tr("Close Sessions and Update…"), section));
  workAction_ = control(new QPushButton(section));
  rows->addWidget(automaticChecks_);
  rows->addWidget(automaticDownloads_);
  rows->addWidget(check_, 0, Qt::AlignLeft);
  rows->addWidget(message_);
  rows->addWidget(closeSessions_, 0, Qt::AlignLeft);
  rows->addWidget(workAction_, 0, Qt::AlignLeft);
  rows->addWidget(caption(tr("Installation waits until active work finishes. You can keep automatic checks off and "
                             "update manually."),
                          section));
  form->addWidget(section);

  auto* footer = new QGroupBox(this);
  (new QVBoxLayout(footer))->addWidget(new ui::SupportSettingsFooter(updates.statistics(), footer));
  form->addWidget(footer);
  form->addStretch(1);

  // The switches ask the controller; they show the value the updater then has.
  connect(automaticChecks_, &QCheckBox::toggled, this, [this](bool on) {
    updates_.setAutomaticChecks(on);
    // The mirrored value changes later, from the event loop, so this puts the switch back to the
    // old value until changed() brings the new one. Without an updater it stays back.
    refresh();
  });
  connect(automaticDownloads_, &QCheckBox::toggled, this, [this](bool on) {
    updates_.setAutomaticDownloads(on);
    refresh();
  });
  connect(check_, &QPushButton::clicked, &updates_, &AppUpdates::checkForUpdates);
  connect(closeSessions_, &QPushButton::clicked, &updates_, &AppUpdates::closeSessionsAndUpdate);
  connect(workAction_, &QPushButton::clicked, &updates_, &AppUpdates::resolvePendingWork);
  connect(&updates_, &AppUpdates::changed, this, &AppDistributionSettings::refresh);
  refresh();
}

void AppDistributionSettings::refresh() {
  {
    // setChecked() would otherwise emit toggled() and send the old mirrored value to the updater,
    // undoing the click that led here.
    const QSignalBlocker checks(automaticChecks_);
    const QSignalBlocker downloads(automaticDownloads_);
    automaticChecks_->setChecked(updates_.automaticChecks());
    automaticDownloads_->setChecked(updates_.automaticDownloads());
  }
  automaticChecks_->setEnabled(updates_.available());
  // Automatic downloads depend on automatic checks: with checks off the switch keeps its value but
  // cannot be changed.
  automaticDownloads_->setEnabled(updates_.available() && updates_.automaticChecks());
  check_->setEnabled(updates_.available() && updates_.canCheck());
  message_->setText(updates_.message());
  closeSessions_->setVisible(updates_.hasPendingInstallation() && updates_.hasSessionClosureConfirmation());
  // Empty while nothing waits and also when the host set no title; the hidden button then keeps
  // its last text.
  const auto title = updates_.pendingWorkActionTitle();
  workAction_->setVisible(title.has_value());
  if (title) workAction_->setText(*title);
}

}  // namespace tovrin::distribution

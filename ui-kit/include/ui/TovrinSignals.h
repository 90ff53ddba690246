// The statistics facade: the one object through which an application of the
// family uses usage statistics and feedback.
//
// It reads the deployment values (statistics endpoint and key) from the
// application's information keys, owns the statistics client and the session
// markers, publishes the user's two consent choices, and reports the start
// of a run ("app.opened"), an unclean end of the previous run
// ("app.uncleanexit") and a newly installed update ("update.installed").
//
// Every consent change and every event goes through one ordered chain of
// operations run by the main thread's event loop, one after another; a
// revision counter makes an operation skip its steps when the user has
// changed a choice since it was made. Everything here runs on the main
// thread; only the network part of a feedback send runs elsewhere.
//
// The session marker is removed when the application quits normally
// (QCoreApplication::aboutToQuit). The application makes SIGTERM, SIGINT and
// SIGHUP quit normally with TerminationSignals, so a logout counts as a
// normal end too.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>
#include <QThreadPool>

#include "settings/ApplicationInfo.h"
#include "settings/UserDefaults.h"
#include "telemetry/AppSignalContext.h"
#include "telemetry/RavlenClient.h"
#include "telemetry/SystemFacts.h"
#include "telemetry/TelemetrySession.h"
#include "telemetry/TovrinEvent.h"

class QWidget;

namespace tovrin::ui {

class TovrinSignals : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
  Q_PROPERTY(bool locationEnabled READ locationEnabled NOTIFY locationEnabledChanged)
  Q_PROPERTY(bool feedbackIsBug READ feedbackIsBug WRITE setFeedbackIsBug NOTIFY feedbackIsBugChanged)

 public:
  static constexpr const char* kInstallationKey = "tovrin.installation.v1";

  // The process-wide facade, created on first use from the running program's
  // information keys and user defaults; it lives until the process ends.
  static TovrinSignals& shared();

  // `client`: the statistics client to use; one is built when absent.
  TovrinSignals(const settings::ApplicationInfo& info, std::shared_ptr<settings::UserDefaults> defaults,
                std::shared_ptr<telemetry::RavlenClient> client = nullptr,
                const telemetry::SystemFacts& facts = telemetry::SystemFacts::current(), QObject* parent = nullptr);
  // Waits for a feedback send in flight.
  ~TovrinSignals() override;

  bool enabled() const { return enabled_; }
  bool locationEnabled() const { return locationEnabled_; }
  bool feedbackIsBug() const { return feedbackIsBug_; }
  void setFeedbackIsBug(bool bug);

  // The information keys carry a valid statistics endpoint and key.
  bool configured() const { return configured_; }
  const settings::ApplicationInfo& info() const { return info_; }
  const telemetry::AppSignalContext& context() const { return context_; }

  // Once per process: "app.opened", then "app.uncleanexit" when the previous
  // run left its session marker, then "update.installed" when the
  // pending-update marker names the running build. The pending-update marker
  // is removed in every case.
  void start();

  // Queues an event through the chain, while statistics are on in a
  // configured build.
  void track(telemetry::TovrinEvent event);

  // The footer's two checkboxes. Turning statistics off drops the events not
  // yet sent and forgets the installation identifier; turning them on makes a
  // new one and reports "app.opened". A change of the city choice also drops
  // the events not yet sent.
  void setUsageEnabled(bool on);
  void setLocationEnabled(bool on);

  // The stored installation identifier when it is a UUID, exactly as stored;
  // otherwise a new upper-case one, stored first.
  std::string installationIdentifier();

  // Sets the report type and shows the feedback window, created on first use
  // and kept for the life of the facade.
  void showSupportWindow(bool bug);
  QWidget* supportWindow() const { return supportWindow_.get(); }

  // The window's content height for a screen's available height (none: no
  // screen): that height less 100, at least 360 and at most 520.
  static int feedbackContentHeight(std::optional<int> visibleScreenHeight);

  // The application's name for the feedback form: "CFBundleDisplayName",
  // else "CFBundleName", else "Tovrin".
  QString appName() const;

  // Five lines describing the running application, sent with reports.
  QString appDetails() const;

  // Sends a report whatever the consent choices; `done` receives whether the
  // service accepted it, later, on the main thread.
  void sendFeedback(const QString& message, bool isBug, std::function<void(bool)> done);

  // On behalf of the updates controller.
  void recordPendingUpdate(std::string_view version);
  void clearPendingUpdate();

  // A normal termination: removes the session marker.
  void applicationWillTerminate();

  // Operations of the chain that have not run yet.
  bool hasPendingOperations() const { return !operations_.empty(); }

 signals:
  void enabledChanged(bool enabled);
  void locationEnabledChanged(bool enabled);
  void feedbackIsBugChanged(bool bug);

 private:
  void enqueue(std::function<void()> operation);
  void runNextOperation();
  void setEnabledValue(bool on);
  void setLocationValue(bool on);

  const settings::ApplicationInfo info_;
  const std::shared_ptr<settings::UserDefaults> defaults_;
  bool enabled_ = true;
  bool locationEnabled_ = true;
  bool feedbackIsBug_ = false;
  bool configured_ = false;
  telemetry::AppSignalContext context_;
  std::shared_ptr<telemetry::RavlenClient> client_;
  bool started_ = false;
  std::uint64_t preferenceRevision_ = 0;
  std::deque<std::function<void()>> operations_;
  std::unique_ptr<telemetry::TelemetrySession> telemetrySession_;
  const std::string currentBuild_;
  std::unique_ptr<QWidget> supportWindow_;
  QThreadPool feedbackSends_;  // waited for in the destructor, so sends never outlive the facade
};

}  // namespace tovrin::ui

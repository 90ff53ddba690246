/*
 * Holds the user's usage and city choices, saves them in the defaults store and passes them, with
 * the events, to the telemetry client. Client work goes through a first-in, first-out queue that
 * runs one operation per queued call on the facade's event loop. Each choice raises
 * preferenceRevision_, and queued operations compare the revision they captured with the current
 * one, so work from an older choice does not go out under a newer one. start() opens the telemetry
 * session, and aboutToQuit ends it. Feedback takes a separate path through its own thread pool,
 * and the support window is built on first use.
 */
#include "ui/TovrinSignals.h"

#include <algorithm>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "foundation/Uuid.h"
#include "telemetry/TelemetryPreferences.h"
#include "ui/BetaSupportView.h"

namespace tovrin::ui {

using telemetry::TovrinEvent;

TovrinSignals& TovrinSignals::shared() {
  // Never destroyed: it lives as long as the process, as the chain's work may.
  static TovrinSignals* const facade =
      new TovrinSignals(settings::ApplicationInfo::main(), settings::UserDefaults::standard());
  return *facade;
}

TovrinSignals::TovrinSignals(const settings::ApplicationInfo& info, std::shared_ptr<settings::UserDefaults> defaults,
                             std::shared_ptr<telemetry::RavlenClient> client, const telemetry::SystemFacts& facts,
                             QObject* parent)
    : QObject(parent),
      info_(info),
      defaults_(std::move(defaults)),
      currentBuild_(info.string("CFBundleVersion").value_or("")) {
  const auto preferences = telemetry::TelemetryPreferences::load(*defaults_);
  enabled_ = preferences.usage;
  locationEnabled_ = preferences.city;

  auto configuration = telemetry::RavlenConfiguration::make(info.string("TovrinRavlenEndpoint").value_or(""),
                                                            info.string("TovrinRavlenKey").value_or(""));
  // Read before configuration is moved into the client below.
  configured_ = configuration.has_value();
  context_ = telemetry::AppSignalContext::forApplication(info, facts);
  client_ = client ? std::move(client) : std::make_shared<telemetry::RavlenClient>(std::move(configuration), context_);
  telemetrySession_ = std::make_unique<telemetry::TelemetrySession>(defaults_, context_.app);
  // Both conditions must hold: a saved choice of usage on still leaves the session off when the
  // build has no valid endpoint and key.
  if (!(enabled_ && configured_)) telemetrySession_->setEnabled(false);

  // The connection is made only if the application object already exists, so the facade has to be
  // created after it for the session to be ended on quit.
  if (auto* application = QCoreApplication::instance()) {
    connect(application, &QCoreApplication::aboutToQuit, this, &TovrinSignals::applicationWillTerminate);
  }
}

// Blocks until the feedback tasks have finished, because they post their answers through this
// object.
TovrinSignals::~TovrinSignals() { feedbackSends_.waitForDone(); }

void TovrinSignals::setFeedbackIsBug(bool bug) {
  if (feedbackIsBug_ == bug) return;
  feedbackIsBug_ = bug;
  emit feedbackIsBugChanged(bug);
}

// Changes the value in memory and announces it, but neither saves it nor tells the client;
// setUsageEnabled() does both.
void TovrinSignals::setEnabledValue(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  emit enabledChanged(on);
}

void TovrinSignals::setLocationValue(bool on) {
  if (locationEnabled_ == on) return;
  locationEnabled_ = on;
  emit locationEnabledChanged(on);
}

// Later calls return at once. begin() comes first because it supplies the answer about the
// previous run, and the events then queue in the order written here. consumeInstalledUpdate() is
// called even with usage off, since the test for that sits inside track().
void TovrinSignals::start() {
  if (started_) return;
  started_ = true;
  const bool previousRunUnclean = telemetrySession_->begin(enabled_ && configured_);
  track(TovrinEvent::appOpened);
  if (previousRunUnclean) track(TovrinEvent::appUncleanExit);
  if (telemetrySession_->consumeInstalledUpdate(currentBuild_)) track(TovrinEvent::updateInstalled);
}

void TovrinSignals::enqueue(std::function<void()> operation) {
  operations_.push_back(std::move(operation));
  // A size of 1 means the queue was empty and no run is pending. An operation stays at the front
  // while it runs, so one that enqueues another makes the size 2 and posts nothing;
  // runNextOperation() then schedules the follower itself.
  if (operations_.size() == 1) {
    QMetaObject::invokeMethod(this, &TovrinSignals::runNextOperation, Qt::QueuedConnection);
  }
}

void TovrinSignals::runNextOperation() {
  if (operations_.empty()) return;
  // The client's operations return at once (sending happens on its worker),
  // so each step of an operation runs right after the one before it.
  operations_.front()();
  operations_.pop_front();
  if (!operations_.empty()) {
    QMetaObject::invokeMethod(this, &TovrinSignals::runNextOperation, Qt::QueuedConnection);
  }
}

void TovrinSignals::track(TovrinEvent event) {
  // Tested before installationIdentifier(), which would otherwise create and store an identifier
  // with usage off.
  if (!enabled_ || !configured_) return;
  const auto revision = preferenceRevision_;
  const auto installation = installationIdentifier();
  const bool location = locationEnabled_;
  enqueue([this, revision, installation, location, event] {
    // If the event was queued at revision 4 and the user then changed either choice, the current
    // revision is 5 and the event is dropped.
    if (!enabled_ || revision != preferenceRevision_) return;
    client_->updateConsent(true, installation, location);
    client_->track(event);
  });
}

void TovrinSignals::setUsageEnabled(bool on) {
  // Raised first, so that events still waiting in the queue are already out of date.
  const auto revision = ++preferenceRevision_;
  setEnabledValue(on);
  defaults_->setBool(telemetry::TelemetryPreferences::kUsageKey, on);
  std::optional<std::string> installation;
  if (on) {
    telemetrySession_->setEnabled(configured_);
    installation = installationIdentifier();
  } else {
    telemetrySession_->setEnabled(false);
    // With the stored identifier gone, turning usage on again creates a new one.
    defaults_->remove(kInstallationKey);
  }
  const bool location = locationEnabled_;
  enqueue([this, on, revision, installation, location] {
    // Withdrawal skips the revision test and so takes effect even when a newer choice follows. Off
    // then on in quick succession withdraws consent first and then grants it with the new
    // identifier.
    if (!on) {
      client_->updateConsent(false, std::nullopt, false);
      return;
    }
    if (revision != preferenceRevision_) return;
    client_->updateConsent(true, installation, location);
    client_->track(TovrinEvent::appOpened);
  });
}

void TovrinSignals::setLocationEnabled(bool on) {
  const auto revision = ++preferenceRevision_;
  setLocationValue(on);
  defaults_->setBool(telemetry::TelemetryPreferences::kCityKey, on);
  const bool usage = enabled_;
  std::optional<std::string> installation;
  // With usage off no identifier is requested, because asking would store one.
  if (usage) installation = installationIdentifier();
  enqueue([this, on, revision, usage, installation] {
    // Events queued under the old choice are dropped first.
    client_->updateConsent(false, std::nullopt, false);
    // A newer choice has its own operation further back in the queue, which sets the final
    // consent.
    if (revision != preferenceRevision_) return;
    client_->updateConsent(usage, installation, on);
  });
}

// A stored text counts only if it parses as a UUID; a missing or malformed one is replaced and
// saved, so later calls return the same value until usage is turned off.
std::string TovrinSignals::installationIdentifier() {
  if (auto stored = defaults_->stringValue(kInstallationKey); stored && foundation::Uuid::parse(*stored)) {
    return *stored;
  }
  const std::string identifier = foundation::Uuid::random().string();
  defaults_->setString(kInstallationKey, identifier);
  return identifier;
}

// The result lies between 360 and 520. A screen height of 1080 gives 980, cut to 520; 550 gives
// 450; 400 gives 300, raised to 360. Without a screen, 800 is cut to 520.
int TovrinSignals::feedbackContentHeight(std::optional<int> visibleScreenHeight) {
  const int height = visibleScreenHeight ? std::max(*visibleScreenHeight - 100, 360) : 800;
  return std::min(height, 520);
}

QString TovrinSignals::appName() const {
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    if (auto name = info_.string(key)) return QString::fromStdString(*name);
  }
  return QStringLiteral("Tovrin");
}

// Closing the window only hides it, so later calls show the same one again with its contents. The
// bug flag is set on every call for that reason.
void TovrinSignals::showSupportWindow(bool bug) {
  setFeedbackIsBug(bug);
  if (!supportWindow_) {
    auto window = std::make_unique<QWidget>(
        nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setWindowTitle(tr("Feedback"));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int height =
        feedbackContentHeight(screen ? std::optional<int>(screen->availableGeometry().height()) : std::nullopt);

    auto* scroll = new QScrollArea(window.get());
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(new BetaSupportView(*this, appName()));
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    window->setFixedSize(520, height);
    // Must follow setFixedSize(), since the centring uses the window's own rectangle.
    if (screen) window->move(screen->availableGeometry().center() - window->rect().center());
    supportWindow_ = std::move(window);
  }
  supportWindow_->show();
  supportWindow_->raise();
  supportWindow_->activateWindow();
}

QString TovrinSignals::appDetails() const {
  // The multi-argument arg() fills all the places in one pass, so a percent sign inside a value is
  // not taken for another place marker.
  return QStringLiteral("App: %1\nRelease: %2\nLinux: %3\nArchitecture: %4\nMemory class: %5")
      .arg(QString::fromStdString(context_.app), QString::fromStdString(context_.release),
           QString::fromStdString(context_.os), QString::fromStdString(context_.architecture),
           QString::fromStdString(context_.memoryClass));
}

void TovrinSignals::sendFeedback(const QString& message, bool isBug, std::function<void(bool)> done) {
  // Sending blocks a pool thread rather than the interface, and done runs later on the facade's
  // thread. The usage choice and the operation queue are not consulted here.
  feedbackSends_.start([this, client = client_, text = message.toStdString(), isBug, done = std::move(done)] {
    const bool delivered = client->sendFeedback(text, isBug);
    // The destructor waits for this task, so the facade is still here; the
    // answer is dropped if the facade goes before it is delivered.
    QMetaObject::invokeMethod(this, [done, delivered] { done(delivered); }, Qt::QueuedConnection);
  });
}

void TovrinSignals::recordPendingUpdate(std::string_view version) { telemetrySession_->recordPendingUpdate(version); }

void TovrinSignals::clearPendingUpdate() { telemetrySession_->clearPendingUpdate(); }

void TovrinSignals::applicationWillTerminate() { telemetrySession_->end(); }

}  // namespace tovrin::ui

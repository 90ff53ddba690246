/*
 * Publishes the default microphone's name, mute state and status, and toggles its mute. start()
 * polls through refresh(), which reads the device unless a mute change is still being verified.
 * toggleMute() requests the change and starts a second, faster timer that also goes through
 * refresh() until the change is confirmed or has failed. The methods write to published_, and
 * ChangeNotice turns the net difference into one changed() signal.
 */
#include "ui/MicrophoneController.h"

#include <QTimer>

#include "desktop/PulseAudioInputSystem.h"

namespace tovrin::ui {
namespace {

constexpr int kPollingIntervalMs = 1000;
constexpr int kVerificationIntervalMs = 200;
// Eight checks 200 ms apart span 1600 ms, just beyond the 1.5 seconds a change must hold before it
// is confirmed.
constexpr int kVerificationChecks = 8;

// Stops a task's timer. The timer goes later, as this may run inside its own
// timeout, from a slot that the refresh it called reached.
void endTask(QTimer*& task) {
  if (task == nullptr) return;
  task->stop();
  task->deleteLater();
  task = nullptr;
}

}  // namespace

// Emits changed() when the published values differ at the end of a scope.
class MicrophoneController::ChangeNotice {
 public:
  explicit ChangeNotice(MicrophoneController& controller)
      : controller_(controller), before_(controller.published_) {}
  // Compares with the copy taken on entry, so several writes in one scope give one signal, and
  // writes that cancel out give none.
  ~ChangeNotice() {
    if (!(controller_.published_ == before_)) emit controller_.changed();
  }
  ChangeNotice(const ChangeNotice&) = delete;
  ChangeNotice& operator=(const ChangeNotice&) = delete;

 private:
  MicrophoneController& controller_;
  Published before_;
};

MicrophoneController::MicrophoneController(QObject* parent)
    : MicrophoneController(std::make_shared<desktop::PulseAudioInputSystem>(), {}, parent) {}

MicrophoneController::MicrophoneController(std::shared_ptr<desktop::AudioInputSystem> audio, Clock clock,
                                           QObject* parent)
    : QObject(parent), audio_(std::move(audio)), clock_(clock ? std::move(clock) : [] {
        return std::chrono::steady_clock::now();
      }) {
  published_.deviceName = tr("Default microphone");
  published_.status = tr("Checking default microphone…");
}

// The timers are children of the controller: releasing it ends both tasks.
MicrophoneController::~MicrophoneController() = default;

void MicrophoneController::start() {
  if (task_ != nullptr) return;
  // Reads at once, so the first values don't wait for the first timeout.
  refresh();
  task_ = new QTimer(this);
  task_->setInterval(kPollingIntervalMs);
  connect(task_, &QTimer::timeout, this, &MicrophoneController::refresh);
  task_->start();
}

void MicrophoneController::stop() {
  endTask(task_);
  endTask(verificationTask_);
  // Must come before refresh(): with a verification still set, the status could stay at confirming
  // with no timer left to settle it.
  verification_.reset();
  refresh();
}

void MicrophoneController::refresh() {
  ChangeNotice notice(*this);
  if (verification_) {
    settleVerification();
    // While pending, reading the device would overwrite the confirming state. Once settled, the
    // same pass goes on to publish the actual mute state.
    if (verification_) return;
  }
  readDevice();
}

// Leaves `verification_` set while the change is still pending.
void MicrophoneController::settleVerification() {
  const auto outcome =
      verification_->evaluate(audio_->defaultInputDevice(), audio_->inputMute(verification_->device), clock_());
  switch (outcome.kind) {
    case MicrophoneMuteVerification::Outcome::Kind::pending:
      published_.isMuted.reset();
      published_.canToggle = false;
      published_.status = tr("Confirming microphone change…");
      return;
    case MicrophoneMuteVerification::Outcome::Kind::confirmed:
      verification_.reset();
      return;
    case MicrophoneMuteVerification::Outcome::Kind::failed:
      verification_.reset();
      // This outlives the readDevice() that follows, which rewrites the status but not the last
      // error; the next toggleMute() clears it.
      published_.lastActionError = outcome.message;
      return;
  }
}

void MicrophoneController::readDevice() {
  const auto device = audio_->defaultInputDevice();
  if (!device) {
    deviceID_ = 0;
    published_.deviceName = tr("No default microphone");
    markUnavailable(tr("Default microphone unavailable"));
    return;
  }
  deviceID_ = *device;
  const auto name = audio_->deviceName(*device);
  published_.deviceName = name ? QString::fromStdString(*name) : tr("Default microphone");
  if (!audio_->hasInputMute(*device)) {
    markUnavailable(tr("This microphone does not support device mute"));
    return;
  }
  const auto muted = audio_->inputMute(*device);
  if (!muted) {
    markUnavailable(tr("Could not read microphone mute state"));
    return;
  }
  const auto settable = audio_->isInputMuteSettable(*device);
  // The default may switch between the queries above. Their answers would then describe the former
  // device, so they are dropped and a later refresh reads the new one.
  const auto again = audio_->defaultInputDevice();
  if (!again || *again != *device) {
    deviceID_ = 0;
    published_.deviceName = tr("Default microphone changed");
    markUnavailable(tr("Checking the new microphone…"));
    return;
  }
  published_.isMuted = *muted;
  // If it can't be determined whether mute is settable, the microphone counts as not controllable.
  published_.canToggle = settable.value_or(false);
  if (!published_.canToggle) {
    published_.status = tr("Microphone mute cannot be controlled on this device");
  } else {
    published_.status = *muted ? tr("Default microphone muted") : tr("Default microphone unmuted");
  }
}

void MicrophoneController::markUnavailable(const QString& status) {
  published_.isMuted.reset();
  published_.canToggle = false;
  published_.status = status;
}

// Returns true when the request was accepted and verification has begun, not when the mute is
// confirmed. A call during a running verification is refused and changes nothing.
bool MicrophoneController::toggleMute() {
  if (verification_) return false;
  ChangeNotice notice(*this);
  published_.lastActionError.reset();
  readDevice();
  if (published_.canToggle && published_.isMuted) {
    const bool requested = !*published_.isMuted;
    QString failure;
    const auto current = audio_->defaultInputDevice();
    // Checked again right before the write, so the request doesn't go to a device that has stopped
    // being the default.
    if (!current || *current != deviceID_) {
      failure = tr("Default microphone changed. Try again.");
    } else if (audio_->setInputMute(deviceID_, requested)) {
      verification_ = MicrophoneMuteVerification{deviceID_, requested, clock_()};
      published_.isMuted.reset();
      published_.canToggle = false;
      published_.status = tr("Confirming microphone change…");
      startVerificationTask();
      return true;
    } else {
      failure = tr("Could not change microphone mute");
    }
    readDevice();
    // Set after readDevice(), which would otherwise replace the failure with an ordinary status.
    // The line after this block copies it to lastActionError; if toggling was impossible from the
    // start, that copy holds the reason readDevice() gave.
    published_.status = failure;
  }
  published_.lastActionError = published_.status;
  return false;
}

void MicrophoneController::startVerificationTask() {
  endTask(verificationTask_);
  verificationChecks_ = 0;
  verificationTask_ = new QTimer(this);
  verificationTask_->setInterval(kVerificationIntervalMs);
  connect(verificationTask_, &QTimer::timeout, this, &MicrophoneController::checkVerification);
  verificationTask_->start();
}

void MicrophoneController::checkVerification() {
  if (verification_) refresh();
  // If the last check still leaves the change pending, only this timer ends; verification_ stays
  // set, and the regular polling, if started, settles it.
  if (!verification_ || ++verificationChecks_ == kVerificationChecks) endTask(verificationTask_);
}

}  // namespace tovrin::ui

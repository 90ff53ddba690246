// Shows and switches the mute of the system's default microphone, for a view
// to bind to. Everything runs on the main thread; the audio system answers
// each read within a bounded time, so a sound server that is gone or stuck
// shows as "Default microphone unavailable" and never freezes the window.
//
// While started, the controller reads the device once a second. A switch
// writes the opposite of the state last read and then watches the device:
// eight checks 0.2 s apart (and the polling) settle the change through
// MicrophoneMuteVerification; a change that does not hold is reported in
// lastActionError. No failure is retried; the user switches again.
//
// changed() is emitted after an operation that changed any of the published
// values (isMuted, deviceName, status, canToggle, lastActionError).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "desktop/AudioInputSystem.h"
#include "ui/MicrophoneMuteVerification.h"

class QTimer;

namespace tovrin::ui {

class MicrophoneController : public QObject {
  Q_OBJECT

 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Over the session's PulseAudio server.
  explicit MicrophoneController(QObject* parent = nullptr);
  // Over `audio`, with the time from `clock` (the monotonic clock by default).
  explicit MicrophoneController(std::shared_ptr<desktop::AudioInputSystem> audio, Clock clock = {},
                                QObject* parent = nullptr);
  ~MicrophoneController() override;

  // None before the first reading, while unavailable and while a change is
  // being confirmed.
  std::optional<bool> isMuted() const { return published_.isMuted; }
  QString deviceName() const { return published_.deviceName; }
  QString status() const { return published_.status; }
  bool canToggle() const { return published_.canToggle; }
  std::optional<QString> lastActionError() const { return published_.lastActionError; }
  // The default microphone as last read; 0 when there is none.
  desktop::AudioDeviceID deviceID() const { return deviceID_; }

  // Reads the device at once and then every second; does nothing when
  // already started.
  void start();
  // Ends polling and any confirmation under way, then reads the device.
  void stop();
  // Settles a pending confirmation, then reads the device again.
  void refresh();
  // Asks for the opposite of the current state. True when the change was
  // written and is being confirmed; false (with lastActionError saying why)
  // when it could not start, and false without any change while a change is
  // still being confirmed.
  bool toggleMute();

 signals:
  void changed();

 private:
  struct Published {
    std::optional<bool> isMuted;
    QString deviceName;
    QString status;
    bool canToggle = false;
    std::optional<QString> lastActionError;

    friend bool operator==(const Published&, const Published&) = default;
  };
  class ChangeNotice;

  void readDevice();
  void settleVerification();
  void markUnavailable(const QString& status);
  void startVerificationTask();
  void checkVerification();

  std::shared_ptr<desktop::AudioInputSystem> audio_;
  Clock clock_;
  Published published_;
  desktop::AudioDeviceID deviceID_ = 0;
  QTimer* task_ = nullptr;
  QTimer* verificationTask_ = nullptr;
  int verificationChecks_ = 0;
  std::optional<MicrophoneMuteVerification> verification_;
};

}  // namespace tovrin::ui

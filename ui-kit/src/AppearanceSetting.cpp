/*
 * Keeps the appearance choice in the user defaults and announces its changes on this object's own
 * thread.
 */
#include "ui/AppearanceSetting.h"

#include <QThread>

namespace tovrin::ui {

AppearanceSetting::AppearanceSetting(std::shared_ptr<settings::UserDefaults> defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {
  observation_ = defaults_->observe(kKey, [this] {
    if (QThread::currentThread() == thread()) {
      emit changed(value());
    } else {
      // The value is read when the queued call runs, so it may be newer than the change that
      // queued it.
      QMetaObject::invokeMethod(this, [this] { emit changed(value()); }, Qt::QueuedConnection);
    }
  });
}

// The observer captures this, so it must be removed before the object goes.
AppearanceSetting::~AppearanceSetting() { defaults_->stopObserving(observation_); }

QString AppearanceSetting::value() const {
  return QString::fromStdString(defaults_->stringValue(kKey).value_or("system"));
}

void AppearanceSetting::setValue(const QString& value) { defaults_->setString(kKey, value.toStdString()); }

}  // namespace tovrin::ui

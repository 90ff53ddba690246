#include "telemetry/TelemetrySession.h"

#include <utility>

namespace tovrin::telemetry {

TelemetrySession::TelemetrySession(std::shared_ptr<settings::UserDefaults> defaults, std::string_view applicationId)
    : defaults_(std::move(defaults)),
      markerKey_("tovrin.session.active.v1." + std::string(applicationId)),
      updateKey_("tovrin.update.pending.v1." + std::string(applicationId)) {}

bool TelemetrySession::begin(bool enabled) {
  if (started_) return false;
  started_ = true;
  enabled_ = enabled;
  if (!enabled) {
    defaults_->remove(markerKey_);
    defaults_->remove(updateKey_);
    return false;
  }
  const bool previousRunActive = defaults_->boolValue(markerKey_).value_or(false);
  defaults_->setBool(markerKey_, true);
  return previousRunActive;
}

void TelemetrySession::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (enabled) {
    if (started_) defaults_->setBool(markerKey_, true);
    return;
  }
  defaults_->remove(markerKey_);
  defaults_->remove(updateKey_);
}

void TelemetrySession::end() { defaults_->remove(markerKey_); }

void TelemetrySession::recordPendingUpdate(std::string_view version) {
  if (!enabled_ || !isValidVersion(version)) return;
  defaults_->setString(updateKey_, version);
}

void TelemetrySession::clearPendingUpdate() { defaults_->remove(updateKey_); }

bool TelemetrySession::consumeInstalledUpdate(std::string_view currentBuild) {
  const auto pending = defaults_->stringValue(updateKey_);
  defaults_->remove(updateKey_);
  return enabled_ && isValidVersion(currentBuild) && pending && *pending == currentBuild;
}

bool TelemetrySession::isValidVersion(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  bool expectDigit = true;  // at the start and after each dot
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      expectDigit = false;
    } else if (c == '.' && !expectDigit) {
      expectDigit = true;
    } else {
      return false;
    }
  }
  return !expectDigit;
}

}  // namespace tovrin::telemetry

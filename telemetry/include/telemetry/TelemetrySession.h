// The two markers a run of an application leaves in its user defaults.
//
// The session marker ("tovrin.session.active.v1." + application id, Boolean
// true) is set while a run with statistics on is active and removed at a
// normal termination, so the next start can tell that the previous run ended
// uncleanly. The pending-update marker ("tovrin.update.pending.v1." +
// application id, text) names the build of an update about to be installed,
// so the next start can tell that this update is now running.
//
// Called from the main thread only; the store may be shared with other code.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "settings/UserDefaults.h"

namespace tovrin::telemetry {

class TelemetrySession {
 public:
  TelemetrySession(std::shared_ptr<settings::UserDefaults> defaults, std::string_view applicationId);

  const std::string& markerKey() const { return markerKey_; }
  const std::string& updateKey() const { return updateKey_; }

  // Once per process; later calls return false and change nothing. With
  // statistics on: whether the previous run left its session marker, which is
  // then set for this run. Off: both markers are removed and false returned.
  bool begin(bool enabled);

  // Statistics turned on (sets the session marker once begun) or off (removes
  // both markers).
  void setEnabled(bool enabled);

  // A normal termination: removes the session marker.
  void end();

  // Stores a valid version while enabled; anything else is ignored.
  void recordPendingUpdate(std::string_view version);
  void clearPendingUpdate();

  // Removes the pending-update marker in every case; true only when enabled,
  // `currentBuild` is a valid version and the marker names it exactly
  // ("1.2" and "1.2.0" differ).
  bool consumeInstalledUpdate(std::string_view currentBuild);

  // At most 64 bytes of UTF-8, all of them groups of digits 0-9 separated by
  // single dots: "57" and "1.4.2" are valid, "1.4.2b", "1..2" and "" are not.
  static bool isValidVersion(std::string_view text);

 private:
  const std::shared_ptr<settings::UserDefaults> defaults_;
  const std::string markerKey_;
  const std::string updateKey_;
  bool started_ = false;
  bool enabled_ = false;
};

}  // namespace tovrin::telemetry

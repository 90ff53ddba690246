// A plain-text description of the running application, for any caller that
// wants one (the feedback form uses the facade's own appDetails instead).
#pragma once

#include <QString>

#include "settings/ApplicationInfo.h"
#include "telemetry/SystemFacts.h"

namespace tovrin::ui {

class BetaSupportInformation {
 public:
  BetaSupportInformation() = delete;

  // Five lines without a final line feed: "App: " and the name, "Version: "
  // and "CFBundleShortVersionString", "Build: " and "CFBundleVersion",
  // "Linux: " and the system version, "App architecture: " and the machine's
  // architecture. A missing or non-text value reads "Unavailable".
  static QString details(const QString& appName, const settings::ApplicationInfo& info,
                         const telemetry::SystemFacts& facts = telemetry::SystemFacts::current());
};

}  // namespace tovrin::ui

/*
 * Builds the five description lines of an application, with "Unavailable" for a missing
 * information key.
 */
#include "ui/BetaSupportInformation.h"

namespace tovrin::ui {

QString BetaSupportInformation::details(const QString& appName, const settings::ApplicationInfo& info,
                                        const telemetry::SystemFacts& facts) {
  auto value = [&info](const char* key) {
    return QString::fromStdString(info.string(key).value_or("Unavailable"));
  };
  // arg() with several strings fills all places in one pass, so a "%2" inside the application's
  // name stays as text.
  return QStringLiteral("App: %1\nVersion: %2\nBuild: %3\nLinux: %4\nApp architecture: %5")
      .arg(appName, value("CFBundleShortVersionString"), value("CFBundleVersion"),
           QString::fromStdString(facts.osVersion), QString::fromStdString(facts.architecture));
}

}  // namespace tovrin::ui

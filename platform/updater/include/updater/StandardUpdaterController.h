// The standard updater of a Qt application: a StandardUpdater configured from
// the application's information keys (feed, public key, build), its user
// defaults and the running installation, showing the standard dialogs,
// reporting on the Qt main thread, and ending the application normally
// (QCoreApplication::exit) once the new build has been started.
#pragma once

#include <memory>

#include "updater/Updater.h"

namespace tovrin::settings {
class ApplicationInfo;
class UserDefaults;
}  // namespace tovrin::settings

namespace tovrin::updater {

// Not started: the caller starts it. Needs the QApplication.
std::unique_ptr<Updater> makeStandardUpdater(UpdaterDelegate& delegate, const settings::ApplicationInfo& info,
                                             std::shared_ptr<settings::UserDefaults> defaults);

}  // namespace tovrin::updater

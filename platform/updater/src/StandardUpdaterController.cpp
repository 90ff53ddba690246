/*
 * Wires a StandardUpdater into a Qt application: its settings come from the application's
 * information, its callbacks run through the Qt event loop and its dialogs come from
 * StandardUserDriver. Missing entries are not reported here; StandardUpdater::start() is what
 * checks the feed address and the key.
 */
#include "updater/StandardUpdaterController.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "settings/ApplicationInfo.h"
#include "updater/StandardUpdater.h"
#include "updater/StandardUserDriver.h"

namespace tovrin::updater {

std::unique_ptr<Updater> makeStandardUpdater(UpdaterDelegate& delegate, const settings::ApplicationInfo& info,
                                             std::shared_ptr<settings::UserDefaults> defaults) {
  UpdaterEnvironment environment;
  environment.feedUrl = info.string(kFeedUrlKey).value_or("");
  environment.publicKey = info.string(kPublicKeyKey).value_or("");
  environment.currentVersion = info.string("CFBundleVersion").value_or("");
  environment.defaults = std::move(defaults);
  environment.post = [](std::function<void()> work) {
    // A queued call does not run inline, even on the same thread. StandardUpdater::runWork depends
    // on this when it replaces its worker.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
  };
  // exit() only tells the event loop to return, so the caller's remaining code still runs before
  // the process ends.
  environment.terminate = [] { QCoreApplication::exit(0); };
  const QString name = QString::fromStdString(
      info.string("CFBundleDisplayName").value_or(info.string("CFBundleName").value_or("Tovrin")));
  const QString version = QString::fromStdString(info.string("CFBundleShortVersionString").value_or(""));
  return std::make_unique<StandardUpdater>(std::move(environment), delegate,
                                           std::make_unique<StandardUserDriver>(name, version));
}

}  // namespace tovrin::updater

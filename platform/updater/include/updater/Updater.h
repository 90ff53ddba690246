// What a host application sees of the update framework: an updater it
// starts, asks for checks and configures, and a delegate it gives the
// framework to hear what happens.
//
// Everything here belongs to the host's main thread: the host calls the
// updater there, and the framework calls the delegate and the observers
// there.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updater/UpdateItem.h"
#include "updater/UpdaterError.h"

namespace tovrin::updater {

// The application information keys the framework reads: the feed's https
// address and the base64 of its 32-byte Ed25519 public signing key.
inline constexpr const char* kFeedUrlKey = "TovrinUpdaterFeedURL";
inline constexpr const char* kPublicKeyKey = "TovrinUpdaterPublicEDKey";

class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;

  virtual void didFindValidUpdate(const UpdateItem&) {}
  virtual void didDownloadUpdate(const UpdateItem&) {}
  // Just before the new build is put in place and started.
  virtual void willInstallUpdate(const UpdateItem&) {}
  virtual void didAbortWithError(const UpdateFailure&) {}
  // Ends every cycle a check started, with the error that ended it if any.
  virtual void didFinishUpdateCycle(const std::optional<UpdateFailure>&) {}
  // Asked once an update is ready to be installed by relaunching. Answer
  // true to postpone: the framework then waits until `install` is called
  // (it acts on the first call only). Answer false to install now.
  virtual bool shouldPostponeRelaunch(std::function<void()> install) { return (void)install, false; }
  // System-profile keys the framework may send with a check; none by default.
  virtual std::vector<std::string> allowedSystemProfileKeys() { return {}; }
};

class Updater {
 public:
  virtual ~Updater() = default;

  // Begins scheduled checks when they are on. Throws UpdaterError when the
  // updater can not run (for example an installation that can not update
  // itself); it may be started only once.
  virtual void start() = 0;

  // A check the user asked for: the framework shows its own dialogs.
  virtual void checkForUpdates() = 0;
  // False while a check, download or installation is under way.
  virtual bool canCheckForUpdates() const = 0;

  // Stored settings: automatic checks (on unless turned off) and automatic
  // downloads (off unless turned on).
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
  virtual bool automaticallyDownloadsUpdates() const = 0;
  virtual void setAutomaticallyDownloadsUpdates(bool on) = 0;

  // Whether checks may carry a system profile; the framework never sends
  // one when this is false.
  virtual void setSendsSystemProfile(bool on) = 0;

  // `changed` runs after any of canCheckForUpdates(),
  // automaticallyChecksForUpdates() and automaticallyDownloadsUpdates()
  // changed. There is one observer; a new one replaces it.
  virtual void observe(std::function<void()> changed) = 0;
};

}  // namespace tovrin::updater

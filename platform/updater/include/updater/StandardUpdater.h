// The framework's updater. A check fetches the feed over https (TLS always
// verified), picks the newest item whose build is newer than the running
// one and, with the user's consent or automatic downloads on, downloads its
// archive into a staging folder beside the installation. The archive must
// have exactly the announced length and a valid Ed25519 signature under the
// application's public key before it is unpacked; the unpacked build must
// hold the program and an Info.json whose build equals the announced one.
// Then the host is asked whether the relaunch may happen now; the install
// exchanges the installed folder with the new build, starts the new program
// (which waits until this one has ended) and asks the host to end. A
// failure at any step removes the staging folder and leaves the
// installation as it was.
//
// Scheduled checks run every `checkInterval` while automatic checks are on,
// the first one `firstCheckDelay` after start or when the interval since the
// last check (kept in the user defaults) has passed, whichever is later.
//
// Network and disk work runs on a worker thread; everything the delegate,
// the user driver and the observer see arrives on the main thread through
// `post`. The updater itself is used on the main thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "updater/Installation.h"
#include "updater/Relaunch.h"
#include "updater/Updater.h"
#include "updater/UserDriver.h"

namespace tovrin::settings {
class UserDefaults;
}

namespace tovrin::updater {

struct UpdaterEnvironment {
  std::string feedUrl;          // the feed's https address
  std::string publicKey;        // base64 of the 32-byte Ed25519 public key
  std::string currentVersion;   // the running build
  Installation installation = Installation::running();
  std::shared_ptr<settings::UserDefaults> defaults;
  // Runs a function on the main thread, later.
  std::function<void(std::function<void()>)> post;
  // Ends the running program once the new build has been started.
  std::function<void()> terminate;
  // A certificate trusted besides the system's (tests).
  std::optional<std::filesystem::path> caFile;
  std::chrono::milliseconds checkInterval = std::chrono::hours(24);
  std::chrono::milliseconds firstCheckDelay = std::chrono::minutes(1);
};

class StandardUpdater : public Updater {
 public:
  // Keys of the user defaults.
  static constexpr const char* kAutomaticChecksKey = "updaterAutomaticChecks";
  static constexpr const char* kAutomaticDownloadsKey = "updaterAutomaticDownloads";
  static constexpr const char* kLastCheckKey = "updaterLastCheckTime";

  // `delegate` must outlive the updater.
  StandardUpdater(UpdaterEnvironment environment, UpdaterDelegate& delegate, std::unique_ptr<UserDriver> driver);
  // Stops the scheduler and any work under way (a download is cancelled
  // and its staging folder removed), and releases a started new build.
  ~StandardUpdater() override;

  void start() override;
  void checkForUpdates() override;
  bool canCheckForUpdates() const override;
  bool automaticallyChecksForUpdates() const override;
  void setAutomaticallyChecksForUpdates(bool on) override;
  bool automaticallyDownloadsUpdates() const override;
  void setAutomaticallyDownloadsUpdates(bool on) override;
  void setSendsSystemProfile(bool on) override;
  void observe(std::function<void()> changed) override;

 private:
  struct Shared;

  void checkInBackground();
  void beginCycle(bool userInitiated);
  void foundResult(const std::optional<UpdateItem>& item);
  void download();
  void downloaded();
  void install();
  void performInstall();
  void fail(const UpdateFailure& failure);
  void finish(const std::optional<UpdateFailure>& failure);
  void setCycleRunning(bool running);
  void discardStaging();
  void notify();
  // Runs `work` on the worker thread; its result runs on the main thread,
  // unless the updater is gone by then. A thrown failure ends the cycle.
  void runWork(std::function<std::function<void()>(std::stop_token)> work);

  UpdaterEnvironment environment_;
  UpdaterDelegate& delegate_;
  std::unique_ptr<UserDriver> driver_;
  std::shared_ptr<Shared> shared_;
  std::function<void()> observer_;
  bool started_ = false;
  bool cycleRunning_ = false;
  bool userInitiated_ = false;
  std::optional<UpdateItem> item_;
  std::optional<std::filesystem::path> staging_;
  std::optional<Relaunch> relaunch_;
  std::jthread worker_;
  std::jthread scheduler_;
};

}  // namespace tovrin::updater

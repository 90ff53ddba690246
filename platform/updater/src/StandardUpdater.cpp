/*
 * Runs update cycles: it fetches the feed, offers a newer build, downloads and verifies it,
 * unpacks it, swaps it in and starts it. Slow steps run on a worker thread with copied values and
 * hand back a closure, which environment_.post queues for the thread that owns the updater's
 * state. A scheduler thread posts the periodic checks in the same way. One cycle runs at a time
 * and ends in finish(), reached directly or through fail(). Checks are ignored until start() has
 * succeeded.
 */
#include "updater/StandardUpdater.h"

#include <condition_variable>
#include <mutex>

#include "foundation/Cancellation.h"
#include "net/Http.h"
#include "settings/ApplicationInfo.h"
#include "settings/UserDefaults.h"
#include "updater/Appcast.h"
#include "updater/BuildVersion.h"
#include "updater/Ed25519.h"
#include "updater/SafeArchive.h"

namespace tovrin::updater {
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr std::uint64_t kMaxFeedBytes = 4 * 1024 * 1024;
constexpr auto kFeedTimeout = std::chrono::seconds(60);
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
constexpr const char* kArchiveName = "update.tar.gz";
constexpr const char* kBuildName = "build";

UpdateFailure failureOf(UpdaterErrorCode code, const std::string& description) {
  return UpdaterError(code, description).failure();
}

std::string statusText(const char* what, long status) {
  return std::string(what) + " (HTTP status " + std::to_string(status) + ").";
}

// The unpacked build must be the one the feed announced, and hold the program.
void checkUnpackedBuild(const fs::path& build, const Installation& installation, const UpdateItem& item,
                        const std::string& currentVersion) {
  std::optional<std::string> version;
  // Unreadable build information leaves `version` unset, which is refused below in the same way as
  // a wrong version.
  try {
    version = settings::ApplicationInfo::load(build / "Info.json").string("CFBundleVersion");
  } catch (const settings::ApplicationInfoError&) {
  }
  // The signature covers the archive alone, so the version is taken from the unpacked Info.json.
  // If 5 is installed, the feed announces 7 and the archive holds 4, then 4 differs from 7 and the
  // build is refused. If the feed and the archive both say 5, it is refused as not newer.
  const auto announced = version ? compareBuildVersions(*version, item.version) : std::nullopt;
  if (!announced || *announced != std::strong_ordering::equal || !isNewerBuild(*version, currentVersion)) {
    throw UpdaterError(UpdaterErrorCode::notNewer, "The update is not a newer build than the one installed.");
  }
  const fs::path program = build / installation.program();
  // symlink_status looks at the entry itself, so a link in the program's place is refused even if
  // it leads to an executable.
  if (!fs::is_regular_file(fs::symlink_status(program)) || ::access(program.c_str(), X_OK) != 0) {
    throw UpdaterError(UpdaterErrorCode::unsafeArchive, "The update archive was refused: it does not hold the program.");
  }
}

}  // namespace

// Marks the updater as alive: queued callbacks hold a weak_ptr to it and do nothing once it has
// expired. That test protects `this` only if the updater is destroyed on the thread where the
// callbacks run. The mutex and the condition serve the scheduler's sleep alone, and nothing
// notifies them.
struct StandardUpdater::Shared {
  std::mutex mutex;
  std::condition_variable_any wake;
};

StandardUpdater::StandardUpdater(UpdaterEnvironment environment, UpdaterDelegate& delegate,
                                 std::unique_ptr<UserDriver> driver)
    : environment_(std::move(environment)), delegate_(delegate), driver_(std::move(driver)), shared_(std::make_shared<Shared>()) {}

StandardUpdater::~StandardUpdater() {
  // Assigning an empty jthread requests a stop and joins. Both threads have therefore ended before
  // the staging folder, into which the worker writes, is removed.
  scheduler_ = {};
  worker_ = {};
  discardStaging();
}

// Settings --------------------------------------------------------------------

bool StandardUpdater::automaticallyChecksForUpdates() const {
  return environment_.defaults->boolValue(kAutomaticChecksKey).value_or(true);
}

void StandardUpdater::setAutomaticallyChecksForUpdates(bool on) {
  if (on == automaticallyChecksForUpdates()) return;
  environment_.defaults->setBool(kAutomaticChecksKey, on);
  notify();
}

bool StandardUpdater::automaticallyDownloadsUpdates() const {
  return environment_.defaults->boolValue(kAutomaticDownloadsKey).value_or(false);
}

void StandardUpdater::setAutomaticallyDownloadsUpdates(bool on) {
  if (on == automaticallyDownloadsUpdates()) return;
  environment_.defaults->setBool(kAutomaticDownloadsKey, on);
  notify();
}

// This framework never sends a system profile, whatever the host allows.
void StandardUpdater::setSendsSystemProfile(bool) {}

void StandardUpdater::observe(std::function<void()> changed) { observer_ = std::move(changed); }

void StandardUpdater::notify() {
  if (observer_) observer_();
}

bool StandardUpdater::canCheckForUpdates() const { return started_ && !cycleRunning_; }

void StandardUpdater::setCycleRunning(bool running) {
  cycleRunning_ = running;
  notify();
}

// Start and schedule ----------------------------------------------------------

void StandardUpdater::start() {
  if (started_) return;
  if (!environment_.feedUrl.starts_with("https://") || !decodePublicKey(environment_.publicKey)) {
    throw UpdaterError(UpdaterErrorCode::invalidConfiguration, "The update feed or its signing key is not valid.");
  }
  environment_.installation.checkUpdatable();
  // Set only after the checks above, so a start() that threw can be tried again.
  started_ = true;
  notify();

  const auto last = environment_.defaults->value(kLastCheckKey);
  const auto now = Clock::now();
  auto due = now + environment_.firstCheckDelay;
  if (last && last->is_number()) {
    // The interval counts from the last check, even one made in an earlier run. With a delay of 10
    // seconds and an interval of 24 hours, a check one hour ago makes the next due in 23 hours,
    // and one two days ago makes it due in 10 seconds.
    const auto afterLast = Clock::time_point(std::chrono::seconds(last->get<std::int64_t>())) +
                           std::chrono::duration_cast<Clock::duration>(environment_.checkInterval);
    due = std::max(due, afterLast);
  }
  scheduler_ = std::jthread([shared = shared_, weak = std::weak_ptr<Shared>(shared_), post = environment_.post,
                             interval = environment_.checkInterval, this, due](std::stop_token stop) mutable {
    while (true) {
      std::unique_lock lock(shared->mutex);
      // The predicate is constantly false, so a wake-up without cause goes back to waiting. Only
      // the due time or a stop request ends the wait, and stop_requested() tells the two apart.
      if (shared->wake.wait_until(lock, stop, due, [] { return false; }) || stop.stop_requested()) return;
      post([weak, this] {
        if (weak.lock()) checkInBackground();
      });
      due = Clock::now() + interval;
    }
  });
}

void StandardUpdater::checkInBackground() {
  // The setting is read at each due time, so the scheduler keeps running while automatic checks
  // are off and needs no restart when they are turned on.
  if (automaticallyChecksForUpdates()) beginCycle(false);
}

void StandardUpdater::checkForUpdates() { beginCycle(true); }

// One cycle -------------------------------------------------------------------

void StandardUpdater::runWork(std::function<std::function<void()>(std::stop_token)> work) {
  // The assignment stops and joins the previous worker, so runWork must not be called on the
  // worker thread itself. For that reason `post` has to queue its closures and not run them
  // inline. An exception caught below turns into a closure that deletes the staging folder and
  // ends the cycle through fail().
  worker_ = std::jthread([weak = std::weak_ptr<Shared>(shared_), post = environment_.post, work = std::move(work),
                          this](std::stop_token stop) {
    std::function<void()> next;
    try {
      next = work(stop);
    } catch (const Cancelled&) {
      next = [this] {
        discardStaging();
        fail(failureOf(UpdaterErrorCode::installationCanceled, "The update was cancelled."));
      };
    } catch (const UpdaterError& error) {
      next = [this, failure = error.failure()] {
        discardStaging();
        fail(failure);
      };
    } catch (const net::HttpError& error) {
      next = [this, failure = failureOf(UpdaterErrorCode::downloadFailed, error.what())] {
        discardStaging();
        fail(failure);
      };
    } catch (const std::exception& error) {
      next = [this, failure = failureOf(UpdaterErrorCode::installationFailed, error.what())] {
        discardStaging();
        fail(failure);
      };
    }
    post([weak, next = std::move(next)] {
      if (weak.lock()) next();
    });
  });
}

void StandardUpdater::beginCycle(bool userInitiated) {
  // worker_, item_ and staging_ belong to a single cycle, so a request made during one is ignored.
  if (!canCheckForUpdates()) return;
  userInitiated_ = userInitiated;
  setCycleRunning(true);
  // Saved before the feed is fetched, so a failed check counts as well and a restart does not
  // repeat it at once.
  environment_.defaults->setValue(
      kLastCheckKey, std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count());
  runWork([url = environment_.feedUrl, caFile = environment_.caFile, current = environment_.currentVersion,
           this](std::stop_token stop) -> std::function<void()> {
    net::HttpRequest request;
    request.url = url;
    request.caFile = caFile;
    request.timeout = kFeedTimeout;
    const net::HttpResponse response = net::fetch(request, kMaxFeedBytes, stop);
    if (response.status != 200) {
      throw UpdaterError(UpdaterErrorCode::feedUnreadable, statusText("The update feed could not be downloaded", response.status));
    }
    const auto item = Appcast::newest(Appcast::parse(response.body), current);
    return [this, item] { foundResult(item); };
  });
}

void StandardUpdater::foundResult(const std::optional<UpdateItem>& item) {
  if (!item) {
    // fail() comes first because it dismisses the open dialog and would otherwise close the
    // message shown next.
    fail(failureOf(UpdaterErrorCode::noUpdate, "You're up to date."));
    if (userInitiated_) driver_->showUpToDate();
    return;
  }
  item_ = item;
  delegate_.didFindValidUpdate(*item);
  if (!userInitiated_ && automaticallyDownloadsUpdates()) {
    download();
    return;
  }
  driver_->showUpdateFound(*item, [weak = std::weak_ptr<Shared>(shared_), this](UserDriver::FoundChoice choice) {
    if (!weak.lock()) return;
    if (choice == UserDriver::FoundChoice::install) {
      download();
    } else {
      finish(std::nullopt);
    }
  });
}

void StandardUpdater::download() {
  try {
    environment_.installation.checkUpdatable();
    staging_ = environment_.installation.makeStagingFolder();
  } catch (const UpdaterError& error) {
    fail(error.failure());
    return;
  }
  driver_->showDownloadStarted([weak = std::weak_ptr<Shared>(shared_), this] {
    // This only asks the worker to stop. The cycle ends later, when Cancelled is caught in runWork
    // and its closure reaches fail().
    if (weak.lock()) worker_.request_stop();
  });
  runWork([item = *item_, staging = *staging_, environment = environment_, this,
           weak = std::weak_ptr<Shared>(shared_)](std::stop_token stop) -> std::function<void()> {
    const fs::path archive = staging / kArchiveName;
    net::HttpRequest request;
    request.url = item.archiveUrl;
    request.caFile = environment.caFile;
    // Set one interval back so that the first report passes; after that at most about ten a second
    // are posted.
    auto lastReport = std::chrono::steady_clock::now() - kProgressInterval;
    const auto progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastReport < kProgressInterval) return;
      lastReport = now;
      environment.post([weak, this, received, total] {
        if (weak.lock()) driver_->showDownloadProgress(received, total);
      });
    };
    const net::HttpResponse response = net::download(request, archive, progress, stop);
    if (response.status != 200) {
      throw UpdaterError(UpdaterErrorCode::downloadFailed, statusText("The update could not be downloaded", response.status));
    }
    if (fs::file_size(archive) != item.length) {
      throw UpdaterError(UpdaterErrorCode::downloadFailed, "The update download was incomplete.");
    }
    checkCancelled(stop);
    const auto key = decodePublicKey(environment.publicKey);
    // Runs before extract(), so the archive is not unpacked unless its bytes match the signing
    // key.
    if (!key || !verifyFileSignature(archive, item.signature, *key)) {
      throw UpdaterError(UpdaterErrorCode::signatureInvalid, "The update's signature is not valid.");
    }
    const fs::path build = staging / kBuildName;
    fs::create_directory(build);
    SafeArchive::extract(archive, build, stop);
    checkUnpackedBuild(build, environment.installation, item, environment.currentVersion);
    fs::remove(archive);
    return [this] { downloaded(); };
  });
}

void StandardUpdater::downloaded() {
  delegate_.didDownloadUpdate(*item_);
  driver_->showReadyToInstall(*item_, [weak = std::weak_ptr<Shared>(shared_), this](UserDriver::ReadyChoice choice) {
    if (!weak.lock()) return;
    if (choice == UserDriver::ReadyChoice::installAndRelaunch) {
      install();
    } else {
      discardStaging();
      // Choosing later deletes the download, so another cycle has to fetch it again. fail()
      // reports this to the delegate but shows no error.
      fail(failureOf(UpdaterErrorCode::installationDeferred, "The update will be installed another time."));
    }
  });
}

void StandardUpdater::install() {
  delegate_.willInstallUpdate(*item_);
  // The delegate can postpone by returning true and calling its copy of installNow when it is
  // ready. The flag is shared between the copies, so only the first call installs, even if the
  // delegate calls it and also returns false.
  auto done = std::make_shared<bool>(false);
  auto installNow = [weak = std::weak_ptr<Shared>(shared_), done, this] {
    if (*done || !weak.lock()) return;
    *done = true;
    performInstall();
  };
  if (!delegate_.shouldPostponeRelaunch(installNow)) installNow();
}

void StandardUpdater::performInstall() {
  driver_->showInstalling();
  try {
    environment_.installation.swapIn(*staging_ / kBuildName);
  } catch (const UpdaterError& error) {
    discardStaging();
    fail(error.failure());
    return;
  }
  try {
    // relaunch_ keeps the write end of the pipe open, so a new program waiting in
    // Relaunch::awaitPredecessor goes on waiting until this process exits or relaunch_ is
    // released, or until its own time limit passes.
    relaunch_.emplace(Relaunch::start(environment_.installation.programPath()));
  } catch (const UpdaterError& error) {
    environment_.installation.rollBack();
    discardStaging();
    fail(error.failure());
    return;
  }
  discardStaging();
  driver_->dismiss();
  finish(std::nullopt);
  // Comes last, so that the staging folder is gone and the delegate has heard of the finished
  // cycle before the program is asked to quit.
  if (environment_.terminate) environment_.terminate();
}

void StandardUpdater::fail(const UpdateFailure& failure) {
  driver_->dismiss();
  const bool usersOwnChoice = failure.code == static_cast<int>(UpdaterErrorCode::noUpdate) ||
                              failure.code == static_cast<int>(UpdaterErrorCode::installationCanceled) ||
                              failure.code == static_cast<int>(UpdaterErrorCode::installationDeferred);
  // The user sees errors only for checks they asked for and outcomes they did not choose; the
  // delegate is told of every failure. The dismiss() above must come first, or it would close this
  // message.
  if (userInitiated_ && !usersOwnChoice) driver_->showUpdateError(failure.description);
  delegate_.didAbortWithError(failure);
  finish(failure);
}

void StandardUpdater::finish(const std::optional<UpdateFailure>& failure) {
  item_.reset();
  // The cycle is marked as over before the delegate is told, so the delegate can start a new check
  // from within that call.
  setCycleRunning(false);
  delegate_.didFinishUpdateCycle(failure);
}

void StandardUpdater::discardStaging() {
  if (!staging_) return;
  std::error_code ignored;
  fs::remove_all(*staging_, ignored);
  staging_.reset();
}

}  // namespace tovrin::updater

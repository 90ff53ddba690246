/*
 * Runs whole update cycles against a local HTTPS server, a temporary installation and a real small
 * program that gets installed and started. A test publishes a feed and archive, makes an updater,
 * starts it, asks for a check and then pumps the queue until the cycle ends. The recording
 * delegate and the answering driver write to one event list, so the order of host calls and
 * dialogs can be compared as a whole. The parameterised suite feeds bad updates through the same
 * path and compares the installation before and after.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "LocalHttpServer.h"
#include "ScopedEnv.h"
#include "TemporaryFolder.h"
#include "TestCertificate.h"
#include "UpdateFixtures.h"
#include "settings/UserDefaults.h"
#include "updater/StandardUpdater.h"

namespace tovrin::updater {
namespace {

using namespace testing;
using net::testing::LocalHttpServer;
using net::testing::TestCertificate;
using tovrin::testing::ScopedEnv;
using tovrin::testing::TemporaryFolder;

// Records what the framework tells its host.
struct RecordingDelegate : UpdaterDelegate {
  // The driver appends here too, which keeps dialogs and host calls in one sequence.
  std::vector<std::string> events;
  std::vector<UpdateFailure> aborts;
  bool postpone = false;
  std::function<void()> heldInstall;
  // Counts successful and failed cycles alike; the tests poll it to learn that a cycle is over.
  int cyclesFinished = 0;

  void didFindValidUpdate(const UpdateItem& item) override { events.push_back("found " + item.version); }
  void didDownloadUpdate(const UpdateItem& item) override { events.push_back("downloaded " + item.version); }
  void willInstallUpdate(const UpdateItem& item) override { events.push_back("will install " + item.version); }
  void didAbortWithError(const UpdateFailure& failure) override {
    aborts.push_back(failure);
    events.push_back("abort " + std::to_string(failure.code));
  }
  void didFinishUpdateCycle(const std::optional<UpdateFailure>&) override { ++cyclesFinished; }
  bool shouldPostponeRelaunch(std::function<void()> install) override {
    events.push_back("postpone?");
    // The callback is kept after use, so a test can call it a second time.
    if (postpone) heldInstall = install;
    return postpone;
  }
};

// Answers every dialog as a user who wants the update.
struct AnsweringDriver : UserDriver {
  // Borrowed from the delegate, which must outlive the driver.
  std::vector<std::string>* log;
  std::vector<UpdateItem> shown;
  explicit AnsweringDriver(std::vector<std::string>* events) : log(events) {}
  void showUpdateFound(const UpdateItem& item, std::function<void(FoundChoice)> reply) override {
    shown.push_back(item);
    log->push_back("dialog found");
    // Answers before returning, so the updater must cope with a reply that arrives while it is
    // still showing the dialog.
    reply(FoundChoice::install);
  }
  void showDownloadStarted(std::function<void()>) override {}
  void showDownloadProgress(std::uint64_t, std::optional<std::uint64_t>) override {}
  void showReadyToInstall(const UpdateItem&, std::function<void(ReadyChoice)> reply) override {
    log->push_back("dialog ready");
    reply(ReadyChoice::installAndRelaunch);
  }
  void showInstalling() override {}
  void showUpToDate() override { log->push_back("dialog up to date"); }
  void showUpdateError(const std::string& message) override { log->push_back("dialog error: " + message); }
  void dismiss() override {}
};

// The members are public because the refusal cases call publish and truncateArchive from lambdas
// outside the class.
class StandardUpdaterTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The installation gets a parent folder of its own, so defaults.json and the report, which lie
    // at the top of the temporary folder, do not show up as its neighbours.
    installation_ = folder_ / "prefix" / "libexec" / "stand-in";
    fs::create_directories(installation_);
    fs::copy_file(TOVRIN_STAND_IN, installation_ / "stand-in");
    // Build 1 on disk has to agree with the currentVersion that makeUpdater sets.
    foundation::writeFileAtomically(installation_ / "Info.json", infoJson("1"));
    server_ = std::make_unique<LocalHttpServer>(TestCertificate::shared().certificate(),
                                                TestCertificate::shared().key());
    // The handlers read feed_ and archive_ when a request comes in, so a test can publish after
    // the server has started, but should do so before the check.
    server_->routes().Get("/appcast.xml", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(feed_, "application/rss+xml");
    });
    server_->routes().Get("/update.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive_, "application/gzip");
    });
    server_->start();
  }

  // Publishes `entries` as build `build`, signed with `keys_` unless
  // `signature` is given; `announced` overrides the length in the feed.
  void publish(const std::string& build, const std::vector<Entry>& entries,
               std::optional<std::string> signature = std::nullopt, std::optional<std::uint64_t> announced = {}) {
    // The archive comes first because the item's length and signature are computed from its bytes.
    archive_ = makeArchive(entries);
    UpdateItem item{.title = "Stand-in " + build, .version = build, .shortVersion = "1." + build + ".0",
                    .notes = "Faster & <safer>", .archiveUrl = server_->url("/update.tar.gz"),
                    .length = announced.value_or(archive_.size()), .signature = signature.value_or(keys_.sign(archive_))};
    feed_ = feed(item);
  }

  // Called after publish, this leaves the feed with the length and signature of the whole archive
  // while the server sends a shorter one.
  void truncateArchive(std::size_t size) { archive_.resize(size); }

  // `adjust` changes the environment before the updater is made.
  std::unique_ptr<StandardUpdater> makeUpdater(std::optional<std::string> publicKey = std::nullopt,
                                               const std::function<void(UpdaterEnvironment&)>& adjust = {}) {
    UpdaterEnvironment environment;
    environment.feedUrl = server_->url("/appcast.xml");
    // A test can pass a malformed key here; otherwise it is the public half of the pair that
    // publish signs with.
    environment.publicKey = publicKey.value_or(keys_.publicKey);
    environment.currentVersion = "1";
    environment.installation = Installation(installation_, "stand-in");
    environment.defaults = defaults_;
    // Work the updater posts waits in queue_ and runs on the test's thread, when the test pumps
    // the queue.
    environment.post = queue_.poster();
    // Counts the request instead of ending the process, so the test can go on to look at the
    // installed files.
    environment.terminate = [this] { ++terminations_; };
    environment.caFile = TestCertificate::shared().certificate();
    // An hour is far beyond the 30 seconds a test waits, so no scheduled check mixes with the one
    // a test asks for.
    environment.firstCheckDelay = std::chrono::hours(1);
    // Runs after the defaults are set, so it can replace each of them.
    if (adjust) adjust(environment);
    auto driver = std::make_unique<AnsweringDriver>(&delegate_.events);
    // Taken before the move hands the driver to the updater; the pointer is valid only as long as
    // that updater lives.
    driver_ = driver.get();
    return std::make_unique<StandardUpdater>(std::move(environment), delegate_, std::move(driver));
  }

  // Runs one user-initiated check to its end.
  void checkToTheEnd(StandardUpdater& updater) {
    // The order matters: until start has succeeded the updater reports that it cannot check.
    updater.start();
    updater.checkForUpdates();
    // The condition holds as soon as one cycle has finished, so this helper suits the first check
    // of a test. A failed ASSERT leaves just this helper, not the calling test.
    ASSERT_TRUE(queue_.runUntil([&] { return delegate_.cyclesFinished > 0; }));
  }

  fs::path report() const { return folder_ / "report.txt"; }

  // Nothing but the installation is left beside it: no staging folder, no kept build.
  std::vector<std::string> besideInstallation() const {
    // The installation itself is in the list, so a tidy result has exactly one name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(installation_.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Declared first because defaults_ is built from its path, and members are initialised in the
  // order of declaration.
  TemporaryFolder folder_;
  fs::path installation_;
  KeyPair keys_ = KeyPair::make();
  std::shared_ptr<settings::UserDefaults> defaults_ =
      std::make_shared<settings::UserDefaults>(folder_ / "defaults.json");
  std::unique_ptr<LocalHttpServer> server_;
  std::string feed_;
  std::string archive_;
  MainQueue queue_;
  RecordingDelegate delegate_;
  AnsweringDriver* driver_ = nullptr;
  int terminations_ = 0;
};

TEST_F(StandardUpdaterTest, GoodUpdateIsInstalledAndTheNewBuildStarts) {
  ScopedEnv reportTo("TOVRIN_STAND_IN_REPORT", report().c_str());
  publish("2", standInBuild("2"));
  auto updater = makeUpdater();
  checkToTheEnd(*updater);

  EXPECT_EQ(delegate_.events, (std::vector<std::string>{"found 2", "dialog found", "downloaded 2", "dialog ready",
                                                        "will install 2", "postpone?"}));
  ASSERT_EQ(driver_->shown.size(), 1u);
  // The notes were escaped on their way into the feed and must come back as the original
  // characters.
  EXPECT_EQ(driver_->shown[0].notes, "Faster & <safer>");
  EXPECT_EQ(terminations_, 1);
  EXPECT_EQ(foundation::readFile(installation_ / "Info.json"), infoJson("2"));
  // The link text stays relative, so it still leads to the program in the folder where the build
  // ends up.
  EXPECT_EQ(fs::read_symlink(installation_ / "share" / "program"), "../stand-in");

  // The new build waits for this run to end; ending it lets the build go on.
  EXPECT_FALSE(fs::exists(report()));
  updater.reset();
  // The file exists before anything is written to it, so its size is checked too. The existence
  // test comes first because file_size throws for a missing file.
  ASSERT_TRUE(queue_.runUntil([&] { return fs::exists(report()) && fs::file_size(report()) > 0; }));
  EXPECT_EQ(foundation::readFile(report()), (installation_ / "stand-in").string() + "\n2\n");
  // The started build removed the one kept for it; nothing else is left.
  ASSERT_TRUE(queue_.runUntil([&] { return besideInstallation().size() == 1; }));
  EXPECT_EQ(besideInstallation(), std::vector<std::string>{"stand-in"});
}

TEST_F(StandardUpdaterTest, PostponedRelaunchInstallsOnceWhenTheHostLetsItGo) {
  ScopedEnv reportTo("TOVRIN_STAND_IN_REPORT", report().c_str());
  publish("2", standInBuild("2"));
  delegate_.postpone = true;
  auto updater = makeUpdater();
  updater->start();
  updater->checkForUpdates();
  // Waits for the held callback rather than for the end of the cycle, because a postponed cycle
  // stays open, as the two checks below show.
  ASSERT_TRUE(queue_.runUntil([&] { return static_cast<bool>(delegate_.heldInstall); }));
  EXPECT_EQ(foundation::readFile(installation_ / "Info.json"), infoJson("1"));
  EXPECT_FALSE(updater->canCheckForUpdates());

  // The second call must have no effect: one termination and one finished cycle are expected after
  // both. The queue is not pumped in between, so the installation has to be complete when the
  // first call returns.
  delegate_.heldInstall();
  delegate_.heldInstall();
  EXPECT_EQ(terminations_, 1);
  EXPECT_EQ(delegate_.cyclesFinished, 1);
  EXPECT_EQ(foundation::readFile(installation_ / "Info.json"), infoJson("2"));
}

// Each refused update leaves the installation exactly as it was.
struct Refusal {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // Receives the fixture as an argument because the cases are created before a fixture object
  // exists.
  std::function<void(StandardUpdaterTest&)> publish;
  UpdaterErrorCode code;
};

class RefusedUpdate : public StandardUpdaterTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedUpdate, LeavesTheInstallationUnchanged) {
  // Covers the parent folder, so a staging folder or kept build left beside the installation also
  // counts as a change.
  const auto before = snapshot(installation_.parent_path());
  GetParam().publish(*this);
  auto updater = makeUpdater();
  checkToTheEnd(*updater);
  ASSERT_EQ(delegate_.aborts.size(), 1u);
  EXPECT_EQ(delegate_.aborts[0].domain, kErrorDomain);
  EXPECT_EQ(delegate_.aborts[0].code, static_cast<int>(GetParam().code)) << delegate_.aborts[0].description;
  EXPECT_EQ(terminations_, 0);
  // A refusal must close the cycle, so that the user can try again.
  EXPECT_TRUE(updater->canCheckForUpdates());
  EXPECT_EQ(snapshot(installation_.parent_path()), before);
}

TEST_F(StandardUpdaterTest, KeysOfAnyLengthButThirtyTwoBytesAreRefusedAtStart) {
  // Encoded, 31, 32 and 33 bytes all give 44 characters of base64, so the length of the text
  // cannot tell them apart; the decoded size has to be checked.
  for (std::size_t length : {31u, 33u}) {
    const std::vector<unsigned char> bytes(length, 7);
    auto updater = makeUpdater(KeyPair::base64(bytes.data(), bytes.size()));
    try {
      updater->start();
      FAIL() << "a key of " << length << " bytes was accepted";
    } catch (const UpdaterError& error) {
      EXPECT_EQ(error.code(), UpdaterErrorCode::invalidConfiguration);
    }
    EXPECT_FALSE(updater->canCheckForUpdates());
  }
}

TEST_F(StandardUpdaterTest, AnInstallationOfAnotherUserDoesNotUpdateItself) {
  // Permission bits do not stop root, so root gives the folder to another user id instead. An
  // ordinary user cannot give files away and takes away the write permission.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(installation_.c_str(), 65534, 65534), 0);
  } else {
    fs::permissions(installation_, fs::perms::owner_read | fs::perms::owner_exec);
  }
  auto updater = makeUpdater();
  try {
    updater->start();
    FAIL() << "an installation that is not the user's was accepted";
  } catch (const UpdaterError& error) {
    EXPECT_EQ(error.code(), UpdaterErrorCode::installationNotWritable);
    EXPECT_EQ(error.failure().domain, kErrorDomain);
  }
  EXPECT_FALSE(updater->canCheckForUpdates());
  // Deleting what is inside a folder needs write permission on it, so the permission is restored
  // before cleanup.
  fs::permissions(installation_, fs::perms::owner_all);
}

TEST_F(StandardUpdaterTest, SettingsDefaultToChecksOnAndDownloadsOffAndPersist) {
  auto updater = makeUpdater();
  int changes = 0;
  updater->observe([&] { ++changes; });
  EXPECT_TRUE(updater->automaticallyChecksForUpdates());
  EXPECT_FALSE(updater->automaticallyDownloadsUpdates());
  updater->setAutomaticallyChecksForUpdates(false);
  updater->setAutomaticallyDownloadsUpdates(true);
  // Repeats the value already set, so observers are not told: three calls, two changes.
  updater->setAutomaticallyDownloadsUpdates(true);
  EXPECT_EQ(changes, 2);
  // A second object reads the same file while the updater is still alive, which shows that the
  // settings have already reached the disk.
  const settings::UserDefaults reread(folder_ / "defaults.json");
  EXPECT_EQ(reread.boolValue(StandardUpdater::kAutomaticChecksKey), false);
  EXPECT_EQ(reread.boolValue(StandardUpdater::kAutomaticDownloadsKey), true);
}

TEST_F(StandardUpdaterTest, CanCheckOnlyWhenStartedAndNoCycleRuns) {
  // Offers the build that is already running, so the cycle ends without an installation.
  publish("1", standInBuild("1"));
  auto updater = makeUpdater();
  EXPECT_FALSE(updater->canCheckForUpdates());
  updater->start();
  EXPECT_TRUE(updater->canCheckForUpdates());
  updater->checkForUpdates();
  // Asked before the queue is pumped: the cycle counts as running from the moment of the call.
  EXPECT_FALSE(updater->canCheckForUpdates());
  ASSERT_TRUE(queue_.runUntil([&] { return delegate_.cyclesFinished == 1; }));
  EXPECT_TRUE(updater->canCheckForUpdates());
  // Finding nothing new reaches the host as an abort, yet the user sees a plain message rather
  // than an error.
  EXPECT_EQ(delegate_.events, (std::vector<std::string>{"abort 1001", "dialog up to date"}));
}

TEST_F(StandardUpdaterTest, ScheduledChecksRunWhileAutomaticChecksAreOn) {
  publish("1", standInBuild("1"));
  auto updater = makeUpdater(std::nullopt, [](UpdaterEnvironment& environment) {
    environment.firstCheckDelay = std::chrono::milliseconds(0);
    environment.checkInterval = std::chrono::milliseconds(50);
  });
  updater->start();
  // Two cycles are needed to show that the check repeats; one could be the first delayed check
  // alone.
  ASSERT_TRUE(queue_.runUntil([&] { return delegate_.cyclesFinished >= 2; }));
  // A background check that finds nothing shows no dialog.
  EXPECT_EQ(std::count(delegate_.events.begin(), delegate_.events.end(), "dialog up to date"), 0);

  updater->setAutomaticallyChecksForUpdates(false);
  // Gives a check that was already under way time to finish before the count is taken. The 400 ms
  // that follow would hold eight intervals of 50 ms, so a timer still running would show.
  queue_.runFor(std::chrono::milliseconds(100));
  const int finished = delegate_.cyclesFinished;
  queue_.runFor(std::chrono::milliseconds(400));
  EXPECT_EQ(delegate_.cyclesFinished, finished);
}

std::vector<Entry> withExtra(std::vector<Entry> entries, Entry extra) {
  // The extra entry goes last, so everything before it belongs to a normal build.
  entries.push_back(std::move(extra));
  return entries;
}

// Each case names the stage that must refuse it. With "ArchiveOlderThanItsItem" the feed promises
// build 3, which passes the first comparison, but the Info.json inside says 1, so the refusal has
// to come from the unpacked build.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedUpdate,
    ::testing::Values(
        Refusal{"BadSignature",
                [](StandardUpdaterTest& t) {
                  // The signature is well formed, but comes from a second pair, while the updater
                  // holds the public key of keys_.
                  const KeyPair other = KeyPair::make();
                  t.publish("2", standInBuild("2"), other.sign(makeArchive(standInBuild("2"))));
                },
                UpdaterErrorCode::signatureInvalid},
        Refusal{"SameBuild", [](StandardUpdaterTest& t) { t.publish("1", standInBuild("1")); },
                UpdaterErrorCode::noUpdate},
        Refusal{"OlderBuild", [](StandardUpdaterTest& t) { t.publish("0", standInBuild("0")); },
                UpdaterErrorCode::noUpdate},
        Refusal{"ArchiveOlderThanItsItem",
                [](StandardUpdaterTest& t) { t.publish("3", standInBuild("1")); },
                UpdaterErrorCode::notNewer},
        Refusal{"PathTraversal",
                [](StandardUpdaterTest& t) {
                  // publish signs the archive with the right key, so the signature check passes
                  // and the entry's path must cause the refusal.
                  t.publish(
                      "2", withExtra(standInBuild("2"), {Entry::Kind::file, "../escaped", "gotcha", 0644}));
                },
                UpdaterErrorCode::unsafeArchive},
        Refusal{"AbsolutePath",
                [](StandardUpdaterTest& t) {
                  t.publish(
                      "2", withExtra(standInBuild("2"), {Entry::Kind::file, "/tmp/escaped", "gotcha", 0644}));
                },
                UpdaterErrorCode::unsafeArchive},
        Refusal{"LinkLeavingTheFolder",
                [](StandardUpdaterTest& t) {
                  // From share, the first ".." reaches the top of the build and the next two climb
                  // above it.
                  t.publish(
                      "2", withExtra(standInBuild("2"), {Entry::Kind::symlink, "share/up", "../../..", 0777}));
                },
                UpdaterErrorCode::unsafeArchive},
        Refusal{"TruncatedDownload",
                [](StandardUpdaterTest& t) {
                  auto& test = t;
                  const std::string whole = makeArchive(standInBuild("2"));
                  // The length of the whole archive is announced, and half of it is then served,
                  // so the download ends early.
                  test.publish("2", standInBuild("2"), std::nullopt, whole.size());
                  test.truncateArchive(whole.size() / 2);
                },
                UpdaterErrorCode::downloadFailed},
        Refusal{"NoProgram",
                [](StandardUpdaterTest& t) {
                  t.publish("2", {{Entry::Kind::file, "Info.json", infoJson("2"), 0644}});
                },
                UpdaterErrorCode::unsafeArchive}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

}  // namespace
}  // namespace tovrin::updater

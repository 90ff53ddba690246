// A scripted stand-in for the update framework, and a controller wired to it
// and to a statistics facade that reports to a local statistics server.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "distribution/AppUpdates.h"
#include "updater/Updater.h"

namespace tovrin::distribution::testing {

using namespace tovrin::testing;

// Does what the test says; the test plays the framework's callbacks through
// `delegate`.
struct ScriptedUpdater : updater::Updater {
  updater::UpdaterDelegate* delegate = nullptr;
  std::optional<updater::UpdaterError> startError;
  int starts = 0;
  int checks = 0;
  bool canCheck = true;
  bool automaticChecks = true;
  bool automaticDownloads = false;
  std::optional<bool> sendsSystemProfile;
  std::function<void()> observer;

  void start() override {
    ++starts;
    if (startError) throw *startError;
  }
  void checkForUpdates() override { ++checks; }
  bool canCheckForUpdates() const override { return canCheck; }
  bool automaticallyChecksForUpdates() const override { return automaticChecks; }
  void setAutomaticallyChecksForUpdates(bool on) override {
    automaticChecks = on;
    observer();
  }
  bool automaticallyDownloadsUpdates() const override { return automaticDownloads; }
  void setAutomaticallyDownloadsUpdates(bool on) override {
    automaticDownloads = on;
    observer();
  }
  void setSendsSystemProfile(bool on) override { sendsSystemProfile = on; }
  void observe(std::function<void()> changed) override { observer = std::move(changed); }
};

inline constexpr const char* kValidKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// The notebooks application's keys with a feed and a key, changed by `extra`.
inline settings::ApplicationInfo updateInfo(const StatisticsServer* server, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json keys = notebooksInfo(server).values();
  keys["TovrinUpdaterFeedURL"] = "https://updates.example.test/notebooks/appcast.xml";
  keys["TovrinUpdaterPublicEDKey"] = kValidKey;
  for (const auto& [key, value] : extra.items()) {
    if (value.is_null()) {
      keys.erase(key);
    } else {
      keys[key] = value;
    }
  }
  return settings::ApplicationInfo(keys);
}

// A controller over a scripted framework; `framework` is set once the
// controller created it.
struct Controller {
  Launch run;
  ScriptedUpdater* framework = nullptr;
  int created = 0;
  std::function<void(ScriptedUpdater&)> prepare;
  std::unique_ptr<AppUpdates> updates;
};

inline std::unique_ptr<Controller> makeController(const std::filesystem::path& store, const settings::ApplicationInfo& info,
                                                  StatisticsServer* server,
                                                  std::function<void(ScriptedUpdater&)> prepare = {}) {
  auto controller = std::make_unique<Controller>();
  controller->run = launch(store, info, server);
  // As in the applications, the facade starts before the controller.
  controller->run.facade->start();
  controller->prepare = std::move(prepare);
  Controller* raw = controller.get();
  controller->updates = std::make_unique<AppUpdates>(
      *controller->run.facade, info, [raw](updater::UpdaterDelegate& delegate) {
        auto framework = std::make_unique<ScriptedUpdater>();
        framework->delegate = &delegate;
        if (raw->prepare) raw->prepare(*framework);
        raw->framework = framework.get();
        ++raw->created;
        return framework;
      });
  return controller;
}

}  // namespace tovrin::distribution::testing

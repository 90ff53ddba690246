// The Qt application of the test program (offscreen, see CMakeLists.txt), a
// way to let its event loop run until something happens, and a facade wired
// to a local statistics server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QThread>

#include "StatisticsServer.h"
#include "TemporaryFolder.h"
#include "settings/ApplicationInfo.h"
#include "settings/UserDefaults.h"
#include "telemetry/RavlenClient.h"
#include "ui/TovrinSignals.h"

namespace tovrin::testing {

inline QApplication& application() {
  static int argc = 1;
  static char name[] = "TovrinUITests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop until `condition` holds, at most 30 seconds.
inline bool processUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

inline const telemetry::SystemFacts kFacts{.osVersion = "6.1.0", .architecture = "x86_64",
                                           .physicalMemory = std::uint64_t{16} << 30};

// One "launch" of an application: its information keys, a user-defaults
// store over the persistent file, and a facade whose client trusts the test
// server and stamps a fixed time.
struct Launch {
  std::shared_ptr<settings::UserDefaults> defaults;
  std::shared_ptr<telemetry::RavlenClient> client;
  std::unique_ptr<ui::TovrinSignals> facade;
};

inline settings::ApplicationInfo notebooksInfo(const StatisticsServer* server, const std::string& build = "57") {
  nlohmann::json keys = {
      {"CFBundleIdentifier", "app.tovrin.notebooks"},
      {"CFBundleShortVersionString", "1.4.2"},
      {"CFBundleVersion", build},
      {"CFBundleDisplayName", "Tovrin Notebooks"},
  };
  if (server != nullptr) {
    keys["TovrinRavlenEndpoint"] = server->endpoint();
    keys["TovrinRavlenKey"] = "test-key";
  }
  return settings::ApplicationInfo(keys);
}

inline Launch launch(const std::filesystem::path& storeFile, const settings::ApplicationInfo& info,
                     const StatisticsServer* server) {
  application();
  Launch result;
  result.defaults = std::make_shared<settings::UserDefaults>(storeFile);
  telemetry::RavlenSession session;
  if (server != nullptr) session.caFile = server->caFile();
  session.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1740821400)); };
  const auto context = telemetry::AppSignalContext::forApplication(info, kFacts);
  result.client = std::make_shared<telemetry::RavlenClient>(
      telemetry::RavlenConfiguration::make(info.string("TovrinRavlenEndpoint").value_or(""),
                                           info.string("TovrinRavlenKey").value_or("")),
      context, session);
  result.facade = std::make_unique<ui::TovrinSignals>(info, result.defaults, result.client, kFacts);
  return result;
}

}  // namespace tovrin::testing

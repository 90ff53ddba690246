// Waiting for changes that are posted to the main thread, by running its
// event loop. The test program's application object must exist.
#pragma once

#include <chrono>
#include <functional>

#include <QCoreApplication>

namespace tovrin::notebooks::testing {

// Runs the event loop until `done` holds or `limit` passes; true when it held.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

}  // namespace tovrin::notebooks::testing

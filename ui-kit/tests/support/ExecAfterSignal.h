// Runs a test's event loop for a signal that is meant to end it: the signal
// is raised once the loop runs, and a watchdog ends a loop still running
// after 30 seconds, so a handler that does not work fails the test instead
// of hanging it.
#pragma once

#include <csignal>

#include <QCoreApplication>
#include <QTimer>

namespace tovrin::testing {

// The exit code of a loop the watchdog ended, as timeout(1) reports one.
inline constexpr int kWatchdogExitCode = 124;

// Raises `signal` from the running event loop of the current application and
// returns the loop's exit code.
inline int execAfterRaising(int signal) {
  QTimer::singleShot(0, [signal] { std::raise(signal); });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(kWatchdogExitCode); });
  watchdog.start(30'000);
  return QCoreApplication::exec();
}

}  // namespace tovrin::testing

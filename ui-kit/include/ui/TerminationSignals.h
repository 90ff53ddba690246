// Turns SIGTERM, SIGINT and SIGHUP into a normal termination of the Qt
// application, so a logout or a plain `kill` ends a run the way an accepted
// quit does: the event loops end, QCoreApplication::aboutToQuit is emitted
// and, with it, the running work is cancelled and the statistics facade
// removes its session marker.
//
// A signal is not a user's quit: it does not close the windows first, so no
// quit guard can refuse it or leave an alert waiting for a click.
#pragma once

class QCoreApplication;

namespace tovrin::ui {

class TerminationSignals {
 public:
  TerminationSignals() = delete;

  // Installs the handlers once per process; later calls do nothing. The
  // signal handler only writes one byte to a socket that the event loop
  // watches, which is all a handler may safely do.
  static void quitOn(QCoreApplication& application);
};

}  // namespace tovrin::ui

// Turns SIGTERM, SIGINT and SIGHUP into a normal quit of the Qt application,
// so a logout or a plain `kill` ends a run the way the quit command does:
// QCoreApplication::aboutToQuit is emitted and, with it, the statistics
// facade removes its session marker.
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

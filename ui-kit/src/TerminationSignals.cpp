#include "ui/TerminationSignals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <mutex>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace tovrin::ui {
namespace {

int wakeSockets[2] = {-1, -1};  // [0] written by the handler, [1] watched by the event loop

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(wakeSockets[0], &byte, 1);
}

}  // namespace

void TerminationSignals::quitOn(QCoreApplication& application) {
  static std::once_flag installed;
  std::call_once(installed, [&application] {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeSockets) != 0) return;
    auto* notifier = new QSocketNotifier(wakeSockets[1], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
      char buffer[16];
      while (::read(wakeSockets[1], buffer, sizeof buffer) > 0) {
      }
      // exit() rather than quit(): quit() first asks every window to close,
      // and a window that refuses would keep the process running.
      QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  });
}

}  // namespace tovrin::ui

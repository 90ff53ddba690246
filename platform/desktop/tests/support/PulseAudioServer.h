// A private PulseAudio server for one test: its own folder, runtime folder
// and socket, only the modules named here (a null source "tovrin_mic", which
// is the default microphone, and the native protocol on the private socket
// with anonymous access), no idle exit, no session bus, no real-time
// scheduling. As root the daemon only warns that it is not meant to run so;
// the private HOME and XDG folders keep it away from any other server.
//
// pactl() drives the server from outside, as another program would. Every
// wait is bounded; the destructor stops the server.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TemporaryFolder.h"

extern char** environ;

namespace tovrin::testing {

class PulseAudioServer {
 public:
  static constexpr const char* kMicrophone = "tovrin_mic";

  PulseAudioServer() {
    std::filesystem::create_directories(folder_ / "runtime");
    ::chmod((folder_ / "runtime").c_str(), 0700);
    start();
  }
  ~PulseAudioServer() { stop(); }
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;

  std::string address() const { return "unix:" + socket().string(); }

  // Starts the daemon (again, after stop()) and waits until it answers.
  void start() {
    if (pid_ > 0) return;
    std::filesystem::remove(socket());
    pid_ = spawn({"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--disable-shm=yes", "--high-priority=no", "--realtime=no",
                  "--log-target=file:" + (folder_ / "server.log").string(),
                  std::string("-L") + "module-null-source source_name=" + kMicrophone,
                  "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket().string()},
                 folder_ / "server.out");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pactl({"info"})) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("pulseaudio exited: " + log());
      }
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("pulseaudio did not answer within 10 s: " + log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Ends the daemon: SIGTERM, then SIGKILL when it has not left after 5 s.
  void stop() {
    if (pid_ <= 0) return;
    resume();
    ::kill(pid_, SIGTERM);
    if (!waitFor(pid_, std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      waitFor(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
  }

  // The daemon stops answering (it is stopped, its sockets stay open), and
  // answers again.
  void pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

  // Runs pactl against this server; its standard output when it exits with 0
  // within 10 s.
  std::optional<std::string> pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"pactl", "--server=" + address()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto output = folder_ / "pactl.out";
    const pid_t child = spawn(command, output);
    if (child <= 0) return std::nullopt;
    const auto status = waitFor(child, std::chrono::seconds(10));
    if (!status) {
      ::kill(child, SIGKILL);
      waitFor(child, std::chrono::seconds(5));
      return std::nullopt;
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Whether a source is muted, as pactl reads it.
  std::optional<bool> sourceMuted(const std::string& source) const {
    const auto output = pactl({"get-source-mute", source});
    if (!output) return std::nullopt;
    if (output->find("Mute: yes") != std::string::npos) return true;
    if (output->find("Mute: no") != std::string::npos) return false;
    return std::nullopt;
  }

  // Adds a second null source and makes it the default microphone.
  bool switchDefaultTo(const std::string& source) const {
    return pactl({"load-module", "module-null-source", "source_name=" + source}) &&
           pactl({"set-default-source", source});
  }

  std::string log() const {
    std::ifstream in(folder_ / "server.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path socket() const { return folder_ / "native"; }

  // The environment of the children: ours, with a private home and XDG
  // folders, no display and an unreachable session bus.
  std::vector<std::string> environment() const {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string variable = *entry;
      const std::string name = variable.substr(0, variable.find('='));
      if (name == "HOME" || name == "XDG_RUNTIME_DIR" || name == "XDG_CONFIG_HOME" || name == "DISPLAY" ||
          name == "DBUS_SESSION_BUS_ADDRESS" || name == "PULSE_SERVER") {
        continue;
      }
      result.push_back(variable);
    }
    result.push_back("HOME=" + folder_.path().string());
    result.push_back("XDG_RUNTIME_DIR=" + (folder_ / "runtime").string());
    result.push_back("XDG_CONFIG_HOME=" + (folder_ / "config").string());
    result.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder_ / "no-bus").string());
    return result;
  }

  pid_t spawn(const std::vector<std::string>& command, const std::filesystem::path& output) const {
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto variables = environment();
    std::vector<char*> envp;
    for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child = -1;
    const int failed = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error(std::string("Could not start ") + argv[0] + ": " + std::strerror(failed));
    return child;
  }

  // The exit status of `child`, when it ends within `timeout`.
  static std::optional<int> waitFor(pid_t child, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t ended = ::waitpid(child, &status, WNOHANG);
      if (ended == child) return status;
      if (ended < 0) return std::nullopt;
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  TemporaryFolder folder_;
  pid_t pid_ = -1;
};

}  // namespace tovrin::testing

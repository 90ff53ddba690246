/*
 * Tests desktopWindows against a real X server that is started for the test. VirtualDisplay runs
 * Xvfb, and Client sets the window and root properties that the listing reads over a connection of
 * its own. Client requests are buffered, so sync() has to come between setting properties and
 * listing.
 */
#include "desktop/DesktopWindows.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <string>

#include "ScopedEnv.h"

namespace tovrin::desktop {
namespace {

// A private Xvfb server for one test, on the display number it picks.
class VirtualDisplay {
 public:
  // With -displayfd, Xvfb picks a free display number and writes it to the pipe once it is ready,
  // so reading the number also waits for the server to start.
  VirtualDisplay() {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipeFds[0]);
      // The pipe's write end stays open across exec, and the child is told its descriptor number.
      const std::string fd = std::to_string(pipeFds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent has closed its own write end, so the read ends if Xvfb exits or cannot be run.
    // The number is then empty and the constructor throws instead of hanging.
    std::string number;
    char c;
    while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(pipeFds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    // The number 99 gives the display name ":99".
    name_ = ":" + number;
  }
  ~VirtualDisplay() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Plays a program's and a window manager's part: makes windows with
// properties and lists them on the root window.
class Client {
 public:
  explicit Client(const std::string& display) : connection_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  ~Client() { xcb_disconnect(connection_); }

  // The window is never mapped; the listing goes by the root window's property and not by
  // visibility.
  xcb_window_t window() {
    const xcb_window_t id = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, screen_->root, 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
    return id;
  }
  // `length` counts items of `format` bits, not bytes: one 32-bit pid has length 1, while text
  // uses format 8 and its byte count.
  void set(xcb_window_t window, const char* name, xcb_atom_t type, std::uint8_t format, const void* data,
           std::uint32_t length) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(name), type, format, length, data);
  }
  void setText(xcb_window_t window, const char* name, const char* type, const std::string& text) {
    set(window, name, atom(type), 8, text.data(), static_cast<std::uint32_t>(text.size()));
  }
  void listClients(const std::vector<xcb_window_t>& windows) {
    set(screen_->root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW, 32, windows.data(),
        static_cast<std::uint32_t>(windows.size()));
  }
  // Asks for something trivial and waits for the reply. The server handles a connection's requests
  // in order, so the earlier ones have taken effect by then.
  void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  // Creates the atom when it does not exist (the argument 0), unlike the lookup in the tested
  // code.
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
  }

 private:
  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
};

TEST(DesktopWindows, ListsTitlesPidsAndClasses) {
  VirtualDisplay display;
  // Declared after the display, so it disconnects before the server is stopped.
  Client client(display.name());
  // Nothing has set a client list on this fresh server yet, which looks like a session whose
  // window manager offers none.
  EXPECT_EQ(desktopWindows(display.name()).unavailable,
            "Window titles are not available: the window manager does not list its windows.");

  const xcb_window_t meet = client.window();
  // This window has both titles, and the UTF-8 one must win. The next has just the old WM_NAME,
  // and the third has no properties at all.
  client.setText(meet, "_NET_WM_NAME", "UTF8_STRING", "Weekly sync \u2014 caf\u00E9 - Google Meet - Google Chrome");
  client.setText(meet, "WM_NAME", "STRING", "ignored when the UTF-8 title is there");
  const std::uint32_t pid = 4242;
  client.set(meet, "_NET_WM_PID", XCB_ATOM_CARDINAL, 32, &pid, 1);
  // The length is given because the text holds NULs: 13 + 1 + 13 + 1 = 28 bytes. Without it the
  // string would stop after "google-chrome".
  client.setText(meet, "WM_CLASS", "STRING", std::string("google-chrome\0Google-chrome\0", 28));
  const xcb_window_t legacy = client.window();
  client.setText(legacy, "WM_NAME", "STRING", "Zoom Meeting");
  const xcb_window_t bare = client.window();
  client.listClients({meet, legacy, bare});
  client.sync();

  const WindowListing listing = desktopWindows(display.name());
  ASSERT_TRUE(listing.available()) << *listing.unavailable;
  EXPECT_EQ(listing.windows,
            (std::vector<DesktopWindow>{
                {meet, 4242, "Weekly sync \u2014 caf\u00E9 - Google Meet - Google Chrome", "Google-chrome"},
                {legacy, std::nullopt, "Zoom Meeting", ""},
                {bare, std::nullopt, "", ""}}));

  // Called without an argument, the function must take the display from the environment.
  const tovrin::testing::ScopedEnv environment("DISPLAY", display.name().c_str());
  EXPECT_EQ(desktopWindows().windows.size(), 3u);
}

TEST(DesktopWindows, WithoutADisplayTheListingSaysWhy) {
  {
    const tovrin::testing::ScopedEnv noDisplay("DISPLAY", nullptr);
    EXPECT_EQ(desktopWindows().unavailable, "Window titles are not available: this session has no X11 display.");
  }
  // A display is named here but no server is expected behind it, so the failure comes from
  // connecting and has a different reason.
  EXPECT_EQ(desktopWindows(":4093").unavailable,
            "Window titles are not available: the X11 display could not be reached.");
}

}  // namespace
}  // namespace tovrin::desktop

// The top-level windows of the desktop with their titles, where the desktop
// shows them to other programs: an X11 session whose window manager keeps
// the EWMH client list (_NET_CLIENT_LIST). A Wayland session shows no other
// program's windows, and a browser's tabs other than the one on screen are
// not shown anywhere; then the listing says why it is unavailable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::desktop {

struct DesktopWindow {
  std::uint32_t id = 0;
  std::optional<int> pid;  // _NET_WM_PID, when the window gives it
  std::string title;       // _NET_WM_NAME (UTF-8), else WM_NAME
  std::string className;   // the class part of WM_CLASS ("Google-chrome", "zoom")

  friend bool operator==(const DesktopWindow&, const DesktopWindow&) = default;
};

struct WindowListing {
  std::vector<DesktopWindow> windows;     // in the window manager's order
  std::optional<std::string> unavailable; // why no windows could be listed

  bool available() const { return !unavailable; }
};

// Lists the windows of the X11 display `display` (nullopt: $DISPLAY).
// Never fails: a missing display, a refused connection or a window manager
// without a client list give an unavailable listing.
WindowListing desktopWindows(const std::optional<std::string>& display = std::nullopt);

}  // namespace tovrin::desktop

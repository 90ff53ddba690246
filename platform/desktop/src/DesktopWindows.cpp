/*
 * Asks an X server which top-level windows the window manager lists, and returns them with title,
 * process id and class. desktopWindows connects, finds the root window of the chosen screen, reads
 * the client list from it and then queries the listed windows one by one. Failures that leave no
 * list become a WindowListing carrying a reason, while a missing property just leaves that field
 * of the entry unset. Connection and replies are owned by smart pointers, so early returns release
 * them.
 */
#include "desktop/DesktopWindows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tovrin::desktop {
namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// Asks for an existing atom without creating it (the argument 1). A name no client has used yet
// gives XCB_ATOM_NONE, which property() turns into "not there" without a round trip.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The property's bytes, or nullopt when the window does not have it. Long
// enough for any title or client list (the length is in 32-bit units).
std::optional<std::string> property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t name,
                                    xcb_atom_t type) {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  // The limit 1 << 20 counts 4-byte units, so up to 4 MiB is fetched; the value length read below
  // is in bytes.
  const Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, name, type, 0, 1 << 20), nullptr));
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// WM_CLASS holds "instance\0class\0".
std::string classPart(const std::string& wmClass) {
  // For "google-chrome\0Google-chrome\0" the split is at 13, the rest is "Google-chrome\0", and
  // cutting at its NUL leaves "Google-chrome". Text without a NUL gives an empty class.
  const std::size_t split = wmClass.find('\0');
  if (split == std::string::npos) return {};
  std::string name = wmClass.substr(split + 1);
  if (const std::size_t end = name.find('\0'); end != std::string::npos) name.resize(end);
  return name;
}

WindowListing unavailable(std::string reason) { return WindowListing{{}, std::move(reason)}; }

}  // namespace

WindowListing desktopWindows(const std::optional<std::string>& display) {
  // An explicitly passed empty name is refused below; it does not fall back to DISPLAY.
  const char* name = display ? display->c_str() : std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    return unavailable("Window titles are not available: this session has no X11 display.");
  }
  int screenNumber = 0;
  const Connection connection(xcb_connect(name, &screenNumber));
  // xcb_connect reports failure through this error state and not by a null pointer, so the check
  // must come before the setup data is read.
  if (xcb_connection_has_error(connection.get())) {
    return unavailable("Window titles are not available: the X11 display could not be reached.");
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  // The screen number comes from the display name: ":0.1" gives 1, so the iterator advances once.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return unavailable("Window titles are not available: the X11 display has no such screen.");
  const xcb_window_t root = screens.data->root;

  xcb_connection_t* c = connection.get();
  const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
  const xcb_atom_t netPid = atom(c, "_NET_WM_PID");
  const std::optional<std::string> clients = property(c, root, clientList, XCB_ATOM_WINDOW);
  if (!clients) {
    return unavailable("Window titles are not available: the window manager does not list its windows.");
  }

  WindowListing listing;
  const std::size_t count = clients->size() / sizeof(xcb_window_t);
  for (std::size_t i = 0; i < count; ++i) {
    // The property is a plain byte string, so ids are copied out, not read through a cast pointer.
    // 12 bytes give three windows.
    xcb_window_t window = 0;
    std::memcpy(&window, clients->data() + i * sizeof window, sizeof window);
    DesktopWindow entry;
    entry.id = window;
    if (auto title = property(c, window, netName, utf8)) {
      entry.title = std::move(*title);
    } else if (auto legacy = property(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) {
      entry.title = std::move(*legacy);
    }
    // A property stored with another type comes back with an empty value, so the size is checked
    // before four bytes are copied.
    if (auto pid = property(c, window, netPid, XCB_ATOM_CARDINAL); pid && pid->size() >= sizeof(std::uint32_t)) {
      std::uint32_t value = 0;
      std::memcpy(&value, pid->data(), sizeof value);
      entry.pid = static_cast<int>(value);
    }
    if (auto wmClass = property(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) entry.className = classPart(*wmClass);
    listing.windows.push_back(std::move(entry));
  }
  return listing;
}

}  // namespace tovrin::desktop

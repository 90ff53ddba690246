/*
 * Checks the mapping between telemetry events and their text names in both directions. One test
 * walks the event list beside a hand-written name table, so a renamed, added, removed or reordered
 * event fails until the table agrees; the other feeds in near misses that must give no event.
 */
#include "telemetry/TovrinEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrin::telemetry {
namespace {

// The names the service knows, in catalogue order.
const std::vector<std::string> kNames = {
    "app.opened", "capture.area", "capture.screen", "capture.ocr", "capture.editor", "capture.export",
    "pulse.dashboard", "pulse.overlay", "pulse.cpu", "pulse.memory", "pulse.network", "pulse.disk",
    "pulse.gpu", "pulse.battery", "terminal.created", "terminal.split", "terminal.analytics",
    "call.recording", "call.summary", "dictation.started", "note.created", "tray.collapsed",
    "notebook.query", "note.fileopened", "note.fileopenfailed", "note.filesaved", "note.filesavefailed",
    "note.exported", "note.exportfailed", "note.imported", "note.importfailed", "quick.timerstarted",
    "quick.timercompleted", "quick.timercancelled", "quick.pomodorostarted", "quick.pomodorocompleted",
    "quick.alarmcreated", "quick.alarmcompleted", "quick.alarmcancelled", "quick.alarmdismissed",
    "quick.alarmmissed", "quick.alarmstoragefailed", "quick.notificationdenied", "quick.notificationfailed",
    "update.found", "update.downloaded", "update.installed", "update.failed", "app.uncleanexit",
};

TEST(TovrinEvent, AllFortyNineNamesInCatalogueOrder) {
  const auto& events = allTovrinEvents();
  ASSERT_EQ(events.size(), 49u);
  // Both sizes are asserted, not just expected, because the loop indexes the table by the event
  // list's size: a shorter table would be read past its end.
  ASSERT_EQ(kNames.size(), 49u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(eventName(events[i]), kNames[i]) << i;
    EXPECT_EQ(eventNamed(kNames[i]), events[i]) << kNames[i];
  }
  // The loop compares by position only; these two lines tie enumerators to their texts, at indexes
  // 22 and 48, the last.
  EXPECT_EQ(eventName(TovrinEvent::notebookQuery), "notebook.query");
  EXPECT_EQ(eventName(TovrinEvent::appUncleanExit), "app.uncleanexit");
}

TEST(TovrinEvent, OnlyAnExactNameBuildsAnEvent) {
  // Each differs slightly from a real name: wrong case, a trailing space, a bare prefix, no dot,
  // an extra underscore. Trimming or case folding in the lookup would fail here.
  for (const char* name : {"", "App.opened", "app.opened ", "app", "appOpened", "app.unclean_exit"}) {
    EXPECT_EQ(eventNamed(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace tovrin::telemetry

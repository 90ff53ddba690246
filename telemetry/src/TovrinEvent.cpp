#include "telemetry/TovrinEvent.h"

#include <utility>

namespace tovrin::telemetry {
namespace {

using Entry = std::pair<TovrinEvent, std::string_view>;

// In catalogue order; the position of each entry equals its enumerator.
constexpr std::array<Entry, kTovrinEventCount> kCatalogue{{
    {TovrinEvent::appOpened, "app.opened"},
    {TovrinEvent::captureArea, "capture.area"},
    {TovrinEvent::captureScreen, "capture.screen"},
    {TovrinEvent::captureOCR, "capture.ocr"},
    {TovrinEvent::captureEditor, "capture.editor"},
    {TovrinEvent::captureExport, "capture.export"},
    {TovrinEvent::pulseDashboard, "pulse.dashboard"},
    {TovrinEvent::pulseOverlay, "pulse.overlay"},
    {TovrinEvent::pulseCPU, "pulse.cpu"},
    {TovrinEvent::pulseMemory, "pulse.memory"},
    {TovrinEvent::pulseNetwork, "pulse.network"},
    {TovrinEvent::pulseDisk, "pulse.disk"},
    {TovrinEvent::pulseGPU, "pulse.gpu"},
    {TovrinEvent::pulseBattery, "pulse.battery"},
    {TovrinEvent::terminalCreated, "terminal.created"},
    {TovrinEvent::terminalSplit, "terminal.split"},
    {TovrinEvent::terminalAnalytics, "terminal.analytics"},
    {TovrinEvent::callRecording, "call.recording"},
    {TovrinEvent::callSummary, "call.summary"},
    {TovrinEvent::dictationStarted, "dictation.started"},
    {TovrinEvent::noteCreated, "note.created"},
    {TovrinEvent::trayCollapsed, "tray.collapsed"},
    {TovrinEvent::notebookQuery, "notebook.query"},
    {TovrinEvent::noteFileOpened, "note.fileopened"},
    {TovrinEvent::noteFileOpenFailed, "note.fileopenfailed"},
    {TovrinEvent::noteFileSaved, "note.filesaved"},
    {TovrinEvent::noteFileSaveFailed, "note.filesavefailed"},
    {TovrinEvent::noteExported, "note.exported"},
    {TovrinEvent::noteExportFailed, "note.exportfailed"},
    {TovrinEvent::noteImported, "note.imported"},
    {TovrinEvent::noteImportFailed, "note.importfailed"},
    {TovrinEvent::quickTimerStarted, "quick.timerstarted"},
    {TovrinEvent::quickTimerCompleted, "quick.timercompleted"},
    {TovrinEvent::quickTimerCancelled, "quick.timercancelled"},
    {TovrinEvent::quickPomodoroStarted, "quick.pomodorostarted"},
    {TovrinEvent::quickPomodoroCompleted, "quick.pomodorocompleted"},
    {TovrinEvent::quickAlarmCreated, "quick.alarmcreated"},
    {TovrinEvent::quickAlarmCompleted, "quick.alarmcompleted"},
    {TovrinEvent::quickAlarmCancelled, "quick.alarmcancelled"},
    {TovrinEvent::quickAlarmDismissed, "quick.alarmdismissed"},
    {TovrinEvent::quickAlarmMissed, "quick.alarmmissed"},
    {TovrinEvent::quickAlarmStorageFailed, "quick.alarmstoragefailed"},
    {TovrinEvent::quickNotificationDenied, "quick.notificationdenied"},
    {TovrinEvent::quickNotificationFailed, "quick.notificationfailed"},
    {TovrinEvent::updateFound, "update.found"},
    {TovrinEvent::updateDownloaded, "update.downloaded"},
    {TovrinEvent::updateInstalled, "update.installed"},
    {TovrinEvent::updateFailed, "update.failed"},
    {TovrinEvent::appUncleanExit, "app.uncleanexit"},
}};

constexpr bool catalogueFollowsTheEnumeration() {
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (static_cast<std::size_t>(kCatalogue[i].first) != i) return false;
  }
  return true;
}
static_assert(catalogueFollowsTheEnumeration());

}  // namespace

const std::array<TovrinEvent, kTovrinEventCount>& allTovrinEvents() {
  static const auto events = [] {
    std::array<TovrinEvent, kTovrinEventCount> result{};
    for (std::size_t i = 0; i < kCatalogue.size(); ++i) result[i] = kCatalogue[i].first;
    return result;
  }();
  return events;
}

std::string_view eventName(TovrinEvent event) { return kCatalogue.at(static_cast<std::size_t>(event)).second; }

std::optional<TovrinEvent> eventNamed(std::string_view name) {
  for (const auto& [event, value] : kCatalogue) {
    if (value == name) return event;
  }
  return std::nullopt;
}

}  // namespace tovrin::telemetry

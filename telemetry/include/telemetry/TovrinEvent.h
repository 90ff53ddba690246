// The usage-statistics events of the product family. The names are what the
// statistics service receives and must never change.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tovrin::telemetry {

enum class TovrinEvent {
  appOpened,
  captureArea,
  captureScreen,
  captureOCR,
  captureEditor,
  captureExport,
  pulseDashboard,
  pulseOverlay,
  pulseCPU,
  pulseMemory,
  pulseNetwork,
  pulseDisk,
  pulseGPU,
  pulseBattery,
  terminalCreated,
  terminalSplit,
  terminalAnalytics,
  callRecording,
  callSummary,
  dictationStarted,
  noteCreated,
  trayCollapsed,
  notebookQuery,
  noteFileOpened,
  noteFileOpenFailed,
  noteFileSaved,
  noteFileSaveFailed,
  noteExported,
  noteExportFailed,
  noteImported,
  noteImportFailed,
  quickTimerStarted,
  quickTimerCompleted,
  quickTimerCancelled,
  quickPomodoroStarted,
  quickPomodoroCompleted,
  quickAlarmCreated,
  quickAlarmCompleted,
  quickAlarmCancelled,
  quickAlarmDismissed,
  quickAlarmMissed,
  quickAlarmStorageFailed,
  quickNotificationDenied,
  quickNotificationFailed,
  updateFound,
  updateDownloaded,
  updateInstalled,
  updateFailed,
  appUncleanExit,
};

inline constexpr std::size_t kTovrinEventCount = 49;

// Every event, in catalogue order.
const std::array<TovrinEvent, kTovrinEventCount>& allTovrinEvents();

// The name sent to the service, for example "app.opened".
std::string_view eventName(TovrinEvent event);

// The event with exactly this name, or nullopt.
std::optional<TovrinEvent> eventNamed(std::string_view name);

}  // namespace tovrin::telemetry

/*
 * Reads and sets the mute state of PulseAudio sources, and finds the default one. Nothing is
 * cached: each question goes to the server through PulseConnection::run, and a callback writes the
 * answer into a local variable of the waiting method. An empty optional or false therefore covers
 * an unreachable server as well as an unknown device.
 */
#include "desktop/PulseAudioInputSystem.h"

#include <pulse/introspect.h>

#include "PulseConnection.h"

namespace tovrin::desktop {
namespace {

// Device 0 means "no device" here, but 0 is a valid source index, so ids are shifted by one:
// source 0 is device 1.
AudioDeviceID deviceFor(std::uint32_t sourceIndex) { return sourceIndex + 1; }
// Callers rule out device 0 first; it would wrap around to 4294967295.
std::uint32_t sourceIndexOf(AudioDeviceID device) { return device - 1; }

// Values other than 0 and 1 count as unknown, not as muted.
std::optional<bool> muteState(int value) {
  if (value == 0) return false;
  if (value == 1) return true;
  return std::nullopt;
}

struct Source {
  AudioDeviceID device = 0;
  std::optional<std::string> description;
  std::optional<bool> muted;
};

// Fills a Source from the one answer of a source query; an error (eol < 0)
// or the end of the list leaves it as it is.
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* data) {
  if (eol != 0 || info == nullptr) return;
  auto* source = static_cast<std::optional<Source>*>(data);
  Source found;
  found.device = deviceFor(info->index);
  if (info->description != nullptr) found.description = info->description;
  found.muted = muteState(info->mute);
  *source = found;
}

// A failed query arrives with a null info and leaves the name unset, as does a server without a
// default source.
void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
  auto* name = static_cast<std::optional<std::string>*>(data);
  if (info != nullptr && info->default_source_name != nullptr && *info->default_source_name != '\0') {
    *name = info->default_source_name;
  }
}

void onSuccess(pa_context*, int success, void* data) { *static_cast<bool*>(data) = success != 0; }

// run() being true means just that the query ended. For an index the server does not know, it ends
// without a source and `found` stays empty.
std::optional<Source> source(PulseConnection& connection, AudioDeviceID device) {
  if (device == 0) return std::nullopt;
  std::optional<Source> found;
  if (!connection.run([&](pa_context* context) {
        return pa_context_get_source_info_by_index(context, sourceIndexOf(device), &onSourceInfo, &found);
      })) {
    return std::nullopt;
  }
  return found;
}

}  // namespace

PulseAudioInputSystem::PulseAudioInputSystem() : PulseAudioInputSystem(Options{}) {}

PulseAudioInputSystem::PulseAudioInputSystem(Options options)
    : connection_(std::make_unique<PulseConnection>(std::move(options.server), options.answerTimeout,
                                                    options.quietPeriod)) {}

PulseAudioInputSystem::~PulseAudioInputSystem() = default;

// Takes two queries, because the server info holds the default source's name and not its index.
// The second starts only once the first has filled in the name.
std::optional<AudioDeviceID> PulseAudioInputSystem::defaultInputDevice() {
  std::optional<std::string> name;
  if (!connection_->run([&name](pa_context* context) { return pa_context_get_server_info(context, &onServerInfo, &name); }) ||
      !name) {
    return std::nullopt;
  }
  std::optional<Source> found;
  if (!connection_->run([&](pa_context* context) {
        return pa_context_get_source_info_by_name(context, name->c_str(), &onSourceInfo, &found);
      }) ||
      !found) {
    return std::nullopt;
  }
  return found->device;
}

// Empty both when the source is not found and when it has no description.
std::optional<std::string> PulseAudioInputSystem::deviceName(AudioDeviceID device) {
  const auto found = source(*connection_, device);
  return found ? found->description : std::nullopt;
}

// Any source that can be found counts as having a mute switch.
bool PulseAudioInputSystem::hasInputMute(AudioDeviceID device) { return source(*connection_, device).has_value(); }

std::optional<bool> PulseAudioInputSystem::inputMute(AudioDeviceID device) {
  const auto found = source(*connection_, device);
  return found ? found->muted : std::nullopt;
}

std::optional<bool> PulseAudioInputSystem::isInputMuteSettable(AudioDeviceID device) {
  if (!source(*connection_, device)) return std::nullopt;
  return true;
}

bool PulseAudioInputSystem::setInputMute(AudioDeviceID device, bool muted) {
  if (device == 0) return false;
  bool accepted = false;
  // Two conditions must hold: the operation finished, and the server reported success. `accepted`
  // is read after run() returns, when the callback has written it.
  return connection_->run([&](pa_context* context) {
           return pa_context_set_source_mute_by_index(context, sourceIndexOf(device), muted ? 1 : 0, &onSuccess,
                                                      &accepted);
         }) &&
         accepted;
}

}  // namespace tovrin::desktop

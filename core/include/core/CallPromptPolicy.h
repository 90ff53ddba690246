// When a call-recording host should offer to record: once per call, never
// again for the same call while it goes on, and again only after a quiet
// spell of `rearmInterval` seconds without any call. The host calls
// shouldPrompt at every observation with the time of that observation, so
// the policy reads no clock of its own.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/Date.h"

namespace tovrin::core {

struct CallPromptPolicy {
  std::set<std::string> handledKeys;     // calls seen since the last re-arm
  std::optional<Date> silenceStartedAt;  // start of the present stretch without a call
  double rearmInterval = 30;             // seconds

  // `callKey` names the call going on now (the host's choice of text, the
  // same for every observation of one call); absent or empty means no call.
  // A call is marked handled even when it is not `eligible`, so it does not
  // prompt later while it goes on.
  bool shouldPrompt(std::optional<std::string_view> callKey, bool eligible, Date now);
};

}  // namespace tovrin::core

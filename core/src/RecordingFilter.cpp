/*
 * Maps each filter case to its text form and back, and decides whether a recording belongs under
 * it.
 */
#include "core/RecordingFilter.h"

namespace tovrin::core {

std::optional<RecordingFilter> RecordingFilter::fromRawValue(std::string_view rawValue) {
  for (const Case value : allCases) {
    // The comparison is exact, so "all" in lower case finds nothing and gives nullopt.
    if (RecordingFilter(value).rawValue() == rawValue) return RecordingFilter(value);
  }
  return std::nullopt;
}

std::string_view RecordingFilter::rawValue() const {
  switch (value_) {
    case all:
      return "All";
    case favorites:
      return "Favorites";
    case done:
      // This text differs from the case name, and "done" is not accepted by fromRawValue.
      return "Transcribed";
    case recoverable:
      return "Recoverable";
  }
  return {};
}

bool RecordingFilter::matches(const Recording& recording) const {
  switch (value_) {
    case all:
      return true;
    case favorites:
      // A recording with no favorite value counts as not a favorite.
      return recording.favorite.value_or(false);
    case done:
      return recording.state == "done";
    case recoverable:
      // Either the recording itself or its text job may have been interrupted; a missing text job
      // does not match.
      return recording.state == "interrupted" || (recording.textJob && recording.textJob->state == "interrupted");
  }
  return false;
}

}  // namespace tovrin::core

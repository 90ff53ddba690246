// The record of one recording of the family's recordings library, as its
// "recording.json" file holds it (RecordingFile reads and writes the file).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/CallOrigin.h"
#include "core/Date.h"
#include "core/MeetingAnalysis.h"
#include "core/TextArtifact.h"
#include "core/TextJob.h"
#include "core/TranscriptSegment.h"
#include "foundation/DateFormatting.h"
#include "foundation/Json.h"
#include "foundation/Uuid.h"

namespace tovrin::core {

struct Recording {
  foundation::Uuid id;  // its upper-case form names the recording's folder
  std::string title;
  Date createdAt;
  // "recording", "transcribing", "interrupted", "done", or any other value,
  // kept as it is.
  std::string state = "recording";
  std::vector<std::string> audioFiles;          // bare file names inside the folder
  std::map<std::string, double> offsets;        // audio file name -> start on the time line, seconds
  std::vector<TranscriptSegment> segments;      // in order
  double duration = 0;                          // seconds
  std::optional<std::string> failure;           // message of the last failure or interruption
  std::optional<std::string> engine;            // carried unchanged
  std::optional<CallOrigin> callOrigin;
  std::optional<TextArtifact> summary;
  std::optional<std::map<std::string, TextArtifact>> translations;  // by language identifier
  std::optional<TextJob> textJob;
  std::optional<std::string> dictationTarget;   // carried unchanged
  std::optional<bool> favorite;                 // absent counts as not a favourite
  std::optional<MeetingAnalysis> analysis;
  std::optional<AnalysisOptions> analysisOptions;

  // A new recording made now: a random id, state "recording", nothing else.
  static Recording make(std::string title);

  // Each segment as "[mm:ss] track", a line feed and its text; blocks are
  // separated by a blank line. Minutes are not limited ("[62:05]"); a start
  // that is negative, not finite or beyond a 64-bit count of seconds shows as
  // "[00:00]".
  std::string transcriptText() const;

  // TranscriptIdentity::digest of `segments`.
  std::string transcriptDigest() const;

  // Whether `artifact` was made from the present transcript.
  bool isCurrent(const TextArtifact& artifact) const;

  // Titles (RecordingTitles.cpp). The default title of a recording created
  // at `createdAt`: "yyyy-MM-dd HH:mm · Recording", the date in `zone`.
  static std::string defaultTitle(Date createdAt, const foundation::TimeZone& zone);

  // Stores the origin of the call this recording was made in, unless it
  // already has one (then false and nothing changes). A default title
  // becomes the call's title; a title the user chose stays.
  bool attachCallOrigin(const CallOrigin& origin, const foundation::TimeZone& zone);

  // A later detection of the same call (same bundle identifier and service)
  // that now names the meeting: the stored origin gains the meeting title,
  // normalised, when it had none. The title follows when it was the call's
  // generated title. True when the meeting title was added.
  bool refineCallOrigin(const CallOrigin& later, const foundation::TimeZone& zone);

  // The file's JSON object: required members always, optional ones only when
  // present.
  foundation::Json toJson() const;
  // Strict for the eight required keys, lenient (missing or null) for the
  // rest; unknown keys are ignored; a failure in a nested record fails the
  // whole recording. Throws foundation::JsonError.
  static Recording fromJson(const foundation::Json& object);

  friend bool operator==(const Recording&, const Recording&) = default;
};

}  // namespace tovrin::core

// A meeting analysis and its marked statements, as the recording file
// holds them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/AnalysisOptions.h"
#include "core/Date.h"
#include "foundation/Json.h"
#include "foundation/Uuid.h"

namespace tovrin::core {

struct AnalysisEntry {
  foundation::Uuid id;
  AnalysisSection section = AnalysisSection::keyPoints;
  foundation::Uuid segmentID;  // the transcript segment it came from
  std::string text;
  double start = 0;  // start of that segment, in seconds
  std::string track;
  bool completed = false;

  // Every key is required.
  foundation::Json toJson() const;
  static AnalysisEntry fromJson(const foundation::Json& object);

  friend bool operator==(const AnalysisEntry&, const AnalysisEntry&) = default;
};

struct MeetingAnalysis {
  std::string sourceDigest;  // TranscriptIdentity::digest of the segments analysed
  Date createdAt;
  AnalysisOptions options;
  std::optional<std::string> summary;
  std::vector<AnalysisEntry> entries;

  // The plain-text report: "Summary" and the summary when there is one,
  // then each chosen section in the fixed order under its title, its
  // entries in stored order ("[x] "/"[ ] " for action items, "• " for the
  // rest) or "No matching excerpts found."; blocks and items are separated
  // by blank lines.
  std::string renderedText() const;

  foundation::Json toJson() const;
  static MeetingAnalysis fromJson(const foundation::Json& object);

  friend bool operator==(const MeetingAnalysis&, const MeetingAnalysis&) = default;
};

}  // namespace tovrin::core

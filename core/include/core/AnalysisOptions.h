// Which lists a meeting analysis fills, and whether it writes a summary, as
// the recording file holds them.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string_view>

#include "foundation/Json.h"

namespace tovrin::core {

// Written as the case name; any other text fails decoding.
enum class AnalysisSection { keyPoints, actions, painPoints, topics, decisions };

inline constexpr std::array<AnalysisSection, 5> kAllAnalysisSections = {
    AnalysisSection::keyPoints, AnalysisSection::actions, AnalysisSection::painPoints, AnalysisSection::topics,
    AnalysisSection::decisions};

std::string_view rawValue(AnalysisSection section);
std::optional<AnalysisSection> analysisSectionFromRawValue(std::string_view text);
// The section's heading in a rendered analysis ("Key points", "Action items", …).
std::string_view title(AnalysisSection section);

struct AnalysisOptions {
  bool includeSummary = true;
  std::set<AnalysisSection> sections{AnalysisSection::keyPoints};

  // Nothing asked for: no summary and no section.
  bool isEmpty() const { return !includeSummary && sections.empty(); }

  // Both keys are required; `sections` is an array in any order, a repeated
  // name counting once.
  foundation::Json toJson() const;
  static AnalysisOptions fromJson(const foundation::Json& object);

  friend bool operator==(const AnalysisOptions&, const AnalysisOptions&) = default;
};

// Reads a JSON string as a section; throws foundation::JsonError.
AnalysisSection decodeAnalysisSection(const foundation::Json& value);

}  // namespace tovrin::core

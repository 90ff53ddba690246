/*
 * Converts analysis options to and from JSON, naming each section by a raw value that is separate
 * from its display title. Reading a name runs rawValue backwards: analysisSectionFromRawValue
 * compares the text with each listed section's raw value, and decodeAnalysisSection turns a miss
 * into a JsonError. The raw values are therefore the stored form, and changing one makes options
 * saved under it unreadable.
 */
#include "core/AnalysisOptions.h"

#include <string>

#include "RecordCoding.h"

namespace tovrin::core {

using foundation::Json;

std::string_view rawValue(AnalysisSection section) {
  switch (section) {
    case AnalysisSection::keyPoints: return "keyPoints";
    case AnalysisSection::actions: return "actions";
    case AnalysisSection::painPoints: return "painPoints";
    case AnalysisSection::topics: return "topics";
    case AnalysisSection::decisions: return "decisions";
  }
  return {};
}

std::string_view title(AnalysisSection section) {
  switch (section) {
    case AnalysisSection::keyPoints: return "Key points";
    case AnalysisSection::actions: return "Action items";
    case AnalysisSection::painPoints: return "Pain points";
    case AnalysisSection::topics: return "Topics";
    case AnalysisSection::decisions: return "Decisions";
  }
  return {};
}

// Matches exactly: "keyPoints" finds its section, while the title "Key points" gives nullopt.
std::optional<AnalysisSection> analysisSectionFromRawValue(std::string_view text) {
  for (const AnalysisSection section : kAllAnalysisSections) {
    if (rawValue(section) == text) return section;
  }
  return std::nullopt;
}

AnalysisSection decodeAnalysisSection(const Json& value) {
  const auto section = analysisSectionFromRawValue(foundation::valueAs<std::string>(value, "an analysis section"));
  if (!section) throw foundation::JsonError("The analysis section is not one this program knows.");
  return *section;
}

Json AnalysisOptions::toJson() const {
  Json names = Json::array();
  for (const AnalysisSection section : sections) names.push_back(std::string(rawValue(section)));
  return Json{{"includeSummary", includeSummary}, {"sections", names}};
}

AnalysisOptions AnalysisOptions::fromJson(const Json& object) {
  AnalysisOptions options{foundation::required<bool>(object, "includeSummary"), {}};
  // One unknown name fails the whole decoding, as the exception leaves before options is returned.
  for (const Json& name : coding::arrayMember(object, "sections")) options.sections.insert(decodeAnalysisSection(name));
  return options;
}

}  // namespace tovrin::core

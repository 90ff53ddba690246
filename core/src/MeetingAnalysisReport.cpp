// The plain-text report of a meeting analysis.
#include "core/MeetingAnalysis.h"

namespace tovrin::core {

// Blocks follow the order of kAllAnalysisSections, and entries keep their stored order within a
// section. An entry whose section is not selected in the options is left out, even though it is
// stored.
std::string MeetingAnalysis::renderedText() const {
  std::string report;
  const auto addBlock = [&report](const std::string& block) {
    if (!report.empty()) report += "\n\n";
    report += block;
  };
  if (summary) addBlock("Summary\n\n" + *summary);
  for (const AnalysisSection section : kAllAnalysisSections) {
    if (!options.sections.contains(section)) continue;
    std::string lines;
    for (const AnalysisEntry& entry : entries) {
      if (entry.section != section) continue;
      if (!lines.empty()) lines += "\n\n";
      if (section == AnalysisSection::actions) {
        lines += (entry.completed ? "[x] " : "[ ] ") + entry.text;
      } else {
        lines += "\u2022 " + entry.text;
      }
    }
    // A selected section without entries still gets its title, followed by the fallback sentence,
    // so the reader can tell it from a section that was not selected.
    addBlock(std::string(title(section)) + "\n\n" + (lines.empty() ? "No matching excerpts found." : lines));
  }
  return report;
}

}  // namespace tovrin::core

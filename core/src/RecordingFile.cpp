/*
 * Saves a recording as pretty, sorted JSON text and loads it back. Writing encodes the whole
 * recording first and then hands the finished text to an atomic file write; reading runs the same
 * steps in reverse.
 */
#include "core/RecordingFile.h"

#include "PrettyJson.h"
#include "foundation/AtomicFile.h"

namespace tovrin::core {

std::string RecordingFile::encode(const Recording& recording) { return prettySortedJson(recording.toJson()); }

Recording RecordingFile::decode(std::string_view json) { return Recording::fromJson(foundation::parseJson(json)); }

void RecordingFile::write(const std::filesystem::path& path, const Recording& recording) {
  foundation::writeFileAtomically(path, encode(recording));
}

Recording RecordingFile::read(const std::filesystem::path& path) { return decode(foundation::readFile(path)); }

}  // namespace tovrin::core

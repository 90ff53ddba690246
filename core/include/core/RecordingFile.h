// The file "recording.json": one Recording as pretty-printed JSON with the
// members of every object in ascending key order, dates as seconds since
// 2001-01-01, upper-case ids, and absent optional fields left out, exactly
// as the family's other applications write and read it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/Recording.h"

namespace tovrin::core {

struct RecordingFile {
  static constexpr const char* kFileName = "recording.json";

  // The file's bytes. Throws foundation::JsonError for a time, duration or
  // offset that is not finite, or a text that is not valid UTF-8.
  static std::string encode(const Recording& recording);

  // Throws foundation::JsonError for text that is not JSON or does not hold
  // a valid recording.
  static Recording decode(std::string_view json);

  // Encodes first and writes only when that succeeded, atomically (a
  // temporary file renamed over `path`), so the file is never half written
  // and a failed encoding leaves it as it was.
  static void write(const std::filesystem::path& path, const Recording& recording);

  static Recording read(const std::filesystem::path& path);
};

}  // namespace tovrin::core

// The state of one model download job. The field names are the JSON keys.
//
// Writing leaves out every absent optional field; reading requires "status"
// and reads each other key as absent when it is missing or null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/Json.h"

namespace tovrin::notebookcore {

struct ModelDownload {
  // The status words, as stored and shown.
  static constexpr const char* kDownloading = "downloading";
  static constexpr const char* kCompleted = "completed";
  static constexpr const char* kAlreadyDownloaded = "already_downloaded";
  static constexpr const char* kPaused = "paused";
  static constexpr const char* kFailed = "failed";

  std::optional<std::string> job_id;  // the model id with each "/" replaced by "--"
  std::string status;
  std::optional<std::uint64_t> total_size_bytes;
  std::optional<std::uint64_t> downloaded_bytes;
  std::optional<std::string> error;  // the user-facing message of a failed job

  // True for "completed" and "already_downloaded".
  bool isComplete() const;

  // downloaded / total, at most 1.0; absent while either figure is unknown or
  // the total is 0.
  std::optional<double> fraction() const;

  nlohmann::ordered_json toJson() const;
  static ModelDownload fromJson(const foundation::Json& object);

  friend bool operator==(const ModelDownload&, const ModelDownload&) = default;
};

}  // namespace tovrin::notebookcore

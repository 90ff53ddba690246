/*
 * Describes the state of a model download and converts it to and from JSON, where unset fields are
 * left out.
 */
#include "notebookcore/ModelDownload.h"

#include <algorithm>

namespace tovrin::notebookcore {
using foundation::optional;
using foundation::required;

bool ModelDownload::isComplete() const {
  return status == kCompleted || status == kAlreadyDownloaded;
}

// Has no value while either size is unknown or the total is 0, which would mean a division by
// zero. 50 of 200 bytes give 0.25; 250 of 200 are capped at 1.0.
std::optional<double> ModelDownload::fraction() const {
  if (!total_size_bytes || *total_size_bytes == 0 || !downloaded_bytes) return std::nullopt;
  return std::min(1.0, static_cast<double>(*downloaded_bytes) / static_cast<double>(*total_size_bytes));
}

nlohmann::ordered_json ModelDownload::toJson() const {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  if (job_id) object["job_id"] = *job_id;
  object["status"] = status;
  if (total_size_bytes) object["total_size_bytes"] = *total_size_bytes;
  if (downloaded_bytes) object["downloaded_bytes"] = *downloaded_bytes;
  if (error) object["error"] = *error;
  return object;
}

// Only the status is required, matching toJson, which writes the other keys just when they are
// set.
ModelDownload ModelDownload::fromJson(const foundation::Json& object) {
  return {optional<std::string>(object, "job_id"), required<std::string>(object, "status"),
          optional<std::uint64_t>(object, "total_size_bytes"),
          optional<std::uint64_t>(object, "downloaded_bytes"), optional<std::string>(object, "error")};
}

}  // namespace tovrin::notebookcore

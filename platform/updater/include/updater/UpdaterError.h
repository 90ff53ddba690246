// Failures of the update framework. Every failure carries the framework's
// error domain and a code; the three codes a host acts on are fixed:
// noUpdate (1001, no newer build is published), installationCanceled (4007)
// and installationDeferred (4008). what() is one plain English sentence.
#pragma once

#include <stdexcept>
#include <string>

namespace tovrin::updater {

inline constexpr const char* kErrorDomain = "app.tovrin.updater";

enum class UpdaterErrorCode : int {
  noUpdate = 1001,
  feedUnreadable = 2001,
  downloadFailed = 2002,
  signatureInvalid = 3001,
  notNewer = 3002,
  unsafeArchive = 3003,
  installationFailed = 4005,
  relaunchFailed = 4006,
  installationCanceled = 4007,
  installationDeferred = 4008,
  installationNotWritable = 5001,
  invalidConfiguration = 5002,
};

// A failure as hosts receive it: the domain lets a host tell the framework's
// own codes from anyone else's.
struct UpdateFailure {
  std::string domain;
  int code = 0;
  std::string description;
};

class UpdaterError : public std::runtime_error {
 public:
  UpdaterError(UpdaterErrorCode code, const std::string& description)
      : std::runtime_error(description), code_(code) {}

  UpdaterErrorCode code() const { return code_; }
  UpdateFailure failure() const { return {kErrorDomain, static_cast<int>(code_), what()}; }

 private:
  UpdaterErrorCode code_;
};

}  // namespace tovrin::updater

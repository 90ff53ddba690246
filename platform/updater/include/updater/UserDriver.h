// The framework's own interface while it checks, downloads and installs:
// the standard one shows small dialogs (StandardUserDriver); tests answer
// with their own. Called on the main thread; each reply may be called later,
// once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "updater/UpdateItem.h"

namespace tovrin::updater {

class UserDriver {
 public:
  enum class FoundChoice { install, notNow };
  enum class ReadyChoice { installAndRelaunch, later };

  virtual ~UserDriver() = default;

  virtual void showUpdateFound(const UpdateItem& item, std::function<void(FoundChoice)> reply) = 0;
  virtual void showDownloadStarted(std::function<void()> cancel) = 0;
  virtual void showDownloadProgress(std::uint64_t received, std::optional<std::uint64_t> total) = 0;
  virtual void showReadyToInstall(const UpdateItem& item, std::function<void(ReadyChoice)> reply) = 0;
  virtual void showInstalling() = 0;
  // Only for checks the user asked for.
  virtual void showUpToDate() = 0;
  virtual void showUpdateError(const std::string& message) = 0;
  // Closes whatever is shown.
  virtual void dismiss() = 0;
};

}  // namespace tovrin::updater

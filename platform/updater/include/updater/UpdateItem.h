// One published build, as an item of the update feed describes it.
#pragma once

#include <cstdint>
#include <string>

namespace tovrin::updater {

struct UpdateItem {
  std::string title;
  // The build number ("CFBundleVersion" of the new build): what decides
  // whether the item is newer than the running build.
  std::string version;
  // The version shown to people ("CFBundleShortVersionString").
  std::string shortVersion;
  // Release notes, shown as plain text.
  std::string notes;
  // The archive: an https address, its exact length in bytes and the
  // base64 Ed25519 signature of its bytes.
  std::string archiveUrl;
  std::uint64_t length = 0;
  std::string signature;
};

}  // namespace tovrin::updater

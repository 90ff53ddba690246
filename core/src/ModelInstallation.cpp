// LocalTranscriber::installModels: the shared model's installation under
// the family's lock file.
#include "core/InstallLock.h"
#include "core/LocalTranscriber.h"
#include "foundation/Cancellation.h"

namespace tovrin::core {

void LocalTranscriber::installModels(const std::function<void()>& onWaiting, std::stop_token stop) {
  speech::SpeechToolkit& toolkit = *options_.toolkit;
  const std::filesystem::path folder = toolkit.modelDirectory();
  withInstallLock(folder.parent_path() / ".tovrin-parakeet-v3.install.lock", onWaiting,
                  [&] {
                    // Tested inside the lock, so a caller that had to wait sees models installed
                    // meanwhile and skips the download. The cancellation check that follows keeps
                    // a stopped installation from going on to the load.
                    if (!toolkit.modelsExist(folder)) toolkit.downloadModels(stop);
                    checkCancelled(stop);
                    ensureLoaded();
                  },
                  stop);
}

}  // namespace tovrin::core

// The services of the running application.
#include <string>

#include "notebookcore/LocalNotebookEngine.h"
#include "notebookcore/ModelLibrary.h"
#include "notebookcore/NotebookStore.h"
#include "notebooks/NotebookModel.h"
#include "notebooks/QtSpeaker.h"
#include "settings/DataFolders.h"
#include "settings/UserDefaults.h"

namespace tovrin::notebooks {

NotebookModel::Services NotebookModel::standardServices() {
  Services services;
  try {
    services.root = settings::notebooksDataRoot();
  } catch (const settings::DataFolderError& failure) {
    // Without a home folder there is no data root: the store fails to open
    // with the reason, and the window works without it.
    services.openStore = [message = std::string(failure.what())](const std::filesystem::path&)
        -> std::shared_ptr<notebookcore::NotebookStore> { throw settings::DataFolderError(message); };
  }
  services.defaults = settings::UserDefaults::standard();
  services.engine = std::make_shared<notebookcore::LocalNotebookEngine>(notebookcore::ModelLibrary::shared());
  services.speaker = std::make_shared<QtSpeaker>();
  return services;
}

}  // namespace tovrin::notebooks

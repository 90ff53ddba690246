// The state of the notebooks window and its only road to the notebook
// services: the notebooks, the selected notebook's sources, saved answers and
// notes, the question field, the error line, the engine status line, and the
// one long operation that may run at a time.
//
// Threads. The model is a QObject of the main thread; every property, setter,
// slot and signal belongs to that thread. Work that waits on a service runs
// off it, on two worker threads ("lanes"), and every state change it makes is
// posted back to the main thread in the order it was made; the main thread
// never waits on a service.
//   - The operation lane runs the operation started by run(), one at a time.
//     `busy` is tested and set on the main thread before it starts; a request
//     that arrives while busy is dropped without a message.
//   - The load lane runs reload(), loadSelection() and refreshModels() when
//     the views ask for them. They are not guarded by `busy` and may run
//     beside an operation. A list load assigns its three lists only while the
//     notebook it loaded is still the selected one, so the lists always show
//     the last selected notebook.
//
// An operation ends in one of three ways: normally; with an error, whose
// what() becomes the error line; or by cancellation (tovrin::Cancelled), which
// shows nothing. After an error or a cancellation the selected notebook's
// lists are reloaded before `busy` turns false. Cancellation is cooperative:
// cancel() asks the running operation to stop, and the operation stops at its
// next check.
//
// Every property has a NOTIFY signal, emitted on the main thread whenever its
// value changes (never for an assignment of an equal value); the two
// computed properties are signalled when their result changes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "foundation/Uuid.h"
#include "notebookcore/EvidenceChunk.h"
#include "notebookcore/Notebook.h"
#include "notebookcore/NotebookMessage.h"
#include "notebookcore/NotebookNote.h"
#include "notebookcore/NotebookSource.h"
#include "notebooks/SourceExtraction.h"

namespace tovrin::settings {
class UserDefaults;
}
namespace tovrin::notebookcore {
class LocalNotebookEngine;
class NotebookStore;
}  // namespace tovrin::notebookcore

namespace tovrin::notebooks {

class ModelCore;
class OperationContext;
class Speaker;
class WorkerLane;

class NotebookModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(std::vector<tovrin::notebookcore::Notebook> notebooks READ notebooks NOTIFY notebooksChanged)
  Q_PROPERTY(std::optional<tovrin::foundation::Uuid> selected READ selected WRITE setSelected NOTIFY selectedChanged)
  Q_PROPERTY(std::vector<tovrin::notebookcore::NotebookSource> sources READ sources NOTIFY sourcesChanged)
  Q_PROPERTY(std::vector<tovrin::notebookcore::NotebookMessage> messages READ messages NOTIFY messagesChanged)
  Q_PROPERTY(std::vector<tovrin::notebookcore::NotebookNote> notes READ notes NOTIFY notesChanged)
  Q_PROPERTY(QString question READ question WRITE setQuestion NOTIFY questionChanged)
  Q_PROPERTY(QString tab READ tab WRITE setTab NOTIFY tabChanged)
  Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(QString connection READ connection NOTIFY connectionChanged)
  Q_PROPERTY(QStringList models READ models NOTIFY modelsChanged)
  Q_PROPERTY(std::optional<tovrin::notebookcore::EvidenceChunk> inspecting READ inspecting WRITE setInspecting
                 NOTIFY inspectingChanged)
  Q_PROPERTY(QString engineID READ engineID WRITE setEngineID NOTIFY engineIDChanged)
  Q_PROPERTY(std::optional<tovrin::notebookcore::Notebook> selectedNotebook READ selectedNotebook
                 NOTIFY selectedNotebookChanged)
  Q_PROPERTY(bool canGenerate READ canGenerate NOTIFY canGenerateChanged)

 public:
  // The setting that remembers the chosen engine.
  static constexpr const char* kEngineSetting = "notebookEngine";
  static constexpr const char* kAskTab = "Ask";
  static constexpr const char* kNotesTab = "Notes";

  // What a model is built from. The application passes standardServices();
  // tests pass temporary folders, their own stores and a silent speaker.
  // root, defaults, engine and speaker must be set.
  struct Services {
    // The data folder: the store's database and "Originals" live here.
    std::filesystem::path root;
    // Holds kEngineSetting.
    std::shared_ptr<settings::UserDefaults> defaults;
    std::shared_ptr<notebookcore::LocalNotebookEngine> engine;
    std::shared_ptr<Speaker> speaker;
    // Records the usage event "notebook.query"; may be empty.
    std::function<void()> recordQuery;
    // How imported files are read (the transcriber's speech toolkit).
    ExtractionOptions extraction;
    // Opens the store at `root`; its failure's what() becomes the error line
    // and the model works without a store. Empty: a NotebookStore at root.
    std::function<std::shared_ptr<notebookcore::NotebookStore>(const std::filesystem::path&)> openStore;
    // How long destruction waits for running work after asking it to stop.
    std::chrono::milliseconds quitWait{5000};
  };

  // The computer's own services: the data root under the user's data folder,
  // the application's user defaults, an answer engine over the shared model
  // library and runtime, the system's speech synthesiser. recordQuery is
  // left empty for the application to fill. Without a home folder the store
  // fails to open with that reason.
  static Services standardServices();

  // Reads and repairs the engine setting, opens the store and starts the
  // first reload and model refresh on the load lane; returns without waiting
  // for them.
  explicit NotebookModel(Services services, QObject* parent = nullptr);
  // shutDown(), then releases everything.
  ~NotebookModel() override;

  NotebookModel(const NotebookModel&) = delete;
  NotebookModel& operator=(const NotebookModel&) = delete;

  // Published properties ----------------------------------------------------
  const std::vector<notebookcore::Notebook>& notebooks() const { return notebooks_; }
  const std::optional<foundation::Uuid>& selected() const { return selected_; }
  const std::vector<notebookcore::NotebookSource>& sources() const { return sources_; }
  const std::vector<notebookcore::NotebookMessage>& messages() const { return messages_; }
  const std::vector<notebookcore::NotebookNote>& notes() const { return notes_; }
  const QString& question() const { return question_; }
  const QString& tab() const { return tab_; }
  // The error line; empty hides it.
  const QString& error() const { return error_; }
  const QString& status() const { return status_; }
  bool busy() const { return busy_; }
  const QString& connection() const { return connection_; }
  const QStringList& models() const { return models_; }
  const std::optional<notebookcore::EvidenceChunk>& inspecting() const { return inspecting_; }
  const QString& engineID() const { return engineID_; }

  // The notebook of `notebooks` whose id is `selected`, if any.
  std::optional<notebookcore::Notebook> selectedNotebook() const;
  // `engineID` is a model (not "source-search") and among `models`.
  bool canGenerate() const;

  // The views set these directly. Setting `selected` does not load the
  // notebook's lists: the views call loadSelection() after it.
  void setSelected(const std::optional<foundation::Uuid>& id);
  void setQuestion(const QString& question);
  void setTab(const QString& tab);
  void setError(const QString& error);
  void setInspecting(const std::optional<notebookcore::EvidenceChunk>& passage);
  // Every assignment, equal or not, is written to kEngineSetting.
  void setEngineID(const QString& id);
  void persistEngineID();

  // Plain fields ------------------------------------------------------------
  const std::filesystem::path& root() const;
  // False when the store failed to open: creation, import, asking and notes
  // then do nothing.
  bool hasStore() const;
  // An operation of run() is running (its task exists).
  bool hasTask() const { return task_ != nullptr; }
  Speaker& speaker() const { return *speaker_; }

  // The operation runner --------------------------------------------------
  // An operation runs on the operation lane. It reports through `context`:
  // status changes, state changes for the main thread, cancellation checks
  // and the reloads. It ends normally, by throwing tovrin::Cancelled, or by
  // throwing any other std::exception, whose what() is shown.
  using Operation = std::function<void(OperationContext& context)>;

  // Starts `operation` as the window's one long operation with the status
  // line `status` and clears the error line; returns at once. Returns false,
  // and does nothing, while busy or after shutDown().
  bool run(const QString& status, Operation operation);

  // Asks running work to stop, stops speech, and waits up to
  // Services::quitWait for the lanes to finish; work still running after
  // that finishes on its own, and nothing it posts arrives any more. Later
  // requests are dropped. Called by the destructor; safe to call twice.
  void shutDown();

 public slots:
  // Lists the notebooks, selects the first when none is selected, then
  // loads the selected notebook's lists. Nothing without a store.
  void reload();
  // Loads the selected notebook's sources, messages and notes.
  void loadSelection();
  // Lists the installed models and sets the engine status line.
  void refreshModels();

  // Operations. Each returns at once; false means the request was dropped
  // (a precondition failed: no store, no notebook, blank text, busy), so a
  // sheet can keep what the user typed.

  // Creates a notebook with the trimmed title and selects it.
  bool createNotebook(const QString& title);
  // Copies each file under "Originals", extracts its parts and adds them as
  // sources of the notebook selected now, one file after another.
  bool importSources(const std::vector<std::filesystem::path>& files);
  // Answers `question` from the notebook's passages, or summarises the first
  // six sources with the local model, and saves the result as a message.
  bool ask(bool summarize);
  // Saves the answer and its references as a note of the message's notebook.
  bool saveAnswer(const tovrin::notebookcore::NotebookMessage& message);
  // Saves a note in the selected notebook; an empty title becomes
  // "Untitled note".
  bool addNote(const QString& title, const QString& text);

  // Stops any speech and speaks `text` with an installed voice of its
  // language; sets the error line when there is none. Not an operation: it
  // works while busy and never touches `busy` or `status`.
  void readAloud(const QString& text);
  void stopSpeaking();
  // The status line's Cancel: cancels the running operation, stops speech.
  void cancel();

 signals:
  void notebooksChanged();
  void selectedChanged();
  void sourcesChanged();
  void messagesChanged();
  void notesChanged();
  void questionChanged();
  void tabChanged();
  void errorChanged();
  void statusChanged();
  void busyChanged();
  void connectionChanged();
  void modelsChanged();
  void inspectingChanged();
  void engineIDChanged();
  void selectedNotebookChanged();
  void canGenerateChanged();

 private:
  friend class ModelCore;
  friend class OperationContext;

  // Main-thread assignments made by posted changes.
  void setNotebooks(std::vector<notebookcore::Notebook> notebooks);
  void setLists(std::vector<notebookcore::NotebookSource> sources, std::vector<notebookcore::NotebookMessage> messages,
                std::vector<notebookcore::NotebookNote> notes);
  void setStatus(const QString& status);
  void setBusy(bool busy);
  void setConnection(const QString& connection);
  void setModels(const QStringList& models);
  void finishOperation();
  // Emits the computed properties' signals when their results changed.
  void notifyComputed();

  void startOperation(const QString& status, Operation operation);

  std::vector<notebookcore::Notebook> notebooks_;
  std::optional<foundation::Uuid> selected_;
  std::vector<notebookcore::NotebookSource> sources_;
  std::vector<notebookcore::NotebookMessage> messages_;
  std::vector<notebookcore::NotebookNote> notes_;
  QString question_;
  QString tab_ = kAskTab;
  QString error_;
  QString status_;
  bool busy_ = false;
  QString connection_ = "Not checked";
  QStringList models_;
  std::optional<notebookcore::EvidenceChunk> inspecting_;
  QString engineID_;

  std::optional<notebookcore::Notebook> shownSelectedNotebook_;
  bool shownCanGenerate_ = false;

  const std::shared_ptr<settings::UserDefaults> defaults_;
  const std::shared_ptr<Speaker> speaker_;
  const std::function<void()> recordQuery_;
  const ExtractionOptions extraction_;
  const std::chrono::milliseconds quitWait_;
  std::shared_ptr<ModelCore> core_;
  std::shared_ptr<std::stop_source> task_;
  std::unique_ptr<WorkerLane> operationLane_;
  std::unique_ptr<WorkerLane> loadLane_;
  bool shutDown_ = false;
};

}  // namespace tovrin::notebooks

/*
 * Connects one NotebookModel to the panels of the notebook window. Changes run in a circle: a
 * panel's signal becomes a call on the model, and the model's change signal makes this view read
 * the model again and push the value into the panels. The view therefore keeps no copy of the
 * notebook state. The sheets for a new notebook, a new note and a passage are made once and
 * reused, while the settings sheet is made anew for each opening.
 */
#include "notebookswidgets/NotebookView.h"

#include <QHBoxLayout>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "foundation/Uuid.h"
#include "notebooks/NotebookModel.h"
#include "notebookswidgets/AskTab.h"
#include "notebookswidgets/ErrorBanner.h"
#include "notebookswidgets/Look.h"
#include "notebookswidgets/NewNoteSheet.h"
#include "notebookswidgets/NewNotebookSheet.h"
#include "notebookswidgets/NotebookHeader.h"
#include "notebookswidgets/NotesTab.h"
#include "notebookswidgets/PassageInspector.h"
#include "notebookswidgets/Sidebar.h"
#include "notebookswidgets/SourcesColumn.h"
#include "notebookswidgets/StatusLine.h"
#include "notebookswidgets/WelcomePanel.h"
#include "notebookswidgets/Workspace.h"
#include "ui/Styling.h"

namespace tovrin::notebooks {

NotebookView::NotebookView(NotebookModel& model, SourceChooser chooser, QWidget* parent)
    : QWidget(parent),
      model_(model),
      chooser_(std::move(chooser)),
      sidebar_(new Sidebar),
      header_(new NotebookHeader),
      body_(new QStackedWidget),
      welcome_(new WelcomePanel),
      sources_(new SourcesColumn),
      workspace_(new Workspace),
      status_(new StatusLine),
      error_(new ErrorBanner),
      newNotebook_(new NewNotebookSheet(this)),
      newNote_(new NewNoteSheet(this)),
      inspector_(new PassageInspector(this)) {
  setMinimumSize(980, 680);
  ui::applyTint(this);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(sidebar_);

  auto* column = new QVBoxLayout;
  column->setSpacing(0);
  column->addWidget(header_);
  column->addWidget(divider(this));
  auto* split = new QSplitter(Qt::Horizontal);
  split->setChildrenCollapsible(false);
  split->addWidget(sources_);
  split->addWidget(workspace_);
  split->setStretchFactor(1, 1);
  split->setSizes({250, 10000});
  // The order of these two pages matters: showNotebook() picks them by number, 0 for the welcome
  // panel and 1 for the splitter.
  body_->addWidget(welcome_);
  body_->addWidget(split);
  column->addWidget(body_, 1);
  column->addWidget(status_);
  column->addWidget(error_);
  layout->addLayout(column, 1);

  bindSidebar();
  bindNotebook();
  bindWorkspace();
  bindSheets();

  // The connections made above report later changes only, so the state the model already holds is
  // pushed into the panels once here. Without this, a model filled before the view existed would
  // show as empty until its next change.
  sidebar_->setNotebooks(model_.notebooks());
  sidebar_->setSelected(model_.selected());
  showNotebook();
  sources_->setSources(model_.sources());
  workspace_->askTab()->setMessages(model_.messages());
  workspace_->notesTab()->setNotes(model_.notes());
  workspace_->askTab()->setQuestion(model_.question());
  workspace_->setTab(model_.tab());
  status_->setStatus(model_.status());
  showBusy();
  showError();
  showInspecting();
}

void NotebookView::bindSidebar() {
  connect(&model_, &NotebookModel::notebooksChanged, this, [this] { sidebar_->setNotebooks(model_.notebooks()); });
  connect(&model_, &NotebookModel::selectedChanged, this, [this] { sidebar_->setSelected(model_.selected()); });
  connect(sidebar_, &Sidebar::newNotebookRequested, this, [this] {
    // The one sheet is reused, so a name left from an earlier opening is cleared before the sheet
    // is shown.
    newNotebook_->setName(QString());
    newNotebook_->open();
  });
  connect(sidebar_, &Sidebar::settingsRequested, this, &NotebookView::openSettings);
  // The new id is set first and loadSelection() runs last, with the selection, tab and question
  // already in place. Resetting the question keeps text typed for the previous notebook from being
  // carried over to this one.
  connect(sidebar_, &Sidebar::notebookChosen, this, [this](const foundation::Uuid& id) {
    model_.setSelected(id);
    model_.setTab(NotebookModel::kAskTab);
    model_.setQuestion(QString());
    model_.loadSelection();
  });
}

void NotebookView::bindNotebook() {
  // Any of these four changes can alter the header, the visible page or the summarize button, so
  // they share one slot that recomputes them together. The braced list compiles because the four
  // signals have the same signature; one with other parameters would need its own connect().
  for (auto change : {&NotebookModel::selectedNotebookChanged, &NotebookModel::sourcesChanged,
                      &NotebookModel::canGenerateChanged, &NotebookModel::engineIDChanged}) {
    connect(&model_, change, this, &NotebookView::showNotebook);
  }
  connect(&model_, &NotebookModel::sourcesChanged, this, [this] { sources_->setSources(model_.sources()); });
  connect(&model_, &NotebookModel::busyChanged, this, &NotebookView::showBusy);
  connect(&model_, &NotebookModel::statusChanged, this, [this] { status_->setStatus(model_.status()); });
  connect(&model_, &NotebookModel::errorChanged, this, &NotebookView::showError);
  connect(&model_, &NotebookModel::inspectingChanged, this, &NotebookView::showInspecting);

  connect(header_, &NotebookHeader::addSourcesRequested, this, &NotebookView::chooseSources);
  connect(sources_, &SourcesColumn::addSourcesRequested, this, &NotebookView::chooseSources);
  connect(welcome_, &WelcomePanel::createRequested, newNotebook_, &QDialog::open);
  // A source is shown in the same sheet as a passage by wrapping it in a chunk. The chunk gets a
  // random id because it stands for no indexed passage. Nothing is opened here: showInspecting()
  // does that when the model reports the change.
  connect(sources_, &SourcesColumn::sourceOpened, this, [this](const notebookcore::NotebookSource& source) {
    // The whole source, not one of its indexed passages.
    model_.setInspecting(
        notebookcore::EvidenceChunk{foundation::Uuid::random(), source.id, source.title, source.locator, source.text});
  });
  connect(status_, &StatusLine::cancelRequested, &model_, &NotebookModel::cancel);
  connect(error_, &ErrorBanner::dismissed, this, [this] { model_.setError(QString()); });
}

// The tab and the question are bound in both directions, so what the user types can come back
// through questionChanged. AskTab::setQuestion() must therefore cope with receiving the text it
// has just sent.
void NotebookView::bindWorkspace() {
  AskTab* ask = workspace_->askTab();
  NotesTab* notes = workspace_->notesTab();
  connect(&model_, &NotebookModel::messagesChanged, this, [this, ask] { ask->setMessages(model_.messages()); });
  connect(&model_, &NotebookModel::notesChanged, this, [this, notes] { notes->setNotes(model_.notes()); });
  connect(&model_, &NotebookModel::questionChanged, this, [this, ask] { ask->setQuestion(model_.question()); });
  connect(&model_, &NotebookModel::tabChanged, this, [this] { workspace_->setTab(model_.tab()); });

  connect(workspace_, &Workspace::tabChosen, &model_, &NotebookModel::setTab);
  // Summaries and typed questions go through the same ask() call: true asks for the summary, and
  // false, used further down, for the typed question.
  connect(workspace_, &Workspace::summarizeRequested, this, [this] { model_.ask(true); });
  connect(workspace_, &Workspace::newNoteRequested, this, [this] {
    newNote_->clear();
    newNote_->open();
  });
  connect(ask, &AskTab::questionEdited, &model_, &NotebookModel::setQuestion);
  connect(ask, &AskTab::askRequested, this, [this] { model_.ask(false); });
  connect(ask, &AskTab::passageChosen, &model_, &NotebookModel::setInspecting);
  connect(ask, &AskTab::saveRequested, &model_, &NotebookModel::saveAnswer);
  connect(ask, &AskTab::readAloudRequested, &model_, &NotebookModel::readAloud);
  connect(notes, &NotesTab::readAloudRequested, &model_, &NotebookModel::readAloud);
  connect(ask, &AskTab::stopRequested, &model_, &NotebookModel::stopSpeaking);
  connect(notes, &NotesTab::stopRequested, &model_, &NotebookModel::stopSpeaking);
}

void NotebookView::bindSheets() {
  connect(newNotebook_, &NewNotebookSheet::createRequested, this, [this](const QString& name) {
    // On failure the sheet stays open with the name still in it, so the user can try again without
    // retyping.
    if (!model_.createNotebook(name)) return;
    newNotebook_->setName(QString());
    newNotebook_->accept();
  });
  connect(newNote_, &NewNoteSheet::saveRequested, this, [this](const QString& title, const QString& text) {
    // As with notebooks, the sheet closes only if the note was added. It needs no clearing here,
    // since it is cleared before each opening.
    if (model_.addNote(title, text)) newNote_->accept();
  });
  // However the inspector was closed, the model must forget the passage, or it would go on
  // reporting one that is no longer on screen.
  connect(inspector_, &PassageInspector::closed, this, [this] { model_.setInspecting(std::nullopt); });
  connect(inspector_, &PassageInspector::readAloudRequested, &model_, &NotebookModel::readAloud);
  connect(inspector_, &PassageInspector::stopRequested, &model_, &NotebookModel::stopSpeaking);
}

void NotebookView::chooseSources() {
  // Both add buttons lead here, so the check is made here once: an import needs a notebook to go
  // into and must not start while other work is running.
  if (!model_.selectedNotebook() || model_.busy()) return;
  const std::vector<std::filesystem::path> files = chooser_(window());
  // An empty list, as when the user picks nothing, starts no import.
  if (!files.empty()) model_.importSources(files);
}

// Until this has been called, openSettings() does nothing.
void NotebookView::setSettingsServices(SettingsServices services) { settings_ = std::move(services); }

void NotebookView::openSettings() {
  // One settings sheet at a time. The dialog deletes itself on closing, so settingsSheet_ has to
  // read as null again after that, or this check would block the next opening.
  if (!settings_ || settingsSheet_) return;
  settingsSheet_ = new NotebookSettingsView(model_, *settings_, this);
  settingsSheet_->setAttribute(Qt::WA_DeleteOnClose);
  // finished is emitted whether the dialog is accepted or rejected, so the models are refreshed in
  // both cases.
  connect(settingsSheet_, &QDialog::finished, &model_, &NotebookModel::refreshModels);
  settingsSheet_->open();
}

// Recomputes everything that depends on the notebook, its sources and the engine, without asking
// which of them changed. It ends with showSummarize() because two of the button's three conditions
// may have changed too.
void NotebookView::showNotebook() {
  const auto notebook = model_.selectedNotebook();
  header_->setNotebook(notebook, NotebookHeader::countLine(model_.sources().size(), model_.canGenerate(),
                                                           model_.engineID().toStdString()));
  body_->setCurrentIndex(notebook ? 1 : 0);
  workspace_->askTab()->setHasSources(!model_.sources().empty());
  showSummarize();
}

// The button needs an idle model, at least one source and a model that can generate. With three
// sources and a running job it is off; when the job ends, showBusy() comes back here and turns it
// on. Hence the calls from both showNotebook() and showBusy().
void NotebookView::showSummarize() {
  workspace_->setSummarizeEnabled(!model_.busy() && !model_.sources().empty() && model_.canGenerate());
}

void NotebookView::showBusy() {
  const bool busy = model_.busy();
  sidebar_->setBusy(busy);
  header_->setBusy(busy);
  sources_->setBusy(busy);
  workspace_->setBusy(busy);
  workspace_->askTab()->setBusy(busy);
  // Runs after workspace_->setBusy() so that the full condition, not the busy flag alone, has the
  // last word on the button.
  showSummarize();
  newNotebook_->setBusy(busy);
  newNote_->setBusy(busy);
  status_->setVisible(busy);
}

void NotebookView::showError() {
  error_->setMessage(model_.error());
  // Dismissing the banner sets an empty error in the model, and the banner disappears by way of
  // this line.
  error_->setVisible(!model_.error().isEmpty());
}

// Brings the sheet in line with the model, opening it, refilling it if already open, or closing
// it. The visibility checks end the circle with PassageInspector::closed: done() hides the sheet
// before emitting closed, so when the handler clears the model and control returns here, there is
// nothing left to close.
void NotebookView::showInspecting() {
  const auto& passage = model_.inspecting();
  if (!passage) {
    if (inspector_->isVisible()) inspector_->done(QDialog::Accepted);
    return;
  }
  inspector_->setPassage(*passage);
  if (!inspector_->isVisible()) inspector_->open();
}

}  // namespace tovrin::notebooks

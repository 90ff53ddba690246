// A user's way to a model answer through the real application window: open
// Settings, download a model from a repository server on 127.0.0.1, choose
// it for answers, close the sheet and ask a question. The model's reply
// comes from a scripted runtime, loaded by the real engine from the
// downloaded folder with its real tokenizer files.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "AppFixture.h"
#include "notebookcore/EmbeddedMLX.h"
#include "notebookcore/ModelCatalog.h"
#include "notebookswidgets/AnswerRow.h"
#include "notebookswidgets/AskTab.h"
#include "notebookswidgets/ModelRow.h"
#include "notebookswidgets/ModelsTab.h"
#include "notebookswidgets/NotebookHeader.h"
#include "notebookswidgets/NotebookSettingsView.h"
#include "notebookswidgets/Workspace.h"
#include "support/FakeModelRepository.h"
#include "support/ScriptedRuntime.h"
#include "support/TestModelFolder.h"

namespace tovrin::notebooks {
namespace {

using notebookcore::ModelCatalog;
using testing::spinUntil;

const std::string kE2B = "google/gemma-4-e2b";

class SettingsEndToEndTest : public testing::AppFixture {
 protected:
  SettingsEndToEndTest() {
    // The repository serves a folder the library accepts, with a tokenizer
    // the engine can build.
    const std::filesystem::path tokenizer = folder / "tokenizer";
    notebookcore::testing::writeTokenizerFolder(tokenizer);
    repository.with([&](auto& config) {
      for (const char* name : {"tokenizer.json", "tokenizer_config.json"}) {
        config.files[name] = notebookcore::testing::readWhole(tokenizer / name);
      }
    });
  }
  ~SettingsEndToEndTest() override { app.reset(); }

  NotebookModel::Services modelServices() {
    NotebookModel::Services with = services();
    with.engine = std::make_shared<notebookcore::LocalNotebookEngine>(
        std::make_shared<notebookcore::ModelLibrary>(folder / "Models", repository.url()), mlx);
    return with;
  }

  notebookcore::testing::FakeModelRepository repository{ModelCatalog::find(kE2B)};
  notebookcore::testing::ScriptedRuntime runtime;
  notebookcore::EmbeddedMLX mlx{runtime};
};

TEST_F(SettingsEndToEndTest, DownloadAModelInSettingsAndAskIt) {
  start(modelServices());
  createNotebook("Harbour project");
  addSources({testing::writeFile(folder / "in" / "plan.txt", "Dredging starts in March; the pier opens in October.")});
  EXPECT_EQ(view().header()->subtitle()->text(), "1 source excerpt · Source search · Local");

  // Settings opens on the Models page.
  QTest::mouseClick(view().sidebar()->settingsButton(), Qt::LeftButton);
  NotebookSettingsView* settings = view().settingsSheet();
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
  EXPECT_EQ(settings->tab(), "Models");
  ModelRow* row = settings->modelsTab()->row(kE2B);

  // Download the model, following it with "Refresh".
  int refreshes = 0;
  QObject::connect(&settings->resources(), &NotebookResourceModel::refreshed, settings, [&] { ++refreshes; });
  QTest::mouseClick(row->downloadButton(), Qt::LeftButton);
  const auto onDisk = [&] { return row->status()->text().startsWith("On disk "); };
  ASSERT_TRUE(spinUntil([&] {
    if (onDisk()) return true;
    const int before = refreshes;
    QTest::mouseClick(settings->modelsTab()->refreshButton(), Qt::LeftButton);
    return spinUntil([&] { return refreshes > before; }) && onDisk();
  }));
  ASSERT_TRUE(spinUntil([&] { return !settings->resources().busy(); }));

  // Use it for answers and close the sheet: the window lists it.
  QTest::mouseClick(row->useButton(), Qt::LeftButton);
  EXPECT_EQ(model().engineID(), QString::fromStdString(kE2B));
  QTest::mouseClick(settings->doneButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return view().settingsSheet() == nullptr; }));
  ASSERT_TRUE(spinUntil([&] { return model().canGenerate(); }));
  EXPECT_EQ(model().connection(), "Embedded MLX ready on this computer");
  EXPECT_EQ(view().header()->subtitle()->text(), "1 source excerpt · Gemma 4 E2B · Local");
  EXPECT_TRUE(view().workspace()->summarizeButton()->isEnabled());

  // Ask: the model answers from the passage and cites it.
  runtime.reply(R"({"status":"answered","answer":"The pier opens in October [1].","citations":[1]})");
  AskTab* ask = view().workspace()->askTab();
  QTest::keyClicks(ask->questionField(), "When does the pier open?");
  QTest::mouseClick(ask->askButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return !model().busy() && model().messages().size() == 1; }));
  ASSERT_EQ(model().error(), "");
  const notebookcore::NotebookMessage& message = model().messages()[0];
  EXPECT_EQ(message.answer, "The pier opens in October [1].");
  ASSERT_EQ(message.evidence.size(), 1u);
  EXPECT_EQ(message.evidence[0].sourceTitle, "plan.txt");
  ASSERT_EQ(runtime.loads.size(), 1u);
  EXPECT_EQ(runtime.loads[0], folder / "Models" / "google--gemma-4-e2b");
  ASSERT_EQ(runtime.turns.size(), 1u);
  EXPECT_NE(runtime.turns[0].userText().find("the pier opens in October"), std::string::npos);
  ASSERT_EQ(ask->rows().size(), 1u);
  EXPECT_EQ(ask->rows()[0]->disclosure()->text(), "Source passages (1)");
}

}  // namespace
}  // namespace tovrin::notebooks

// Audio through the real window with a tiny speech model in the shared
// model folder: the import gives one part per transcript segment with the
// engine's text, a cancelled long transcription stores nothing, and a
// damaged model file is named in the error.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "AppFixture.h"
#include "GeneratedAudio.h"
#include "ScopedEnv.h"
#include "NemoWriter.h"
#include "TinyParakeet.h"
#include "core/LocalTranscriber.h"
#include "notebookswidgets/ErrorBanner.h"
#include "notebookswidgets/NotebookHeader.h"
#include "notebookswidgets/StatusLine.h"
#include "speech/SpeechToolkit.h"

namespace tovrin::notebooks {
namespace {

using testing::spinUntil;

class AudioImportEndToEndTest : public testing::AppFixture {
 protected:
  AudioImportEndToEndTest() {
    // A model whose joint always answers the piece "▁the" with a duration
    // of one frame: every 80 ms of audio gives the word "the".
    const auto model = speech::testing::makeTinyCheckpoint(speech::testing::tinyHyperparameters(), 21);
    const std::filesystem::path models = speech::SpeechToolkit::system()->modelDirectory();
    std::filesystem::create_directories(models);
    speech::testing::writeNemoFile(models / speech::parakeet::kModelFile, speech::testing::alwaysChoosing(*model, 3, 1));
    std::filesystem::create_directories(folder / "in");
  }

  tovrin::testing::ScopedEnv dataHome_{"XDG_DATA_HOME", folder.path().c_str()};
};

TEST_F(AudioImportEndToEndTest, GivesOnePartPerSegmentWithTheEnginesText) {
  const std::filesystem::path talk = folder / "in" / "talk.wav";
  speech::testing::makeTone(talk, 25);
  const std::vector<core::TranscriptSegment> segments =
      core::LocalTranscriber().transcribe(talk, core::EngineChoice::parakeet, "Audio", 0, {}, {});
  ASSERT_EQ(segments.size(), 2u);  // the first ends before 18 seconds have passed
  EXPECT_EQ(segments[0].text.substr(0, 12), "the the the ");

  start();
  createNotebook("Talks");
  addSources({talk});
  ASSERT_EQ(model().error(), "");
  ASSERT_EQ(model().sources().size(), segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(model().sources()[i].title, "talk.wav");
    EXPECT_EQ(model().sources()[i].text, segments[i].text);
    EXPECT_EQ(model().sources()[i].locator,
              "Audio · " + std::to_string(static_cast<long>(segments[i].start)) + "s");
  }
}

TEST_F(AudioImportEndToEndTest, ACancelledLongTranscriptionStoresNothing) {
  const std::filesystem::path talk = folder / "in" / "talk.wav";
  const std::filesystem::path lecture = folder / "in" / "lecture.wav";
  speech::testing::makeTone(talk, 3);
  speech::testing::makeTone(lecture, 1200, 16000, 1);
  start();
  createNotebook("Talks");
  addSources({talk});
  ASSERT_EQ(model().sources().size(), 1u);

  chosen = {lecture};
  view().chooseSources();
  ASSERT_TRUE(spinUntil([&] { return view().statusLine()->text()->text() == "Importing lecture.wav…"; }));
  QTest::qWait(500);  // into the reading and transcribing of twenty minutes of audio
  QTest::mouseClick(view().statusLine()->cancelButton(), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return !model().busy(); }));
  EXPECT_FALSE(view().errorBanner()->isVisible());
  EXPECT_EQ(model().error(), "");
  ASSERT_EQ(model().sources().size(), 1u);
  EXPECT_EQ(model().sources()[0].title, "talk.wav");
}

TEST_F(AudioImportEndToEndTest, ADamagedModelFileIsNamedInTheError) {
  const std::filesystem::path file = speech::SpeechToolkit::system()->modelDirectory() / speech::parakeet::kModelFile;
  std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
  const std::filesystem::path talk = folder / "in" / "talk.wav";
  speech::testing::makeTone(talk, 3);
  start();
  createNotebook("Talks");
  addSources({talk});
  EXPECT_TRUE(model().error().contains(QString::fromStdString("\"" + file.string() + "\" is damaged")))
      << model().error().toStdString();
  EXPECT_TRUE(model().sources().empty());
}

}  // namespace
}  // namespace tovrin::notebooks

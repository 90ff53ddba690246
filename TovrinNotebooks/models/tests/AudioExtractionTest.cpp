// Audio files: transcribed with the shared speech model through the
// transcriber, one part per segment.
#include <gtest/gtest.h>

#include <fstream>

#include "ScriptedToolkit.h"
#include "TemporaryFolder.h"
#include "core/TranscriptionError.h"
#include "notebookcore/NotebookError.h"
#include "notebooks/SourceExtraction.h"

namespace tovrin::notebooks {
namespace {

// Runs extractParts on a tiny file while a scripted toolkit supplies the recognition result, so no
// real audio is needed. The capitals in "Talk.M4A" also exercise the lowercasing of the extension.
class AudioExtraction : public ::testing::Test {
 protected:
  AudioExtraction() {
    std::ofstream(file_, std::ios::binary) << "RIFF....WAVEfmt ";
  }

  std::vector<ImportedPart> extract(speech::AsrResult result) {
    toolkit_->script(std::move(result));
    return extractParts(file_, {toolkit_}, {});
  }

  // Must stay the first member: the file path and the toolkit's model folder are both built from
  // it.
  tovrin::testing::TemporaryFolder folder_;
  std::filesystem::path file_ = folder_ / "Talk.M4A";
  std::shared_ptr<core::testing::ScriptedToolkit> toolkit_ =
      std::make_shared<core::testing::ScriptedToolkit>(folder_ / "model");
};

speech::TokenTiming token(std::string text, double start, double end) { return {std::move(text), start, end}; }

// Four timed tokens form two sentences and become two parts. The second starts at 75.9 seconds and
// is located at "75s", which shows truncation; the leading spaces of the tokens are gone from the
// text.
TEST_F(AudioExtraction, GivesOnePartPerSegmentLocatedByItsWholeStartSecond) {
  speech::AsrResult result;
  result.text = "Hello there. Second thought.";
  result.duration = 90;
  result.tokenTimings = std::vector<speech::TokenTiming>{
      token(" Hello", 0.2, 0.6), token(" there.", 0.7, 1.1), token(" Second", 75.9, 76.3), token(" thought.", 76.4, 77)};
  EXPECT_EQ(extract(result), (std::vector<ImportedPart>{{"Talk.M4A", "Hello there.", "Audio · 0s"},
                                                        {"Talk.M4A", "Second thought.", "Audio · 75s"}}));
  // Both parts come from a single transcription of the file.
  EXPECT_EQ(toolkit_->fileTranscriptions, 1);
}

// The result has a duration but no text or tokens, so no segment is left to make a part from.
TEST_F(AudioExtraction, NothingRecognisedFailsWithItsOwnMessage) {
  speech::AsrResult silence;
  silence.duration = 12;
  try {
    extract(silence);
    FAIL() << "no failure";
  } catch (const notebookcore::NotebookError& error) {
    EXPECT_STREQ(error.what(), "No speech recognized. The original audio was preserved.");
  }
}

TEST_F(AudioExtraction, WithoutTheSpeechModelAsksForItsSetUp) {
  // The computer's own toolkit, looking in a data folder without the model.
  try {
    // Empty options leave the toolkit unset, which selects the computer's own.
    extractParts(file_, {}, {});
    FAIL() << "no failure";
  } catch (const core::TranscriptionError& error) {
    EXPECT_STREQ(error.what(), "Set up Parakeet in Local Engines before transcribing.");
  }
  // The second half repeats the case with the scripted toolkit reporting its model as absent; the
  // count then proves that transcription was not attempted.
  toolkit_->present = false;
  EXPECT_THROW(extract({}), core::TranscriptionError);
  EXPECT_EQ(toolkit_->fileTranscriptions, 0);
}

TEST_F(AudioExtraction, ACancelledImportStopsBeforeTranscribing) {
  std::stop_source stop;
  // The stop is requested before the call, so the outcome does not depend on timing.
  stop.request_stop();
  EXPECT_THROW(extractParts(file_, {toolkit_}, stop.get_token()), Cancelled);
  EXPECT_EQ(toolkit_->fileTranscriptions, 0);
}

}  // namespace
}  // namespace tovrin::notebooks

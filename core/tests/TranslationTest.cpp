// Translation over a scripted translation service, and one real translation
// with Apertium.
#include <gtest/gtest.h>

#include "ScriptedTextServices.h"
#include "core/LocalTextProcessor.h"
#include "core/TextProcessingError.h"
#include "core/TranscriptIdentity.h"
#include "text/ApertiumTranslation.h"

namespace tovrin::core {
namespace {

using testing::recordingOf;
using testing::ScriptedModel;

using TranslationTest = testing::TextToolsTest;

TEST_F(TranslationTest, TranslatesEachSentenceAndAsksEachPairOnce) {
  const Recording recording = recordingOf({"Bom dia a todos. Vamos começar a reunião agora.",
                                           "Good morning everyone, welcome to the meeting.",
                                           "Obrigado pela presença de todos vocês hoje."});
  const TextArtifact artifact = processor_.translate(recording, "es", std::nullopt, record_, {});
  // Stops the test here if there are no segments, since the next line dereferences the optional.
  ASSERT_TRUE(artifact.segments);
  const std::vector<TranscriptSegment>& segments = *artifact.segments;
  // The prefix appears twice because the segment is cut into sentences that are translated one by
  // one and joined with a space.
  EXPECT_EQ(segments[0].text, "es:Bom dia a todos. es:Vamos começar a reunião agora.");
  EXPECT_EQ(segments[1].text, "es:Good morning everyone, welcome to the meeting.");
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i].language, "es");
    // Translation keeps the segment ids, which lets a translated segment be matched to its source.
    EXPECT_EQ(segments[i].id, recording.segments[i].id);
    EXPECT_EQ(segments[i].track, "Room");
  }
  // The third segment is Portuguese again and reuses the first pair's session, so three segments
  // lead to two status requests and two sessions.
  EXPECT_EQ(translation_->statusRequests, (std::vector<std::string>{"pt-es", "en-es"}));
  EXPECT_EQ(translation_->sessionsMade, 2);
  // Progress is reported per segment, not per sentence: the two sentences of the first segment
  // share one message.
  EXPECT_EQ(progress_, (std::vector<std::string>{"Translating ES \u00b7 segment 1 of 3\u2026",
                                                 "Translating ES \u00b7 segment 2 of 3\u2026",
                                                 "Translating ES \u00b7 segment 3 of 3\u2026"}));
  EXPECT_EQ(artifact.engine, "Apple Translation \u00b7 local");
  // Taken from the source segments, not the translated ones, so the artifact can be matched with
  // the transcript it was made from.
  EXPECT_EQ(artifact.sourceDigest, TranscriptIdentity::digest(recording.segments));
  // The artifact's text must be what the recording itself would print with its segments replaced,
  // so a copy is changed and rendered for comparison.
  Recording translated = recording;
  translated.segments = segments;
  EXPECT_EQ(artifact.text, translated.transcriptText());
}

TEST_F(TranslationTest, PiecesAlreadyInTheTargetOrWithoutLettersStay) {
  // Three pieces that need no service: one is already English, one is empty and one has no letters
  // to detect a language from. White space around the first is trimmed all the same, and the empty
  // one is still marked with the target language.
  const Recording recording = recordingOf({"  Good morning everyone, welcome to the meeting.  ", "", "12 \u2026 34"});
  const TextArtifact artifact = processor_.translate(recording, "en", std::nullopt, record_, {});
  EXPECT_EQ((*artifact.segments)[0].text, "Good morning everyone, welcome to the meeting.");
  EXPECT_EQ((*artifact.segments)[1].text, "");
  EXPECT_EQ((*artifact.segments)[1].language, "en");
  EXPECT_EQ((*artifact.segments)[2].text, "12 \u2026 34");
  EXPECT_TRUE(translation_->statusRequests.empty());
}

TEST_F(TranslationTest, AGivenSourceServesEveryPiece) {
  // The text is plainly English, and detection would leave it alone as the target language. The
  // given source replaces detection, so the pair pt-en is asked for.
  processor_.translate(recordingOf({"Good morning everyone, welcome to the meeting."}), "en", "pt", record_, {});
  EXPECT_EQ(translation_->statusRequests, (std::vector<std::string>{"pt-en"}));
}

TEST_F(TranslationTest, LanguageCodeAndScriptDecideSameness) {
  // A differing region alone makes no new language, so en-US to en-GB sends nothing.
  processor_.translate(recordingOf({"Colour and flavour."}), "en-GB", "en-US", record_, {});
  EXPECT_TRUE(translation_->requests.empty());
  // A differing script does count, so Hans to Hant is translated. Requests add up over the test,
  // so the 1 below also relies on the call above having sent none.
  processor_.translate(recordingOf({"\u6c49\u5b57\u3002"}), "zh-Hant", "zh-Hans", record_, {});
  EXPECT_EQ(translation_->requests.size(), 1u);
}

TEST_F(TranslationTest, Failures) {
  // The inner catch checks the kind and then throws the error on, as EXPECT_THROW must see it to
  // pass.
  EXPECT_THROW(
      {
        try {
          processor_.translate(recordingOf({}), "en", std::nullopt, record_, {});
        } catch (const TextProcessingError& error) {
          EXPECT_EQ(error.kind(), TextProcessingError::Kind::empty);
          throw;
        }
      },
      TextProcessingError);

  // Gives the kind of the TextProcessingError, or nullopt when the translation succeeds; other
  // exceptions pass through and fail the test.
  const auto kindOf = [&](const Recording& recording, const std::optional<std::string>& source) {
    try {
      processor_.translate(recording, "en", source, record_, {});
    } catch (const TextProcessingError& error) {
      return std::optional(error.kind());
    }
    return std::optional<TextProcessingError::Kind>();
  };
  EXPECT_EQ(kindOf(recordingOf({"xqzv pfft"}), std::nullopt), TextProcessingError::Kind::undetected);
  // Statuses are keyed by source and target code. A pair that is merely supported is reported as
  // languagesMissing, with advice to install it, while an unsupported pair is refused outright.
  translation_->statuses["pt-en"] = text::PairStatus::supported;
  translation_->statuses["de-en"] = text::PairStatus::unsupported;
  translation_->requests.clear();
  // The given source applies to both segments, although the second is Portuguese: the pair is
  // es-en, for which no status is set, and the call succeeds. The same recording with source pt
  // meets the status above and fails.
  EXPECT_EQ(kindOf(recordingOf({"Hola a todos.", "Vamos começar."}), "es"), std::nullopt);
  EXPECT_EQ(kindOf(recordingOf({"Hola a todos.", "Vamos começar."}), "pt"), TextProcessingError::Kind::languagesMissing);
  EXPECT_EQ(kindOf(recordingOf({"Hallo."}), "de"), TextProcessingError::Kind::unsupported);
}

TEST_F(TranslationTest, CancellationReachesTheRunningRequest) {
  std::stop_source stop;
  // Requests the stop from inside the running translation, so the timing is fixed without a second
  // thread. The token passed in must be tied to the caller's for the check to hold, and Cancelled
  // must leave translate() as it is, not turned into a TextProcessingError.
  translation_->translator = [&](const testing::TranslationRequest&, std::stop_token token) -> std::string {
    stop.request_stop();
    EXPECT_TRUE(token.stop_requested());
    throw Cancelled();
  };
  EXPECT_THROW(processor_.translate(recordingOf({"Hello there."}), "es", "en", record_, stop.get_token()), Cancelled);
}

TEST(ApertiumTranslationTest, TranslatesEnglishIntoSpanish) {
  // The scripted model just fills the constructor's first place; the translation runs on the real
  // Apertium, so its English-Spanish data must be installed. The exact sentence below depends on
  // that data.
  LocalTextProcessor processor(std::make_shared<ScriptedModel>(), std::make_shared<text::ApertiumTranslation>());
  const TextArtifact artifact = processor.translate(
      recordingOf({"Good morning. The house is big."}), "es", "en", [](const std::string&) {}, {});
  EXPECT_EQ((*artifact.segments)[0].text, "Buenos días. La casa es grande.");
}

TEST(ApertiumTranslationTest, SupportedLanguagesAreNamedOptions) {
  const std::vector<LanguageOption> options = LocalTextProcessor::supportedLanguages();
  // Looks for the option with both code and name, as equality covers the two; further languages
  // and their order are left open.
  EXPECT_NE(std::find(options.begin(), options.end(), LanguageOption{"en", "English"}), options.end());
  EXPECT_NE(std::find(options.begin(), options.end(), LanguageOption{"es", "Spanish"}), options.end());
}

}  // namespace
}  // namespace tovrin::core

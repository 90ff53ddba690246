// Reading aloud: the voice is chosen by the language of the text.
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "notebooks/OperationContext.h"
#include "notebooks/QtSpeaker.h"

namespace tovrin::notebooks {
namespace {

using testing::Gate;

// Gives the scripted speaker one voice for each of five languages before the model starts. German
// is left out, and the test for a missing voice depends on that.
class ReadAloudTest : public testing::ModelFixture {
 protected:
  void SetUp() override {
    speaker_->installed = {{"slt", QLocale("en_US")},  {"Luciana", QLocale("pt_BR")}, {"Nora", QLocale("nb_NO")},
                           {"Mei-Jia", QLocale("zh_TW")}, {"Kyoko", QLocale("ja_JP")}};
    model_ = startedModel();
  }

  std::unique_ptr<NotebookModel> model_;
};

struct VoiceCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and consist of
  // letters, digits or underscores.
  const char* name;
  const char* text;
  const char* voice;
};

// googletest finds this by argument-dependent lookup and shows the case's name in a failure
// instead of its raw bytes.
void PrintTo(const VoiceCase& c, std::ostream* out) { *out << c.name; }

// The fixture already derives from the googletest base class, so the parameter comes in through
// WithParamInterface; TestWithParam would add that base a second time.
class VoiceChoice : public ReadAloudTest, public ::testing::WithParamInterface<VoiceCase> {};

TEST_P(VoiceChoice, SpeaksWithTheFirstVoiceOfTheTextsLanguage) {
  const VoiceCase& c = GetParam();
  model_->readAloud(QString::fromUtf8(c.text));
  // Stops the test here when nothing was spoken, because the next lines read the first element.
  ASSERT_EQ(speaker_->spoken.size(), 1u);
  EXPECT_EQ(speaker_->spoken[0].voice.name, c.voice);
  EXPECT_EQ(speaker_->spoken[0].text, QString::fromUtf8(c.text));
  EXPECT_EQ(speaker_->stops, 1);  // whatever was being read stopped first
  EXPECT_TRUE(model_->error().isEmpty());
}

// No row expects the Japanese voice. It is installed beside the Chinese one, so the Chinese row
// also shows that the two are told apart.
INSTANTIATE_TEST_SUITE_P(
    Table, VoiceChoice,
    ::testing::Values(
        VoiceCase{"english", "The committee approved the budget for the new library next spring.", "slt"},
        // "pt" matches a Brazilian voice.
        VoiceCase{"portuguese", "A reunião decidiu adiar o lançamento para a próxima primavera.", "Luciana"},
        // The language is "no", the voice's tag "nb-NO": the same language.
        VoiceCase{"norwegian", "Møtet bestemte at lanseringen skal utsettes til neste vår, og at vi skal ansette to nye.",
                  "Nora"},
        // The language is "zh-Hant", the voice's tag "zh-TW".
        VoiceCase{"traditionalChinese", "會議決定將發布時間推遲到明年春天，並且再聘請兩位工程師加入團隊。", "Mei-Jia"},
        // No language recognised: English.
        VoiceCase{"unrecognised", "12345 678", "slt"}),
    [](const ::testing::TestParamInfo<VoiceCase>& info) { return info.param.name; });

// The running speech is stopped even though nothing replaces it, so the stop comes before the
// voice is looked up or regardless of the outcome.
TEST_F(ReadAloudTest, WithoutAVoiceForTheLanguageItSaysSoAndSpeaksNothing) {
  model_->readAloud("Die Besprechung hat beschlossen, den Start auf das nächste Frühjahr zu verschieben.");
  EXPECT_TRUE(speaker_->spoken.empty());
  EXPECT_EQ(speaker_->stops, 1);
  EXPECT_EQ(model_->error(), "No installed voice found for this language. Add a voice in system settings first.");
}

TEST_F(ReadAloudTest, WorksWhileAnOperationRunsAndTouchesNothingElse) {
  Gate gate;
  ASSERT_TRUE(model_->run("Working", [&](OperationContext&) { gate.wait(); }));
  // Set after run(), so that of the calls that follow only readAloud() could change it.
  model_->setError("An earlier message.");
  model_->readAloud("The committee approved the budget for the new library next spring.");
  EXPECT_EQ(speaker_->spoken.size(), 1u);
  EXPECT_TRUE(model_->busy());
  EXPECT_EQ(model_->status(), "Working");
  EXPECT_EQ(model_->error(), "An earlier message.");
  // The operation waits on this gate, so finish() could not succeed before it is opened.
  gate.open();
  finish(*model_);
}

// Asks the real speech engine and not the scripted one, so the result depends on the voices
// installed where the test runs.
TEST(QtSpeaker, ListsTheInstalledVoicesWithTheirLanguages) {
  testing::application();
  QtSpeaker speaker;
  const std::vector<Voice> voices = speaker.voices();
  // The flite engine is installed with English voices.
  ASSERT_FALSE(voices.empty());
  EXPECT_TRUE(std::any_of(voices.begin(), voices.end(),
                          [](const Voice& voice) { return voice.locale.language() == QLocale::English; }));
  speaker.stop();  // nothing is being spoken: no effect
}

}  // namespace
}  // namespace tovrin::notebooks

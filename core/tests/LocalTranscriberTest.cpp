/*
 * Pins how the transcriber loads its model, cuts timed tokens into segments and reports failures.
 * The fixture tests use a scripted toolkit: a test sets its answer or fault first, calls the
 * transcriber, then reads the counters the toolkit kept. Loading happens on first use and is
 * shared by later calls, while a failed load is not remembered. Two tests use the real toolkit
 * with a tiny model in a data folder of their own, so XDG_DATA_HOME must be set before the model
 * is looked up.
 */
#include "core/LocalTranscriber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <thread>

#include "GeneratedAudio.h"
#include "ScriptedToolkit.h"
#include "ScopedEnv.h"
#include "TemporaryFolder.h"
#include "NemoWriter.h"
#include "TinyParakeet.h"
#include "core/TranscriptionError.h"
#include "foundation/Cancellation.h"
#include "foundation/Json.h"

namespace tovrin::core {
namespace {

namespace fs = std::filesystem;
using tovrin::testing::ScopedEnv;
using tovrin::testing::TemporaryFolder;
using speech::AsrResult;
using speech::TokenTiming;
using testing::ScriptedToolkit;
using Kind = TranscriptionError::Kind;

// Passes only for a TranscriptionError of the given kind. An exception of another type is not
// caught here and fails the calling test through the framework.
void expectFailure(Kind kind, const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const TranscriptionError& error) {
    EXPECT_EQ(error.kind(), kind) << error.what();
  }
}

class TranscriberTest : public ::testing::Test {
 protected:
  // The audio file is never created: the scripted toolkit answers without it, so just the path,
  // offset and progress handling are exercised. The last argument is an empty stop token, which
  // cannot be cancelled.
  std::vector<TranscriptSegment> transcribe(double offset = 0, const LocalTranscriber::Progress& progress = {}) {
    return transcriber_.transcribe(folder_ / "audio.m4a", EngineChoice::parakeet, "Audio", offset, progress, {});
  }

  // The order of these members matters, because each initializer uses the ones above it: the path
  // needs the folder, the toolkit needs the path and the transcriber needs the toolkit.
  TemporaryFolder folder_;
  fs::path models_ = folder_ / "speech" / "parakeet";
  std::shared_ptr<ScriptedToolkit> toolkit_ = std::make_shared<ScriptedToolkit>(models_);
  LocalTranscriber transcriber_{LocalTranscriberOptions{toolkit_}};
};

// One row of the segment-cutting table: the toolkit's result, the offset,
// and the segments expected as start, end and text.
struct Expected {
  double start;
  double end;
  std::string text;
};

struct CutCase {
  std::string name;
  AsrResult result;
  double offset;
  std::vector<Expected> segments;

  // The test framework finds this by argument lookup and prints the row's name in failure messages
  // instead of its raw bytes.
  friend void PrintTo(const CutCase& row, std::ostream* out) { *out << row.name; }
};

std::vector<CutCase> cutCases() {
  // Twenty one-word tokens without a long pause. From 0.1, w17 ends at 17.9, a span of 17.8
  // seconds; w18 would end at 18.9 and make it 18.8, so the cut falls before w18. That is why
  // firstText stops at w17.
  std::vector<TokenTiming> longRun;
  std::string firstText;
  for (int i = 0; i < 20; ++i) {
    longRun.push_back({" w" + std::to_string(i), i + 0.1, i + 0.9});
    if (i < 18) firstText += (i ? " w" : "w") + std::to_string(i);
  }
  // The result's own text is left empty and its duration is 20 in every timed row, so the expected
  // segments can come only from the tokens.
  const auto timed = [](std::vector<TokenTiming> tokens) { return AsrResult{"", 20, std::move(tokens)}; };
  // Without timings, or with an empty list, the text becomes one untrimmed segment from the offset
  // to offset plus duration: offset 2 and duration 3 give 2 to 5. Text built from tokens is
  // trimmed, and blank segments are dropped. Negative, NaN and infinite times count as zero before
  // the offset is added, so an infinite duration at offset 1 gives 1 to 1. Huge times are capped
  // at 2^53.
  return {
      {"WithinTheLimits", timed({{" Hello", 0.5, 0.9}, {" world", 1.0, 1.5}, {".", 1.5, 1.6}, {" again", 2.6, 3.2}}),
       0, {{0.5, 3.2, "Hello world. again"}}},
      {"GapJustAboveTheLimit", timed({{" a", 0, 0.5}, {" b", 1.71, 2.0}}), 0, {{0, 0.5, "a"}, {1.71, 2.0, "b"}}},
      {"GapOfExactlyTheLimit", timed({{" a", 0, 0.5}, {" b", 1.7, 2.0}}), 0, {{0, 2.0, "a b"}}},
      {"ExactlyEighteenSeconds", timed({{" a", 0.5, 1.0}, {" b", 1.5, 10}, {" c", 10.5, 18.5}}), 0,
       {{0.5, 18.5, "a b c"}}},
      {"JustOverEighteenSeconds", timed({{" a", 0.5, 1.0}, {" b", 1.5, 10}, {" c", 10.5, 18.51}}), 0,
       {{0.5, 10, "a b"}, {10.5, 18.51, "c"}}},
      {"LongRunEndsAtThePreviousToken", timed(longRun), 0, {{0.1, 17.9, firstText}, {18.1, 19.9, "w18 w19"}}},
      {"APauseInsideAWordDoesNotCut", timed({{" Hel", 0, 0.5}, {"lo", 5.0, 5.5}}), 0, {{0, 5.5, "Hello"}}},
      {"TokensWithoutALeadingSpaceJoin", timed({{" Hello", 0, 0.4}, {" wor", 0.5, 0.7}, {"ld", 0.7, 0.9}}), 0,
       {{0, 0.9, "Hello world"}}},
      {"Offset", timed({{" a", 0.5, 1.0}, {" b", 1.5, 2.0}}), 10, {{10.5, 12.0, "a b"}}},
      {"NoTimingsKeepTheTextAsItIs", AsrResult{" hi", 3, std::nullopt}, 2, {{2, 5, " hi"}}},
      {"AnEmptyTimingListIsNoTimings", AsrResult{" hi", 3, std::vector<TokenTiming>{}}, 0, {{0, 3, " hi"}}},
      {"EmptyText", AsrResult{"", 3, std::nullopt}, 0, {}},
      {"BlankText", AsrResult{" \n", 3, std::nullopt}, 0, {}},
      {"BlankSegmentsAreDropped", timed({{" a", 0, 1}, {" ", 3, 4}}), 0, {{0, 1, "a"}}},
      {"UnusableTimesAreClamped", timed({{" a", -1.0, 0.5}, {" b", 0.6, NAN}}), 0, {{0, 0, "a b"}}},
      {"InfiniteTimesCountAsZero", AsrResult{"x", INFINITY, std::nullopt}, 1, {{1, 1, "x"}}},
      {"HugeTimesAreClamped", AsrResult{"x", 1e300, std::nullopt}, 1, {{1, 1 + 9007199254740992.0, "x"}}},
  };
}

class SegmentCutting : public TranscriberTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(SegmentCutting, Table) {
  toolkit_->script(GetParam().result);
  const auto segments = transcribe(GetParam().offset);
  // Fatal on a mismatch, because the loop below indexes the expected rows by the actual count.
  ASSERT_EQ(segments.size(), GetParam().segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // Compared within a few units of rounding, since adding the offset to a token time may not be
    // exact.
    EXPECT_DOUBLE_EQ(segments[i].start, GetParam().segments[i].start) << i;
    EXPECT_DOUBLE_EQ(segments[i].end, GetParam().segments[i].end) << i;
    EXPECT_EQ(segments[i].text, GetParam().segments[i].text) << i;
    EXPECT_EQ(segments[i].track, "Audio");
    EXPECT_EQ(segments[i].revision, 0);
    EXPECT_TRUE(segments[i].isFinal);
    EXPECT_FALSE(segments[i].language);
  }
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rules, SegmentCutting, ::testing::ValuesIn(cutCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(TranscriberTest, LoadsTheModelOnceAndReportsProgress) {
  toolkit_->script(AsrResult{" hi", 1, std::nullopt});
  std::vector<std::string> lines;
  const auto record = [&](const std::string& line) { lines.push_back(line); };
  transcribe(0, record);
  EXPECT_EQ(lines, (std::vector<std::string>{"Loading local Parakeet model…", "Transcribing on this computer…"}));
  lines.clear();
  const auto segments = transcribe(0, record);
  // The loading line is missing on the second call because the model is already in memory; the
  // transcribing line comes on both.
  EXPECT_EQ(lines, std::vector<std::string>{"Transcribing on this computer…"});
  EXPECT_EQ(toolkit_->managersLoaded, 1);
  EXPECT_EQ(toolkit_->decoderLayers(), (std::vector<int>{2, 2}));
  EXPECT_EQ(segments.size(), 1u);
}

TEST_F(TranscriberTest, LoadsTheModelFileWithTheDefaultComputeUnits) {
  transcriber_.prepare();
  const auto loaded = toolkit_->loadedModels();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].file, "parakeet-tdt-0.6b-v3.nemo");
  EXPECT_EQ(loaded[0].units, speech::ComputeUnits::cpuAndNeuralEngine);
  const speech::AsrModels models = toolkit_->lastModels();
  EXPECT_EQ(models.version, 3);
  EXPECT_EQ(models.model.path, models_ / "parakeet-tdt-0.6b-v3.nemo");
  // The set as a whole and the single model carry separate configurations with different values
  // here, so mixing them up would fail one of these checks.
  EXPECT_TRUE(models.configuration.allowLowPrecisionAccumulationOnGpu);
  EXPECT_FALSE(models.model.configuration.allowLowPrecisionAccumulationOnGpu);
}

TEST_F(TranscriberTest, TwoConcurrentTranscriptionsShareOneLoad) {
  // The delay keeps the first load running while the second call arrives. Without it, one call
  // could finish loading before the other began, and the test would pass even if loads were not
  // shared.
  toolkit_->loadDelay = std::chrono::milliseconds(300);
  toolkit_->script(AsrResult{" hi", 1, std::nullopt});
  // Each thread writes its own element, and both are read after the join, so no lock is needed.
  std::vector<std::size_t> counts(2);
  std::thread other([&] { counts[0] = transcribe().size(); });
  counts[1] = transcribe().size();
  other.join();
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(toolkit_->managersLoaded, 1);
  EXPECT_EQ(toolkit_->loadedModels().size(), 1u);
}

// Handlers are tried in order, so the one for TranscriptionError stands first to tell a missing
// model from a damaged one. The same transcriber loads once the damage is gone, which shows that
// the failed attempt was not kept.
TEST_F(TranscriberTest, ADamagedModelIsReportedAsItIsAndLeavesNothingBehind) {
  toolkit_->damaged = true;
  try {
    transcriber_.prepare();
    FAIL() << "loaded";
  } catch (const TranscriptionError&) {
    FAIL() << "a damaged file is not a missing model";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("parakeet-tdt-0.6b-v3.nemo"), std::string::npos);
  }
  EXPECT_EQ(toolkit_->managersLoaded, 0);
  toolkit_->damaged = false;
  transcriber_.prepare();
  EXPECT_EQ(toolkit_->managersLoaded, 1);
}

// All four entry points report the missing model themselves and leave the download counter at
// zero. When the model appears, the same transcriber finds it without being rebuilt.
TEST_F(TranscriberTest, AMissingModelIsReportedAndNeverDownloaded) {
  toolkit_->present = false;
  expectFailure(Kind::modelMissing, [&] { transcribe(); });
  expectFailure(Kind::modelMissing, [&] { transcriber_.transcribeSamples(std::vector<float>(10), {}); });
  expectFailure(Kind::modelMissing, [&] { transcriber_.prepare(); });
  expectFailure(Kind::modelMissing, [&] { transcriber_.ensureLoaded(); });
  EXPECT_EQ(toolkit_->downloads, 0);
  toolkit_->present = true;
  transcriber_.ensureLoaded();
  EXPECT_EQ(toolkit_->managersLoaded, 1);
}

TEST_F(TranscriberTest, StopsBeforeAnythingWhenCancelled) {
  std::stop_source stop;
  stop.request_stop();
  // The stop was requested beforehand, so the call ends with Cancelled and neither kind of
  // transcription reaches the toolkit.
  EXPECT_THROW(transcriber_.transcribe("a.wav", EngineChoice::parakeet, "Audio", 0, {}, stop.get_token()), Cancelled);
  EXPECT_THROW(transcriber_.transcribeSamples(std::vector<float>(10), stop.get_token()), Cancelled);
  EXPECT_EQ(toolkit_->fileTranscriptions + toolkit_->sampleTranscriptions, 0);
}

TEST_F(TranscriberTest, SamplesGiveTrimmedText) {
  // The text and the timings disagree on purpose: the answer "hello there" shows that samples use
  // the result's text and ignore its tokens.
  toolkit_->script(AsrResult{"  hello there\n", 2, std::vector<TokenTiming>{{" hello", 0, 1}}});
  EXPECT_EQ(transcriber_.transcribeSamples(std::vector<float>(32000, 0.1f), {}), "hello there");
  EXPECT_EQ(toolkit_->lastSamples().size(), 32000u);
}

// One transcriber goes through three states of the same path: no file, an unreadable file and a
// working model. Each failure must leave it able to try again.
TEST(LocalTranscriberOnThisComputer, ReadsTheModelFileOfTheSharedFolder) {
  TemporaryFolder data;
  ScopedEnv dataHome("XDG_DATA_HOME", data.path().c_str());
  LocalTranscriber transcriber;
  expectFailure(Kind::modelMissing, [&] { transcriber.prepare(); });
  EXPECT_FALSE(LocalTranscriber::isModelInstalled());

  const fs::path folder = LocalTranscriber::modelDirectory();
  EXPECT_EQ(folder, data / "tovrin-speech/models/parakeet-tdt-0.6b-v3");
  fs::create_directories(folder);
  const fs::path file = folder / "parakeet-tdt-0.6b-v3.nemo";
  std::ofstream(file) << "not a model";
  // Installed means that the file is there; its contents are checked only on loading, so this junk
  // file counts.
  EXPECT_TRUE(LocalTranscriber::isModelInstalled());
  try {
    transcriber.prepare();
    FAIL() << "loaded";
  } catch (const TranscriptionError& error) {
    FAIL() << error.what();
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("\"" + file.string() + "\" is damaged"), std::string::npos)
        << error.what();
  }

  // A model whose every 80 ms of audio gives the word "the".
  const auto model = speech::testing::makeTinyCheckpoint(speech::testing::tinyHyperparameters(), 1);
  speech::testing::writeNemoFile(file, speech::testing::alwaysChoosing(*model, 3, 1));
  speech::testing::makeTone(data / "a.wav", 2);
  const auto segments = transcriber.transcribe(data / "a.wav", EngineChoice::parakeet, "Audio", 10, {}, {});
  // Two seconds of back-to-back words have no long pause and stay far below 18 seconds, hence one
  // segment. Offset 10 moves it to 10 to 12; the tolerance at the end is a little more than one 80
  // ms step.
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text.substr(0, 8), "the the ");
  EXPECT_NEAR(segments[0].start, 10, 1e-9);
  EXPECT_NEAR(segments[0].end, 12, 0.1);
  EXPECT_EQ(transcriber.transcribeSamples(std::vector<float>(16000, 0.1f), {}).substr(0, 8), "the the ");
}

TEST(LocalTranscriberOnThisComputer, ALongTranscriptionStopsWhenCancelled) {
  TemporaryFolder data;
  ScopedEnv dataHome("XDG_DATA_HOME", data.path().c_str());
  const fs::path folder = LocalTranscriber::modelDirectory();
  fs::create_directories(folder);
  speech::testing::writeNemoFile(folder / "parakeet-tdt-0.6b-v3.nemo",
                                 *speech::testing::makeTinyCheckpoint(speech::testing::tinyHyperparameters(), 2));
  LocalTranscriber transcriber;
  // Loaded ahead, so that the 200 ms before the stop are spent transcribing and not loading.
  transcriber.prepare();
  // Twenty minutes of audio: far longer to transcribe than the moment the
  // stop comes after.
  std::vector<float> samples(1200 * 16000);
  // The index wraps at 4,000 to keep the sine's argument below 200. The full index passes 19
  // million, beyond the 2^24 up to which a float tells neighbouring whole numbers apart.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * std::sin(0.05f * static_cast<float>(i % 4000));
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop.request_stop();
  });
  EXPECT_THROW(transcriber.transcribeSamples(samples, stop.get_token()), Cancelled);
  // The thread uses the local stop source, so it must end before that goes out of scope.
  // EXPECT_THROW swallows the exception, so this line is reached.
  stopper.join();
}

TEST(EngineChoice, RawValues) {
  EXPECT_EQ(rawValue(EngineChoice::parakeet), "Parakeet");
  EXPECT_EQ(rawValue(EngineChoice::apple), "Apple Speech");
  EXPECT_EQ(engineChoiceFromRawValue("Apple Speech"), EngineChoice::apple);
  EXPECT_EQ(engineChoiceFromRawValue("Parakeet"), EngineChoice::parakeet);
  // The lookup is case-sensitive: the enumerator's own spelling is not a raw value and gives no
  // choice.
  EXPECT_EQ(engineChoiceFromRawValue("parakeet"), std::nullopt);
  EXPECT_EQ(kAllEngineChoices.front(), EngineChoice::parakeet);
}

TEST(TranscriptionError, Messages) {
  EXPECT_STREQ(TranscriptionError(Kind::modelMissing).what(), "Set up Parakeet in Local Engines before transcribing.");
  EXPECT_STREQ(TranscriptionError(Kind::applePermission).what(),
               "Allow Speech Recognition in system settings to use Apple Speech.");
  EXPECT_STREQ(TranscriptionError(Kind::appleUnavailable).what(),
               "On-device Portuguese is unavailable in Apple Speech on this computer. Use Parakeet.");
  EXPECT_STREQ(TranscriptionError(Kind::invalidAudio).what(),
               "Could not read the audio. The original file was preserved.");
  EXPECT_STREQ(TranscriptionError(Kind::timeout).what(), "Apple Speech timed out. Try again or use Parakeet.");
  EXPECT_EQ(TranscriptionError(Kind::timeout), TranscriptionError(Kind::timeout));
}

}  // namespace
}  // namespace tovrin::core

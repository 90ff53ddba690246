/*
 * Checks how captured audio becomes live text. The window gathers buffers until it holds four
 * seconds, hands out a chunk and keeps the last half second, so chunks start three and a half
 * seconds apart and overlap. The transcriber then skips near-silent chunks, brings the others to
 * 16 kHz and trims the text that a scripted toolkit returns. The last test runs both stages on a
 * decoded recording.
 */
#include "core/LiveAudioWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "GeneratedAudio.h"
#include "ScriptedToolkit.h"
#include "TemporaryFolder.h"
#include "core/LocalTranscriber.h"
#include "foundation/Cancellation.h"
#include "speech/AudioError.h"
#include "speech/AudioFileReader.h"

namespace tovrin::core {
namespace {

namespace fs = std::filesystem;
using tovrin::testing::TemporaryFolder;
using testing::ScriptedToolkit;

// Each sample equals its position plus from, so a window's contents show where in the stream it
// was cut.
std::vector<float> ramp(std::size_t count, float from = 0) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = from + float(i);
  return samples;
}

TEST(LiveAudioWindow, AFirstWindowAfterFourSecondsThenOneEveryThreeAndAHalf) {
  LiveAudioWindow window;
  EXPECT_TRUE(window.append(std::vector<float>(48000 * 39 / 10), 48000, "Me").empty());
  // 3.9 seconds (187,200 samples) gave no chunk; these 4,800 make exactly 192,000, and reaching
  // the length is enough. Half a second, 24,000 samples, stays pending.
  const auto chunks = window.append(std::vector<float>(4800), 48000, "Me");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].samples.size(), 192000u);
  EXPECT_EQ(chunks[0].sampleRate, 48000);
  EXPECT_EQ(chunks[0].track, "Me");
  EXPECT_EQ(window.pending.size(), 24000u);
}

TEST(LiveAudioWindow, OneLongBufferYieldsOverlappingWindows) {
  LiveAudioWindow window;
  // The step is 3.5 × 16,000 = 56,000 samples. A third window would start at 112,000, where only
  // 16,000 samples are left, so it waits.
  const auto chunks = window.append(ramp(128000), 16000, "Remote");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].samples, ramp(64000));
  EXPECT_EQ(chunks[1].samples, ramp(64000, 56000));
  EXPECT_EQ(window.pending, ramp(16000, 112000));
}

TEST(LiveAudioWindow, ANewRateStartsAgain) {
  LiveAudioWindow window;
  window.append(std::vector<float>(100000), 48000, "Me");
  // Samples of two rates cannot share a window: the 100,000 pending ones are dropped, not
  // converted.
  EXPECT_TRUE(window.append(std::vector<float>(100000), 44100, "Me").empty());
  EXPECT_EQ(window.rate, 44100);
  EXPECT_EQ(window.pending.size(), 100000u);
  EXPECT_EQ(window.append(std::vector<float>(76400), 44100, "Me").size(), 1u);  // 176,400 at 44.1 kHz
  EXPECT_EQ(window.pending.size(), 22050u);
}

TEST(LiveAudioWindow, UnusableRatesChangeNothing) {
  LiveAudioWindow window;
  window.append(std::vector<float>(1000), 16000, "Me");
  // 3e18 is finite, but four seconds of it would be 1.2e19 samples, more than a signed 64-bit
  // count holds.
  for (const double rate : {0.0, -16000.0, double(INFINITY), double(NAN), 3e18}) {
    EXPECT_TRUE(window.append(std::vector<float>(1000000), rate, "Me").empty()) << rate;
    EXPECT_EQ(window.rate, 16000);
    EXPECT_EQ(window.pending.size(), 1000u);
  }
  EXPECT_TRUE(window.append({}, 16000, "Me").empty());
  EXPECT_EQ(window.pending.size(), 1000u);
}

TEST(LiveAudioWindow, ATinyRateMakesOneSampleWindows) {
  LiveAudioWindow window;
  // Four seconds at 0.1 Hz is 0.4 samples, so length and step both come to one sample. A step of
  // zero would never use up the pending samples.
  const auto chunks = window.append(ramp(3), 0.1, "Me");
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].samples, std::vector<float>{2});
  EXPECT_TRUE(window.pending.empty());
}

class LiveTranscription : public ::testing::Test {
 protected:
  LiveTranscription() {
    fs::create_directories(models_);
    toolkit_->script(speech::AsrResult{" words \n", 4, std::nullopt});
  }

  // The alternating sign makes the peak and the root mean square both equal level, so a test can
  // come close to the silence threshold from either side.
  static LiveAudioChunk square(float level, double rate, double seconds = 4) {
    std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 2) ? level : -level;
    return LiveAudioChunk{samples, rate, "Me", Date::now()};
  }

  TemporaryFolder folder_;
  fs::path models_ = folder_ / "parakeet";
  std::shared_ptr<ScriptedToolkit> toolkit_ = std::make_shared<ScriptedToolkit>(models_);
  LocalTranscriber transcriber_{LocalTranscriberOptions{toolkit_}};
};

TEST_F(LiveTranscription, SilentWindowsDoNotRunTheModel) {
  EXPECT_EQ(transcriber_.transcribeLive(square(0, 16000), {}), "");
  EXPECT_EQ(transcriber_.transcribeLive(square(0.0009f, 16000), {}), "");
  EXPECT_EQ(transcriber_.transcribeLive(LiveAudioChunk{{}, 16000, "Me", Date::now()}, {}), "");
  EXPECT_EQ(toolkit_->sampleTranscriptions, 0);
  EXPECT_EQ(transcriber_.transcribeLive(square(0.0011f, 16000), {}), "words");
  EXPECT_EQ(toolkit_->sampleTranscriptions, 1);
}

TEST_F(LiveTranscription, WindowsAreConvertedToSixteenKilohertz) {
  std::vector<float> tone(4 * 48000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2f * float(std::sin(2 * M_PI * 300 * double(i) / 48000));
  EXPECT_EQ(transcriber_.transcribeLive(LiveAudioChunk{tone, 48000, "Me", Date::now()}, {}), "words");
  EXPECT_NEAR(double(toolkit_->lastSamples().size()), 64000.0, 2.0);
  EXPECT_THROW(transcriber_.transcribeLive(LiveAudioChunk{tone, 0.2, "Me", Date::now()}, {}), speech::AudioError);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(transcriber_.transcribeLive(square(0.5f, 16000), stop.get_token()), Cancelled);
}

TEST_F(LiveTranscription, ADecodedRecordingStreamedThroughTheWindow) {
  // Two seconds of tone, then silence, twelve seconds in all.
  const fs::path file = folder_ / "capture.m4a";
  speech::testing::runTool("ffmpeg -nostdin -v error -y -f lavfi -i \"aevalsrc='if(lt(t,2),0.2*sin(2*PI*440*t),0)'"
                           ":s=44100:d=12\" " + speech::testing::shellQuoted(file));
  speech::AudioFileReader reader(file);
  LiveAudioWindow window;
  std::vector<std::string> texts;
  std::vector<float> buffer;
  // Buffers of an odd size, as a capture device delivers them.
  for (;;) {
    buffer.clear();
    // 64,000 is not a multiple of 3,001, so windows fill up in the middle of a buffer.
    if (reader.read(buffer, 3001) == 0) break;
    for (const LiveAudioChunk& chunk : window.append(buffer, speech::AudioFileReader::kSampleRate, "Me")) {
      EXPECT_EQ(chunk.samples.size(), 64000u);
      texts.push_back(transcriber_.transcribeLive(chunk, {}));
    }
  }
  // Windows start at 0, 3.5 and 7 seconds; a fourth would end at 14.5, past the recording. The
  // tone stops at 2, before the second window begins, so one window reaches the model.
  EXPECT_EQ(texts, (std::vector<std::string>{"words", "", ""}));
  EXPECT_EQ(toolkit_->sampleTranscriptions, 1);
}

}  // namespace
}  // namespace tovrin::core

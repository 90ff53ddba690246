/*
 * Tests the decoding of audio files and the resampling of captured samples to 16 kHz mono.
 * Generated tones stand in for recordings, so the expected length and loudness follow from simple
 * arithmetic. The reader is exercised across file formats, in pieces, on a shortened file, on
 * unusable files and under cancellation; the converter is tested on its own with samples made in
 * memory.
 */
#include "speech/AudioFileReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>

#include "GeneratedAudio.h"
#include "TemporaryFolder.h"
#include "foundation/Cancellation.h"
#include "speech/AudioConverter.h"
#include "speech/AudioError.h"

namespace tovrin::speech {
namespace {

using tovrin::testing::TemporaryFolder;
using testing::makeTone;

// The sum is kept in double so that tens of thousands of small squares don't lose precision. An
// empty input gives 0 instead of dividing by zero.
double rms(const std::vector<float>& samples) {
  const double sum = std::accumulate(samples.begin(), samples.end(), 0.0,
                                     [](double total, float s) { return total + double(s) * s; });
  return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

struct FormatCase {
  const char* extension;
  int sampleRate;
  int channels;
  // Lossy encoders pad to whole frames (and raw AAC keeps its priming), so
  // their length is right to within one or two codec frames.
  std::size_t tolerance;
};

class AudioFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AudioFormats, DecodesToSixteenKilohertzMonoOfTheRightLength) {
  const FormatCase& format = GetParam();
  TemporaryFolder folder;
  const auto file = folder / (std::string("tone.") + format.extension);
  makeTone(file, 1.5, format.sampleRate, format.channels);

  AudioFileReader reader(file);
  // The reader reports the file's own rate, although the samples come out at 16 kHz.
  EXPECT_EQ(reader.sourceSampleRate(), format.sampleRate);
  const std::vector<float> samples = AudioFileReader::readAll(file, {});
  // 1.5 seconds at 16,000 samples per second are 24,000 samples, whatever the source rate.
  EXPECT_NEAR(double(samples.size()), 24000.0, double(format.tolerance));
  // The tone (amplitude 1/8) survives decoding and the mix-down: its RMS is
  // 0.125 / sqrt(2), whatever the channel count.
  EXPECT_NEAR(rms(samples), 0.0884, 0.01);
}

// The extension doubles as the test's name, so it must be unique and consist of characters that
// GoogleTest allows in names.
INSTANTIATE_TEST_SUITE_P(EveryImportedExtension, AudioFormats,
                         ::testing::Values(FormatCase{"wav", 44100, 2, 2}, FormatCase{"caf", 48000, 1, 2},
                                           FormatCase{"m4a", 44100, 2, 800}, FormatCase{"mp3", 44100, 2, 800},
                                           FormatCase{"aiff", 22050, 2, 2}, FormatCase{"flac", 16000, 1, 2},
                                           FormatCase{"mp4", 48000, 2, 800}, FormatCase{"aac", 44100, 1, 800}),
                         [](const auto& info) { return std::string(info.param.extension); });

TEST(AudioFileReader, ReadsInPiecesExactlyWhatReadAllGives) {
  TemporaryFolder folder;
  const auto file = folder / "tone.flac";
  makeTone(file, 2.0, 44100, 2);
  const std::vector<float> whole = AudioFileReader::readAll(file, {});

  AudioFileReader reader(file);
  std::vector<float> pieces;
  // Counts only full reads. Each read appends to `pieces`, and the loop ends at the first one that
  // yields fewer than 7,000 samples.
  std::size_t calls = 0;
  while (reader.read(pieces, 7000) == 7000) ++calls;
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(reader.position(), whole.size());
  EXPECT_TRUE(reader.atEnd());
  EXPECT_EQ(reader.read(pieces, 7000), 0u);
  // Two seconds are about 32,000 samples: four full reads and a shorter fifth, which isn't
  // counted.
  EXPECT_EQ(calls, whole.size() / 7000);
}

// Shortening the file leaves its header as it was, so the header still announces two seconds. The
// reader must return what is there instead of failing.
TEST(AudioFileReader, AFileCutShortGivesTheAudioBeforeTheCut) {
  TemporaryFolder folder;
  const auto file = folder / "tone.wav";
  makeTone(file, 2.0, 16000, 1);
  // Drop the second second: 16,000 samples of 2 bytes at the end.
  std::filesystem::resize_file(file, std::filesystem::file_size(file) - 16000 * 2);
  const std::vector<float> samples = AudioFileReader::readAll(file, {});
  EXPECT_EQ(samples.size(), 16000u);
}

TEST(AudioFileReader, FailuresAreAudioErrorsWithPlainSentences) {
  TemporaryFolder folder;
  try {
    AudioFileReader reader(folder / "missing.wav");
    FAIL();
  } catch (const AudioError& error) {
    EXPECT_STREQ(error.what(), "The file or folder does not exist.");
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // reader opens the file.
  std::ofstream(folder / "notes.mp3") << "These are notes, not audio.";
  EXPECT_THROW(AudioFileReader reader(folder / "notes.mp3"), AudioError);
}

TEST(AudioFileReader, ReadAllStopsWhenCancelled) {
  TemporaryFolder folder;
  const auto file = folder / "tone.wav";
  makeTone(file, 0.5, 16000, 1);
  std::stop_source stop;
  // Requested before the call, so the outcome doesn't depend on timing.
  stop.request_stop();
  EXPECT_THROW(AudioFileReader::readAll(file, stop.get_token()), Cancelled);
}

TEST(AudioConverter, ResamplesCapturedSamplesToSixteenKilohertz) {
  const AudioConverter converter;
  std::vector<float> second(48000);
  for (std::size_t i = 0; i < second.size(); ++i) second[i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / 48000));
  const std::vector<float> converted = converter.convert(second, 48000);
  EXPECT_NEAR(double(converted.size()), 16000.0, 2.0);
  // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2) = 0.3536, which resampling must preserve.
  EXPECT_NEAR(rms(converted), 0.3536, 0.01);
  // The same samples declared as 16 kHz need no resampling, so their count stays at 48,000.
  EXPECT_EQ(converter.convert(second, 16000).size(), second.size());
  EXPECT_TRUE(converter.convert({}, 44100).empty());
}

TEST(AudioConverter, RefusesRatesItCannotUse) {
  const AudioConverter converter;
  const std::vector<float> samples(100, 0.1f);
  // Covers zero, a positive rate below 1 Hz, a negative one, values that are not finite and one
  // that is absurdly large.
  for (const double rate : {0.0, 0.4, -8000.0, double(NAN), double(INFINITY), 1e12}) {
    EXPECT_THROW(converter.convert(samples, rate), AudioError) << rate;
  }
}

}  // namespace
}  // namespace tovrin::speech

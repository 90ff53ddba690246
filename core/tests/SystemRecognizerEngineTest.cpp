// The system-recogniser engine of LocalTranscriber, on the real PocketSphinx
// with Debian's US English model.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "GeneratedAudio.h"
#include "ScriptedToolkit.h"
#include "TemporaryFolder.h"
#include "core/LocalTranscriber.h"
#include "core/TranscriptionError.h"
#include "foundation/Cancellation.h"
#include "speech/AudioError.h"

namespace tovrin::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovrin::testing::TemporaryFolder;
using speech::testing::shellQuoted;
using Kind = TranscriptionError::Kind;

class SystemRecognizerEngine : public ::testing::Test {
 protected:
  // The timeout applies to one recognition request; tests shorten it to provoke a failure or to
  // show that no request was made.
  LocalTranscriber english(std::chrono::milliseconds timeout = 60s) {
    return LocalTranscriber(LocalTranscriberOptions{toolkit_, "en-US", timeout});
  }

  std::vector<TranscriptSegment> run(LocalTranscriber& transcriber, const fs::path& file, double offset = 0,
                                     std::stop_token stop = {}) {
    return transcriber.transcribe(file, EngineChoice::apple, "Audio", offset, {}, stop);
  }

  // Returns the kind of the TranscriptionError that the call throws. Other exception types pass
  // through, and a call that returns normally ends in the runtime_error, so neither can be
  // mistaken for an expected kind.
  static Kind failure(const std::function<void()>& call) {
    try {
      call();
    } catch (const TranscriptionError& error) {
      return error.kind();
    }
    throw std::runtime_error("no TranscriptionError");
  }

  // Must stay above toolkit_, whose initialiser builds a path from it; members are initialised in
  // the order they are declared.
  TemporaryFolder folder_;
  std::shared_ptr<testing::ScriptedToolkit> toolkit_ = std::make_shared<testing::ScriptedToolkit>(folder_ / "m");
};

TEST_F(SystemRecognizerEngine, PortugueseIsUnavailableHere) {
  // Unlike english(), this leaves the language option at its default, for which the engine reports
  // itself unavailable.
  LocalTranscriber transcriber(LocalTranscriberOptions{toolkit_});
  speech::testing::makeSilence(folder_ / "a.wav", 1);
  EXPECT_EQ(failure([&] { run(transcriber, folder_ / "a.wav"); }), Kind::appleUnavailable);
}

TEST_F(SystemRecognizerEngine, ReadsTwentyFiveSecondPiecesOnTheCallersTimeLine) {
  // Fifty seconds of silence, a spoken sentence, silence to sixty seconds:
  // pieces 0-25 s and 25-50 s hear nothing, the last (50-60 s) the sentence.
  speech::testing::makeSpeech(folder_ / "sentence.wav", "Please call the doctor tomorrow morning.");
  const fs::path file = folder_ / "minute.wav";
  // The pad puts 50 s before the sentence and 10 s after it, which makes the file longer than a
  // minute by the length of the sentence; the trim then cuts it to exactly 60 s, so the last piece
  // ends at 60.
  speech::testing::runTool("sox " + shellQuoted(folder_ / "sentence.wav") + " " + shellQuoted(file) +
                           " pad 50 10 trim 0 60");
  LocalTranscriber transcriber = english();
  const auto segments = run(transcriber, file, 100);
  ASSERT_EQ(segments.size(), 1u);
  // Times are the bounds of the piece plus the caller's offset, not those of the spoken words: 100
  // + 50 = 150 and 100 + 60 = 160.
  EXPECT_DOUBLE_EQ(segments[0].start, 150);
  EXPECT_DOUBLE_EQ(segments[0].end, 160);
  // One word is enough, so the test still passes when the recogniser mishears other parts of the
  // sentence.
  EXPECT_NE(segments[0].text.find("doctor"), std::string::npos) << segments[0].text;
  EXPECT_EQ(segments[0].track, "Audio");
}

TEST_F(SystemRecognizerEngine, AnEmptyFileStartsNoRecognition) {
  speech::testing::makeSilence(folder_ / "empty.wav", 0);
  // With no time at all per request, any request would fail.
  LocalTranscriber transcriber = english(0ms);
  EXPECT_TRUE(run(transcriber, folder_ / "empty.wav").empty());
}

TEST_F(SystemRecognizerEngine, APieceWithoutAnAnswerInTimeFails) {
  // Twenty seconds fit into one 25-second piece, so a single request has to run out of its 1 ms.
  speech::testing::makeSilence(folder_ / "silence.wav", 20);
  LocalTranscriber transcriber = english(1ms);
  EXPECT_EQ(failure([&] { run(transcriber, folder_ / "silence.wav"); }), Kind::timeout);
}

TEST_F(SystemRecognizerEngine, ASampleRateTooLargeForAPieceIsInvalidAudio) {
  // A WAV header that claims 400 MHz.
  const std::uint32_t rate = 400000000;
  std::ofstream out(folder_ / "fast.wav", std::ios::binary);
  // Both helpers write the number's bytes as they lie in memory, which matches the little-endian
  // WAV format on little-endian machines.
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  // The RIFF size leaves out its own first eight bytes: 44 header bytes + 3200 data bytes - 8.
  u32(36 + 3200);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  // Bytes per second for mono 16-bit audio. The product, 800,000,000, still fits into 32 bits, so
  // the header agrees with itself.
  u32(rate * 2);
  u16(2);
  u16(16);
  out << "data";
  u32(3200);
  // These 3200 bytes are 1600 frames, about 4 microseconds at the claimed rate, so it is the rate
  // and not the length that gets the file refused.
  out << std::string(3200, '\1');
  // Flushes the stream; without this the transcriber could open a file whose bytes are still in
  // the buffer.
  out.close();
  LocalTranscriber transcriber = english();
  EXPECT_EQ(failure([&] { run(transcriber, folder_ / "fast.wav"); }), Kind::invalidAudio);
}

TEST_F(SystemRecognizerEngine, UnreadableFilesAndCancellation) {
  LocalTranscriber transcriber = english();
  // A file that cannot be opened surfaces as the audio layer's own error, not as a
  // TranscriptionError, so failure() would not catch it.
  EXPECT_THROW(run(transcriber, folder_ / "missing.wav"), speech::AudioError);
  speech::testing::makeSilence(folder_ / "a.wav", 1);
  std::stop_source stop;
  // Requested before the call, so the outcome does not depend on how fast the recogniser is.
  stop.request_stop();
  EXPECT_THROW(run(transcriber, folder_ / "a.wav", 0, stop.get_token()), Cancelled);
}

}  // namespace
}  // namespace tovrin::core

// The parts of the speech engine whose right answers are known without a
// trained model: frame counts, the mel filter bank, relative positions,
// greedy TDT decoding on scripted joints, cutting long audio, and text
// with timings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <numeric>
#include <vector>

#include "TinyParakeet.h"
#include "foundation/ThreadPool.h"
#include "parakeet/Attention.h"
#include "parakeet/Detokenizer.h"
#include "parakeet/GreedyTdt.h"
#include "parakeet/LongAudio.h"
#include "parakeet/MelFrontEnd.h"
#include "parakeet/Subsampling.h"

namespace tovrin::speech::parakeet {
namespace {

// A mel frame needs a full step of 160 samples: 159 give 0 and 160 give 1. The encoder counts fit
// three halvings that round up: 100 → 50 → 25 → 13, and 1500 → 750 → 375 → 188, while a single
// frame stays 1.
TEST(ParakeetFrames, FeatureAndEncoderFramesFollowTheStrideAndTheHalvings) {
  const Hyperparameters h;
  struct Case {
    std::int64_t samples, mel, encoder;
  };
  for (const Case& c : {Case{16000, 100, 13}, Case{159, 0, 0}, Case{160, 1, 1}, Case{15 * 16000, 1500, 188},
                        Case{24 * 60 * 16000, 144000, 18000}}) {
    EXPECT_EQ(melFrames(h, c.samples), c.mel) << c.samples;
    // This takes the expected mel count, not the computed one, so an error in melFrames doesn't
    // also show up as an encoder failure.
    EXPECT_EQ(encoderFrames(h, c.mel), c.encoder) << c.samples;
  }
}

TEST(ParakeetFrontEnd, SlaneyFilterBankHasTheReleasedModelsValues) {
  // The bank is stored row by row, 128 filters of 257 bins each, since a 512-point real transform
  // has 512 / 2 + 1 bins. Neighbouring bins lie 16000 / 512 = 31.25 Hz apart.
  const std::vector<float> bank = testing::slaneyMelFilterBank(16000, 512, 128);
  const auto nonZero = [&](int row) {
    std::vector<int> bins;
    for (int k = 0; k < 257; ++k) {
      if (bank[static_cast<std::size_t>(row * 257 + k)] > 0) bins.push_back(k);
    }
    return bins;
  };
  // The low filters are so narrow that they catch a single bin, while the last one spans twelve.
  EXPECT_EQ(nonZero(0), std::vector<int>{1});
  EXPECT_EQ(nonZero(2), std::vector<int>{2});
  EXPECT_EQ(nonZero(63), (std::vector<int>{53, 54}));
  std::vector<int> last(12);
  // Fills in 244 to 255. Bin 256, the highest, must carry no weight in the last filter.
  std::iota(last.begin(), last.end(), 244);
  EXPECT_EQ(nonZero(127), last);
  EXPECT_NEAR(bank[1], 0.0283775, 1e-6);
  // The 0.0 start makes accumulate add in double; an integer 0 would cut the sum to a whole number
  // at each step.
  EXPECT_NEAR(std::accumulate(bank.begin(), bank.end(), 0.0), 4.09049, 1e-4);
}

TEST(ParakeetFrontEnd, FramesEqualHandBuiltWindowedTransforms) {
  // With a single mel bin that passes only FFT bin k, frame t is the log
  // power at k of the pre-emphasised samples 160t − 200 … 160t + 199 under
  // the window (the 400-sample window sits centred in the 512-sample
  // transform), normalised over all frames.
  Hyperparameters h;
  h.melBins = 1;
  std::vector<float> samples(2000);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The i · i term shifts in frequency as i grows, so the frames differ from one another and the
    // normalisation has a real spread to work on.
    samples[i] = static_cast<float>(std::sin(0.37 * i) + 0.1 * std::cos(1.3 * i * i));
  }
  const std::vector<float> window = testing::symmetricHann(400);
  const int k = 40;
  std::vector<float> bank(257, 0.0f);
  bank[k] = 1.0f;
  std::vector<double> raw;
  // 2000 samples hold 12 whole steps of 160, so 12 frames are expected.
  for (int t = 0; t < 12; ++t) {
    double re = 0, im = 0;
    for (int j = 0; j < 400; ++j) {
      const int n = t * 160 - 200 + j;
      // Skipping a position is the same as padding with zeros. Frame 0 starts at -200 and loses
      // 200 positions, frame 1 starts at -40 and loses 40, and frame 2 starts at 120. The last
      // frame ends at 1959, inside the signal.
      if (n < 0 || n >= static_cast<int>(samples.size())) continue;
      // The first sample has no predecessor and passes unchanged. The filter runs on the signal
      // itself, before any padding.
      const double emphasised = n == 0 ? samples[0] : samples[n] - 0.97 * samples[n - 1];
      const double v = emphasised * window[j];
      // The offset 56 is (512 - 400) / 2, the window's place inside the transform. It only turns
      // the phase, so it drops out of re² + im².
      const double angle = 2 * std::numbers::pi * k * (j + 56) / 512;
      re += v * std::cos(angle);
      im -= v * std::sin(angle);
    }
    raw.push_back(std::log(re * re + im * im + h.logGuard));
  }
  const double mean = std::accumulate(raw.begin(), raw.end(), 0.0) / 12;
  double squares = 0;
  for (const double v : raw) squares += (v - mean) * (v - mean);
  // Here the variance divides by 12 - 1 = 11, and the 1e-5 is added to the deviation after the
  // root, not to the variance under it.
  const double deviation = std::sqrt(squares / 11) + 1e-5;

  const MelFrontEnd frontEnd(h, window.data(), bank.data());
  ThreadPool pool(2);
  const std::vector<float> features = frontEnd.compute(samples, pool);
  ASSERT_EQ(features.size(), 12u);
  for (int t = 0; t < 12; ++t) EXPECT_NEAR(features[t], (raw[t] - mean) / deviation, 1e-5) << t;
}

// For n frames the table holds 2n - 1 rows, from position n - 1 down to -(n - 1). Column pairs
// hold sine then cosine of position · 10000^(-i / dim) for even i: pair 0 at position 1 gives sin
// 1 = 0.841471 and cos 1 = 0.540302, and column 1022 gives about 1.01815e-4.
TEST(ParakeetAttention, RelativePositionRowsHoldInterleavedSinusoids) {
  const std::int64_t dim = 1024;
  const std::vector<float> table = relativePositions(2, dim);  // positions 1, 0, −1
  ASSERT_EQ(table.size(), static_cast<std::size_t>(3 * dim));
  const float* plusOne = table.data();
  const float* zero = table.data() + dim;
  const float* minusOne = table.data() + 2 * dim;
  EXPECT_NEAR(plusOne[0], 0.841471f, 1e-6);
  EXPECT_NEAR(plusOne[1], 0.540302f, 1e-6);
  EXPECT_NEAR(plusOne[2], 0.831705f, 1e-6);
  EXPECT_NEAR(plusOne[3], 0.555217f, 1e-6);
  EXPECT_NEAR(plusOne[1022], 1.01815e-4f, 1e-8);
  EXPECT_NEAR(plusOne[1023], 1.0f, 1e-7);
  // Sine is odd and cosine is even, so the row for -1 must mirror the row for +1 exactly, not just
  // within a tolerance.
  for (std::int64_t i = 0; i < dim; i += 2) {
    EXPECT_EQ(minusOne[i], -plusOne[i]);
    EXPECT_EQ(minusOne[i + 1], plusOne[i + 1]);
    EXPECT_EQ(zero[i], 0.0f);
    EXPECT_EQ(zero[i + 1], 1.0f);
  }
  // A hundred radians is many turns of the circle, so rounding in the angle would show up here far
  // more than at position 1.
  const std::vector<float> long_ = relativePositions(101, dim);  // row 0 holds position 100
  EXPECT_NEAR(long_[0], std::sin(100.0f), 1e-5);
  EXPECT_NEAR(long_[1], std::cos(100.0f), 1e-5);
}

// A joint that answers from a script keyed by frame and by the number of
// tokens fed to the prediction network so far.
class ScriptedSteps : public TransducerSteps {
 public:
  explicit ScriptedSteps(std::function<TdtDecision(std::int64_t frame, int advances)> script)
      : script_(std::move(script)) {}
  // Answering changes no state, so a repeated question at the same frame gets the same answer
  // until a token has been fed.
  TdtDecision decide(std::int64_t frame) override { return script_(frame, advances_); }
  // The token itself is ignored; only the number of tokens fed matters to a script.
  void advance(int) override { ++advances_; }
  int advances() const { return advances_; }

 private:
  std::function<TdtDecision(std::int64_t, int)> script_;
  // The count belongs to the object, so it carries on when one ScriptedSteps serves several
  // decoding calls.
  int advances_ = 0;
};

constexpr int kBlank = 10;
// Each duration equals its own index, so the second number in a scripted decision reads the same
// as either. This must stay above kRules, because globals in one file are initialised in the order
// written.
const std::vector<int> kDurations{0, 1, 2, 3, 4};
// The last 10 is the most symbols allowed on one frame; that it equals the blank id is a
// coincidence of these values.
const TdtRules kRules{kBlank, kDurations, 10};

TEST(ParakeetGreedyTdt, FollowsTokensDurationsAndTheBlankRule) {
  // t=0: token A (1), d 0 → t=0: blank, d 0 (taken as 1) → t=1: token B (2),
  // d 2 → t=3: blank, d 3.
  ScriptedSteps steps([](std::int64_t frame, int advances) -> TdtDecision {
    // Frame 0 is visited twice, and the advance count is what tells the visits apart: 0 before
    // token A is fed, 1 after.
    if (frame == 0 && advances == 0) return {1, 0};
    if (frame == 0) return {kBlank, 0};
    if (frame == 1) return {2, 2};
    return {kBlank, 3};
  });
  TdtPosition position;
  std::vector<Emission> out;
  // The final blank moves from frame 3 to 6, past the 5 available frames, which ends the loop.
  decodeGreedyTdt(kRules, 5, position, steps, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].token, 1);
  EXPECT_EQ(out[0].frame, 0);
  EXPECT_EQ(out[0].duration, 0);
  EXPECT_EQ(out[1].token, 2);
  EXPECT_EQ(out[1].frame, 1);
  EXPECT_EQ(out[1].duration, 2);
  // Two tokens were fed and two blanks were not: a blank moves time on but leaves the prediction
  // state as it was.
  EXPECT_EQ(steps.advances(), 2);
}

// With duration 0 each time, only the symbol limit moves the decoder on. Five frames of 10 symbols
// give 50 emissions, and i / 10 maps 0 to 9 onto frame 0 and 40 to 49 onto frame 4.
TEST(ParakeetGreedyTdt, AJointThatNeverMovesOnGivesTheMostSymbolsPerFrame) {
  ScriptedSteps steps([](std::int64_t, int) -> TdtDecision { return {7, 0}; });
  TdtPosition position;
  std::vector<Emission> out;
  decodeGreedyTdt(kRules, 5, position, steps, out);
  ASSERT_EQ(out.size(), 50u);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].frame, static_cast<std::int64_t>(i / 10));
}

TEST(ParakeetGreedyTdt, DecodingInStretchesGivesWhatOnePassGives) {
  // A joint whose choice depends on the frame and on the prediction state,
  // with durations that overshoot stretch ends and runs of several tokens on
  // one frame.
  const auto script = [](std::int64_t frame, int advances) -> TdtDecision {
    // mix runs from 0 to 10, and tokens stay in 0 to 4, clear of the blank id. At the start, frame
    // 0 gives mix 0, a blank; frame 1 gives 7, token 2 with duration 3; frame 4 after one advance
    // gives 31 % 11 = 9, token 4 with duration 1.
    const auto mix = static_cast<int>((frame * 7 + advances * 3) % 11);
    if (mix < 4) return {kBlank, mix};
    return {mix % 5, mix % 5 == 0 ? 0 : mix % 4};
  };
  const std::int64_t frames = 40;
  ScriptedSteps whole(script);
  TdtPosition position;
  std::vector<Emission> expected;
  decodeGreedyTdt(kRules, frames, position, whole, expected);
  // Makes sure the script emits enough tokens for the comparison below to mean something.
  ASSERT_GT(expected.size(), 10u);
  for (std::int64_t stretch = 1; stretch <= 9; ++stretch) {
    ScriptedSteps pieces(script);
    // Both the position and the steps object live across the calls of one stretch length. A jump
    // past a stretch's end has to be remembered in the position, and the advance count must match
    // what the single pass had.
    TdtPosition carried;
    std::vector<Emission> out;
    // The bound lets the last, shortened stretch run: with stretch 9 the ends are 9, 18, 27, 36
    // and 45, the last clipped to 40. With stretch 8 the loop stops right after 40. Each call
    // receives the total frames so far, not the length of its piece.
    for (std::int64_t end = stretch; end < frames + stretch; end += stretch) {
      decodeGreedyTdt(kRules, std::min(end, frames), carried, pieces, out);
    }
    ASSERT_EQ(out.size(), expected.size()) << stretch;
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].token, expected[i].token);
      EXPECT_EQ(out[i].frame, expected[i].frame);
      EXPECT_EQ(out[i].duration, expected[i].duration);
    }
  }
}

TEST(ParakeetLongAudio, ChunksCoverEveryFrameOnceInsideTheirWindows) {
  const std::int64_t samplesPerFrame = 1280;
  // One window can hold 125 + 500 + 62 = 687 frames, so 687 fit in one and 688 need two. Ten
  // minutes are 7500 frames, or 15 chunks of 500; one more frame needs a sixteenth.
  const Cutting cutting{125, 500, 62};
  struct Case {
    std::int64_t samples;
    std::size_t windows;
  };
  for (const Case& c : {Case{16000, 1}, Case{687 * 1280, 1}, Case{688 * 1280, 2}, Case{10 * 60 * 16000, 15},
                        Case{10 * 60 * 16000 + 1280, 16}}) {
    const std::int64_t frames = encoderFrames(Hyperparameters{}, melFrames(Hyperparameters{}, c.samples));
    const std::vector<Window> windows = planWindows(c.samples, frames, samplesPerFrame, cutting);
    ASSERT_EQ(windows.size(), c.windows) << c.samples;
    std::int64_t next = 0;
    for (const Window& w : windows) {
      // Each chunk must start where the one before ended, which rules out both gaps and overlaps.
      // Together with the check on next after the loop, this proves full coverage.
      EXPECT_EQ(w.chunkBegin, next);
      EXPECT_GT(w.chunkEnd, w.chunkBegin);
      next = w.chunkEnd;
      // Windows start on a frame boundary, so frame i of a window is frame firstFrame + i of the
      // whole recording.
      EXPECT_EQ(w.firstSample, w.firstFrame * samplesPerFrame);
      EXPECT_LE(w.firstFrame, w.chunkBegin);
      // Left context is at least 125 frames, or all there is when the chunk begins earlier than
      // that; the first chunk needs none.
      EXPECT_GE(w.chunkBegin - w.firstFrame, std::min(w.chunkBegin, cutting.leftFrames));
      // The window's own frames reach the end of its chunk.
      const std::int64_t windowFrames =
          encoderFrames(Hyperparameters{}, melFrames(Hyperparameters{}, w.endSample - w.firstSample));
      EXPECT_GE(w.firstFrame + windowFrames, w.chunkEnd);
      EXPECT_LE(w.endSample - w.firstSample,
                (cutting.leftFrames + cutting.chunkFrames + cutting.rightFrames) * samplesPerFrame);
    }
    EXPECT_EQ(next, frames);
  }
}

class ParakeetText : public ::testing::Test {
 protected:
  // The second argument is the length of a frame in seconds, 0.08, which matches 1280 samples at
  // 16000 per second.
  Detokenizer detokenizer_{testing::tinyVocabulary(16), 0.08};
  // Ids in the tiny vocabulary.
  static constexpr int kUnknown = 0, kNoSpeech = 1, kThe = 3, kCat = 4, kS = 5, kComma = 6, kStop = 7, kByteC3 = 8,
                       kByteA9 = 9, kSat = 10;
};

// Ten emissions become seven timings: the no-speech and unknown markers vanish, and the bytes C3
// and A9 join into one UTF-8 character. Timed tokens keep their leading space, as in " the", while
// the full text loses the one at its start.
TEST_F(ParakeetText, JoinsPiecesIntoWordsAndDropsMarkers) {
  const AsrResult result = detokenizer_.result({{kNoSpeech, 0, 1}, {kThe, 1, 1}, {kCat, 2, 1}, {kS, 3, 1},
                                                {kComma, 4, 1}, {kUnknown, 5, 1}, {kSat, 6, 2}, {kByteC3, 8, 1},
                                                {kByteA9, 9, 1}, {kStop, 10, 1}},
                                               1.5);
  EXPECT_EQ(result.text, "the cats, sat\xC3\xA9.");
  EXPECT_EQ(result.duration, 1.5);
  ASSERT_TRUE(result.tokenTimings);
  std::vector<std::string> tokens;
  for (const TokenTiming& t : *result.tokenTimings) tokens.push_back(t.token);
  EXPECT_EQ(tokens, (std::vector<std::string>{" the", " cat", "s", ",", " sat", "\xC3\xA9", "."}));
}

// Times come from frames: 25 · 0.08 = 2.00 and (25 + 3) · 0.08 = 2.24. The comma was emitted at
// frame 30 but gets zero length at 2.24, where the word before it ends. The two-byte character
// starts with its first byte at frame 31 and ends with its last, at 33 + 4 = 37.
TEST_F(ParakeetText, TimingsAreFramesTimesTheFrameLengthAndPunctuationSitsAtThePreviousEnd) {
  const AsrResult result = detokenizer_.result({{kThe, 25, 3}, {kComma, 30, 2}, {kByteC3, 31, 1}, {kByteA9, 33, 4}}, 4);
  const auto& timings = *result.tokenTimings;
  ASSERT_EQ(timings.size(), 3u);
  EXPECT_DOUBLE_EQ(timings[0].start, 2.00);
  EXPECT_DOUBLE_EQ(timings[0].end, 2.24);
  EXPECT_DOUBLE_EQ(timings[1].start, 2.24);
  EXPECT_DOUBLE_EQ(timings[1].end, 2.24);
  EXPECT_DOUBLE_EQ(timings[2].start, 31 * 0.08);
  EXPECT_DOUBLE_EQ(timings[2].end, 37 * 0.08);
}

TEST_F(ParakeetText, NoTokensMakeEmptyText) {
  const AsrResult result = detokenizer_.result({}, 0.5);
  EXPECT_EQ(result.text, "");
  // No tokens still give a timings list, present but empty, so the check for presence comes before
  // the dereference.
  ASSERT_TRUE(result.tokenTimings);
  EXPECT_TRUE(result.tokenTimings->empty());
}

}  // namespace
}  // namespace tovrin::speech::parakeet

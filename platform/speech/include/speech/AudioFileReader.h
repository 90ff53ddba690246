// Reads an audio file of any format FFmpeg knows (wav, caf, m4a, mp3, aiff,
// flac, mp4, aac and more) as 16 kHz mono 32-bit float samples, the speech
// models' input format.
//
// Decoding streams: the file is read a piece at a time, so memory stays
// bounded however long the recording is. Channels are mixed down to one and
// the sample rate is converted; a stream whose format changes midway is
// followed. Corrupt packets are skipped, as players do, and a file that
// ends early gives the audio up to that point.
//
// Every failure throws AudioError. A reader is used from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <vector>

namespace tovrin::speech {

class AudioFileReader {
 public:
  static constexpr int kSampleRate = 16000;

  // Opens the file and its best audio track.
  explicit AudioFileReader(const std::filesystem::path& file);
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  // The sample rate the file itself declares for its audio track; 0 when it
  // declares none.
  double sourceSampleRate() const;

  // Appends up to `maxFrames` samples to `out` and returns how many were
  // appended. Fewer than asked only at the end of the file; 0 once all were
  // handed out.
  std::size_t read(std::vector<float>& out, std::size_t maxFrames);

  // True once every sample of the file has been handed out.
  bool atEnd();

  // Samples handed out so far.
  std::uint64_t position() const;

  // The whole file; checks `stop` between pieces and throws tovrin::Cancelled.
  static std::vector<float> readAll(const std::filesystem::path& file, std::stop_token stop);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovrin::speech

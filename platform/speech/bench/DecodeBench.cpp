// Decodes and converts one hour of audio to 16 kHz mono, the way the
// transcriber streams a file, and prints the speed as a multiple of real
// time and the process's peak memory.
//
// Usage: TovrinSpeechDecodeBench [audio file...]
// Without arguments it generates one hour of AAC (.m4a) and of WAV, 44.1 kHz
// stereo, with ffmpeg in a temporary folder.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "GeneratedAudio.h"
#include "TemporaryFolder.h"
#include "speech/AudioFileReader.h"

namespace {

using tovrin::speech::AudioFileReader;

long peakMemoryKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void measure(const std::filesystem::path& file) {
  const auto started = std::chrono::steady_clock::now();
  AudioFileReader reader(file);
  std::vector<float> chunk;
  std::uint64_t samples = 0;
  // 25 seconds at a time, as the system recogniser's path reads.
  constexpr std::size_t kChunk = 25 * AudioFileReader::kSampleRate;
  for (;;) {
    chunk.clear();
    const std::size_t read = reader.read(chunk, kChunk);
    samples += read;
    if (read < kChunk) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double audioSeconds = double(samples) / AudioFileReader::kSampleRate;
  std::printf("%s: %.0f s of audio (source %.0f Hz) decoded and converted in %.2f s = %.0fx real time; "
              "peak memory %.1f MB\n",
              file.filename().c_str(), audioSeconds, reader.sourceSampleRate(), seconds, audioSeconds / seconds,
              double(peakMemoryKilobytes()) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 1) {
      for (int i = 1; i < argc; ++i) measure(argv[i]);
      return 0;
    }
    tovrin::testing::TemporaryFolder folder;
    std::printf("Generating one hour of audio with ffmpeg...\n");
    for (const char* name : {"hour.m4a", "hour.wav"}) {
      tovrin::speech::testing::makeTone(folder / name, 3600, 44100, 2);
    }
    std::printf("Peak memory before decoding: %.1f MB\n", double(peakMemoryKilobytes()) / 1024.0);
    for (const char* name : {"hour.m4a", "hour.wav"}) measure(folder / name);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}

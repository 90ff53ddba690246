// Audio files made at test time with Debian's command-line tools (ffmpeg,
// sox, festival), so no recording is kept in the repository.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tovrin::speech::testing {

inline std::string shellQuoted(const std::filesystem::path& path) {
  std::string out = "'";
  for (const char c : path.string()) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

inline void runTool(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("Test tool failed: " + command);
  }
}

// A sine tone (amplitude 1/8) of the given length; the format follows the
// file's extension.
inline void makeTone(const std::filesystem::path& file, double seconds, int sampleRate = 44100,
                     int channels = 2, int frequency = 440) {
  runTool("ffmpeg -nostdin -v error -y -f lavfi -i 'sine=frequency=" + std::to_string(frequency) +
          ":sample_rate=" + std::to_string(sampleRate) + ":duration=" + std::to_string(seconds) + "' -ac " +
          std::to_string(channels) + " " + shellQuoted(file));
}

// Digital silence.
inline void makeSilence(const std::filesystem::path& file, double seconds, int sampleRate = 16000) {
  runTool("ffmpeg -nostdin -v error -y -f lavfi -i 'anullsrc=r=" + std::to_string(sampleRate) +
          ":cl=mono' -t " + std::to_string(seconds) + " " + shellQuoted(file));
}

// `text` spoken by festival's US English HTS voice, as 16 kHz mono WAV.
inline void makeSpeech(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path folder = file.parent_path();
  const std::filesystem::path script = folder / (file.stem().string() + ".txt");
  const std::filesystem::path raw = folder / (file.stem().string() + ".festival.wav");
  std::ofstream(script) << text << "\n";
  runTool("text2wave -eval '(voice_cmu_us_slt_arctic_hts)' " + shellQuoted(script) + " -o " + shellQuoted(raw));
  runTool("sox " + shellQuoted(raw) + " -r 16000 -c 1 " + shellQuoted(file));
}

}  // namespace tovrin::speech::testing

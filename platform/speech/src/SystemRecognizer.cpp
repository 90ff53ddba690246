/*
 * Recognises speech with PocketSphinx, using models installed on the computer. forLocale turns a
 * locale into a folder name, searches the data folders for a complete model, and returns null when
 * none is found or the decoder cannot be built. recognize then feeds float samples to the decoder
 * in blocks as 16-bit PCM and returns the trimmed text. One decoder serves all calls on a
 * recogniser, so they run one at a time under its mutex.
 */
#include "speech/SystemRecognizer.h"

#include <sphinxbase/err.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/Cancellation.h"
#include "foundation/Unicode.h"
#include "settings/DataFolders.h"

namespace tovrin::speech {
namespace fs = std::filesystem;
namespace {

// Samples given to the decoder between two looks at the stop token: 0.25 s.
constexpr std::size_t kBlock = 4000;

struct ModelFiles {
  fs::path acoustic;
  fs::path language;
  fs::path dictionary;
};

// A locale names a folder, so it must be a plain tag.
bool isPlainTag(std::string_view locale) {
  // Dots and slashes are refused, so a value like "../en" cannot lead out of the model folder.
  return !locale.empty() && std::all_of(locale.begin(), locale.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// The order sets the priority: the user's own folder comes before the system-wide ones.
std::vector<fs::path> dataFolders() {
  std::vector<fs::path> folders;
  try {
    folders.push_back(settings::dataHome());
  } catch (const settings::DataFolderError&) {
    // Without a home folder only the system-wide folders count.
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  const std::string list = (dirs != nullptr && *dirs != '\0') ? dirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // Empty and relative entries are dropped: "/a::b:/c" gives /a and /c. The last entry has no
  // colon, so its end is the list's size, and start then moves past it and ends the loop.
  while (start <= list.size()) {
    const std::size_t colon = std::min(list.find(':', start), list.size());
    const std::string entry = list.substr(start, colon - start);
    if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
    start = colon + 1;
  }
  return folders;
}

// The first folder with all three parts wins; parts are not mixed between folders. For "en-us"
// these are en-us/mdef, en-us.lm.bin and either cmudict-en-us.dict or en-us.dict, all inside the
// en-us folder.
std::optional<ModelFiles> findModel(const std::string& tag) {
  for (const fs::path& base : dataFolders()) {
    const fs::path folder = base / "pocketsphinx" / "model" / tag;
    std::error_code error;
    ModelFiles files{folder / tag, folder / (tag + ".lm.bin"), {}};
    for (const std::string& name : {"cmudict-" + tag + ".dict", tag + ".dict"}) {
      if (fs::is_regular_file(folder / name, error)) {
        files.dictionary = folder / name;
        break;
      }
    }
    if (fs::is_regular_file(files.acoustic / "mdef", error) && fs::is_regular_file(files.language, error) &&
        !files.dictionary.empty()) {
      return files;
    }
  }
  return std::nullopt;
}

std::int16_t toPcm16(float sample) {
  // Clamping keeps the result in 16-bit range, as 2.0 becomes 32767 and -1.0 becomes -32767. NaN
  // and infinities become silence.
  const float scaled = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) * 32767.0f : 0.0f;
  return static_cast<std::int16_t>(std::lrint(scaled));
}

}  // namespace

struct SystemRecognizer::Decoder {
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = nullptr;
  std::mutex mutex;

  // Either pointer may still be null, because forLocale drops a half-built Decoder when a step
  // fails.
  ~Decoder() {
    if (decoder != nullptr) ps_free(decoder);
    if (config != nullptr) cmd_ln_free_r(config);
  }
};

std::shared_ptr<SystemRecognizer> SystemRecognizer::forLocale(std::string_view locale) {
  if (!isPlainTag(locale)) return nullptr;
  // Model folders are looked up in lower case with hyphens, so "en_US" finds "en-us".
  std::string tag = foundation::lowercased(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  const std::optional<ModelFiles> files = findModel(tag);
  if (!files) return nullptr;

  // The library logs every step to stderr by default; this program keeps no log.
  static std::once_flag quiet;
  std::call_once(quiet, [] { err_set_logfp(nullptr); });

  auto decoder = std::make_unique<Decoder>();
  decoder->config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files->acoustic.c_str(), "-lm",
                                files->language.c_str(), "-dict", files->dictionary.c_str(), nullptr);
  if (decoder->config == nullptr) return nullptr;
  decoder->decoder = ps_init(decoder->config);
  if (decoder->decoder == nullptr) return nullptr;
  return std::shared_ptr<SystemRecognizer>(new SystemRecognizer(std::move(decoder)));
}

SystemRecognizer::SystemRecognizer(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}

SystemRecognizer::~SystemRecognizer() = default;

std::string SystemRecognizer::recognize(std::span<const float> samples, std::stop_token stop) {
  // Held for the whole utterance, since the decoder keeps the state of one utterance at a time.
  std::lock_guard lock(decoder_->mutex);
  ps_decoder_t* ps = decoder_->decoder;
  if (ps_start_utt(ps) < 0) throw std::runtime_error("The speech recogniser could not start.");
  std::vector<std::int16_t> block;
  // 10000 samples go in as 4000, 4000 and 2000.
  for (std::size_t offset = 0; offset < samples.size(); offset += kBlock) {
    if (stop.stop_requested()) {
      // The utterance is closed before throwing; left open, it would make the next ps_start_utt
      // fail.
      ps_end_utt(ps);
      throw Cancelled();
    }
    const auto piece = samples.subspan(offset, std::min(kBlock, samples.size() - offset));
    block.resize(piece.size());
    std::transform(piece.begin(), piece.end(), block.begin(), toPcm16);
    // The two FALSE flags ask for the search to run now and say that this block is not the whole
    // utterance.
    if (ps_process_raw(ps, block.data(), block.size(), FALSE, FALSE) < 0) {
      ps_end_utt(ps);
      throw std::runtime_error("The speech recogniser could not process the audio.");
    }
  }
  ps_end_utt(ps);
  // Catches a stop that came during the last block, after the loop's final check.
  checkCancelled(stop);
  // The text belongs to the decoder, so it is turned into a string of our own while the lock is
  // held. Null means nothing was recognised.
  const char* hypothesis = ps_get_hyp(ps, nullptr);
  return hypothesis == nullptr ? std::string() : foundation::trimWhitespaceAndNewlines(hypothesis);
}

}  // namespace tovrin::speech

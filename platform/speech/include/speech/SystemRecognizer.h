// The system speech recogniser, on PocketSphinx.
//
// A locale ("en-US") is served when its model is installed in one of the
// standard model folders: pocketsphinx/model/<locale in lower case> under
// $XDG_DATA_HOME (default ~/.local/share), then under each folder of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share). Such a folder holds
// the acoustic model in a subfolder named like the locale, the language
// model "<locale>.lm.bin" and a pronunciation dictionary
// "cmudict-<locale>.dict" or "<locale>.dict", as Debian's pocketsphinx-en-us
// lays them out. Recognition runs entirely on this computer.
#pragma once

#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovrin::speech {

class SystemRecognizer {
 public:
  // The recogniser for `locale`, or nullptr when no usable model for it is
  // installed.
  static std::shared_ptr<SystemRecognizer> forLocale(std::string_view locale);

  ~SystemRecognizer();
  SystemRecognizer(const SystemRecognizer&) = delete;
  SystemRecognizer& operator=(const SystemRecognizer&) = delete;

  // Recognises one utterance of 16 kHz mono samples and returns its final
  // text: lower-case words separated by single spaces, empty when nothing was
  // recognised. Checks `stop` as it goes and throws tovrin::Cancelled. Calls
  // from several threads run one at a time.
  std::string recognize(std::span<const float> samples, std::stop_token stop);

 private:
  struct Decoder;
  explicit SystemRecognizer(std::unique_ptr<Decoder> decoder);
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace tovrin::speech

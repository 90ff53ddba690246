/*
 * Turns the normalizer part of tokenizer.json into objects that rewrite a string in place.
 * makeNormalizer chooses the class by type and is called again through sequenceSteps for a
 * Sequence, whose steps run in order on the same string, each seeing the result of the one before.
 * The Unicode forms are left to ICU; the other classes edit the UTF-8 text with the shared
 * helpers. Configuration errors are thrown while the objects are built, but the Unicode forms can
 * also throw while normalising.
 */
#include "tokenizer/Normalizer.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

#include <vector>

#include "Utf8.h"
#include "foundation/Unicode.h"
#include "lm/Tokenizer.h"
#include "tokenizer/ConfigFields.h"
#include "tokenizer/TextPattern.h"

namespace tovrin::lm::tokenizer {
namespace {

using Json = nlohmann::json;

class UnicodeNormalizer final : public Normalizer {
 public:
  explicit UnicodeNormalizer(const icu::Normalizer2& normalizer) : normalizer_(normalizer) {}

  void normalize(std::string& text) const override {
    UErrorCode status = U_ZERO_ERROR;
    // Most text is already normalised; checking is far cheaper than rewriting.
    if (normalizer_.isNormalizedUTF8(text, status) && U_SUCCESS(status)) return;
    // ICU functions return at once when status already holds a failure, so an error from the check
    // must be cleared for the rewrite to run.
    status = U_ZERO_ERROR;
    // The result goes to a separate string because text is still being read. It replaces text only
    // on success, so a throw here leaves text as it was.
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    normalizer_.normalizeUTF8(0, text, sink, nullptr, status);
    if (U_FAILURE(status)) throw TokenizerError(std::string("The text could not be normalised: ") + u_errorName(status));
    text = std::move(out);
  }

 private:
  // ICU owns the instance that getInstance returns, so it is kept by reference and not deleted
  // here.
  const icu::Normalizer2& normalizer_;
};

std::unique_ptr<const Normalizer> unicodeNormalizer(const char* name, UNormalization2Mode mode) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getInstance(nullptr, name, mode, status);
  if (U_FAILURE(status) || normalizer == nullptr)
    throw TokenizerError(std::string("Unicode normalisation is unavailable: ") + u_errorName(status));
  return std::make_unique<UnicodeNormalizer>(*normalizer);
}

class ReplaceNormalizer final : public Normalizer {
 public:
  ReplaceNormalizer(TextPattern pattern, std::string content)
      : pattern_(std::move(pattern)), content_(std::move(content)) {}
  void normalize(std::string& text) const override { text = pattern_.replaceAll(text, content_); }

 private:
  TextPattern pattern_;
  std::string content_;
};

class PrependNormalizer final : public Normalizer {
 public:
  explicit PrependNormalizer(std::string prefix) : prefix_(std::move(prefix)) {}
  void normalize(std::string& text) const override {
    // Without the check, an empty stretch would turn into the bare prefix and give tokens for no
    // text.
    if (!text.empty()) text.insert(0, prefix_);
  }

 private:
  std::string prefix_;
};

class LowercaseNormalizer final : public Normalizer {
 public:
  void normalize(std::string& text) const override { text = foundation::lowercased(text); }
};

class StripNormalizer final : public Normalizer {
 public:
  StripNormalizer(bool left, bool right) : left_(left), right_(right) {}
  void normalize(std::string& text) const override {
    // The right end is trimmed first and then bounds the left scan. With both sides on, text of
    // nothing but whitespace has end 0 and begin 0 and becomes empty.
    std::size_t end = text.size();
    while (right_ && end > 0) {
      // Steps back by a whole character: U+3000 is whitespace but takes three bytes, and its last
      // byte alone could not be recognised.
      const std::size_t previous = utf8PreviousOffset(text, end);
      if (!foundation::isWhitespace(utf8CodePointAt(text, previous))) break;
      end = previous;
    }
    std::size_t begin = 0;
    while (left_ && begin < end && foundation::isWhitespace(utf8CodePointAt(text, begin)))
      begin += utf8SequenceLength(static_cast<unsigned char>(text[begin]));
    text = text.substr(begin, end - begin);
  }

 private:
  bool left_;
  bool right_;
};

class SequenceNormalizer final : public Normalizer {
 public:
  explicit SequenceNormalizer(std::vector<std::unique_ptr<const Normalizer>> steps) : steps_(std::move(steps)) {}
  void normalize(std::string& text) const override {
    for (const auto& step : steps_) step->normalize(text);
  }

 private:
  std::vector<std::unique_ptr<const Normalizer>> steps_;
};

}  // namespace

std::unique_ptr<const Normalizer> makeNormalizer(const Json& config) {
  if (config.is_null()) return nullptr;
  const std::string type = componentType(config);
  // ICU keeps one data set for NFC and NFD and another for NFKC and NFKD, and the mode selects
  // composing or decomposing. For a single-code-point "é", NFC keeps it and NFD gives "e" followed
  // by U+0301.
  if (type == "NFC") return unicodeNormalizer("nfc", UNORM2_COMPOSE);
  if (type == "NFD") return unicodeNormalizer("nfc", UNORM2_DECOMPOSE);
  if (type == "NFKC") return unicodeNormalizer("nfkc", UNORM2_COMPOSE);
  if (type == "NFKD") return unicodeNormalizer("nfkc", UNORM2_DECOMPOSE);
  if (type == "Replace")
    return std::make_unique<ReplaceNormalizer>(TextPattern::fromJson(field(config, "pattern"), "Replace normalizer"),
                                               requiredString(config, "content", "Replace normalizer"));
  if (type == "Prepend") return std::make_unique<PrependNormalizer>(requiredString(config, "prepend", "Prepend normalizer"));
  if (type == "Lowercase") return std::make_unique<LowercaseNormalizer>();
  if (type == "Strip")
    return std::make_unique<StripNormalizer>(flag(config, "strip_left", true), flag(config, "strip_right", true));
  if (type == "Sequence") return std::make_unique<SequenceNormalizer>(sequenceSteps(config, "normalizers", makeNormalizer));
  throw TokenizerError("The tokenizer's normalizer \"" + type + "\" is not supported.");
}

}  // namespace tovrin::lm::tokenizer

/*
 * Builds decoders from the decoder part of tokenizer.json and runs them over a list of token
 * strings. makeDecoder picks the class by the configuration's type and is called again through
 * sequenceSteps for nested lists. A decoder rewrites the list in place, so a step sees what the
 * step before it left. Some decoders keep one entry per token while others join entries, which is
 * why the order of steps matters. The objects hold their configuration and nothing else, so no
 * text carries over from one call to the next.
 */
#include "tokenizer/Decoder.h"


#include "Utf8.h"
#include "foundation/Unicode.h"
#include "lm/Tokenizer.h"
#include "tokenizer/ByteLevel.h"
#include "tokenizer/ConfigFields.h"
#include "tokenizer/TextPattern.h"

namespace tovrin::lm::tokenizer {
namespace {

using Json = nlohmann::json;

class ByteLevelDecoder final : public Decoder {
 public:
  // Every token gives the bytes its characters stand for; a token with a
  // character outside the alphabet (an added token, say) gives its own
  // bytes. The bytes of all tokens are then read as UTF-8, invalid sequences
  // becoming U+FFFD.
  void decode(std::vector<std::string>& tokens) const override {
    // The tokens share one buffer because a character's UTF-8 bytes can be split between tokens:
    // 0xC3 at the end of one and 0xA9 at the start of the next give "é" only when read together.
    std::string bytes;
    for (const std::string& token : tokens) {
      const std::size_t begin = bytes.size();
      bool inAlphabet = true;
      for (std::size_t at = 0; at < token.size() && inAlphabet;) {
        const int byte = byteLevelByte(utf8CodePointAt(token, at));
        inAlphabet = byte >= 0;
        if (inAlphabet) bytes += static_cast<char>(byte);
        at += utf8SequenceLength(static_cast<unsigned char>(token[at]));
      }
      // Drops the bytes already decoded from this token and puts its own text in their place. The
      // token "a b" adds 'a', stops at the space, which is outside the alphabet, and ends up as
      // the whole "a b".
      if (!inAlphabet) bytes.replace(begin, std::string::npos, token);
    }
    // The list becomes a single entry, even if it was empty, so later steps see the whole text
    // rather than tokens.
    tokens.assign(1, foundation::repairUtf8(bytes));
  }
};

class ReplaceDecoder final : public Decoder {
 public:
  ReplaceDecoder(TextPattern pattern, std::string content) : pattern_(std::move(pattern)), content_(std::move(content)) {}
  void decode(std::vector<std::string>& tokens) const override {
    for (std::string& token : tokens) token = pattern_.replaceAll(token, content_);
  }

 private:
  TextPattern pattern_;
  std::string content_;
};

// Runs of "<0xXX>" tokens become the text their bytes spell. A run that is
// not valid UTF-8 gives one U+FFFD per byte, as the reference decoder does.
class ByteFallbackDecoder final : public Decoder {
 public:
  void decode(std::vector<std::string>& tokens) const override {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    std::string bytes;
    std::size_t byteCount = 0;
    // Ends the current run. It has to run before an ordinary token is pushed and once more after
    // the loop; otherwise the run's text would come out of order or be lost.
    const auto flush = [&] {
      if (byteCount == 0) return;
      if (foundation::isValidUtf8(bytes)) {
        out.push_back(bytes);
      } else {
        // "<0xE2>", "<0x82>" and "<0xAC>" in a row give the one entry "€", but the first two alone
        // give two entries of U+FFFD.
        for (std::size_t i = 0; i < byteCount; ++i) out.emplace_back("\xEF\xBF\xBD");
      }
      bytes.clear();
      byteCount = 0;
    };
    for (std::string& token : tokens) {
      // "<0x00>" stands for byte 0, so the test is for a negative result, not for zero.
      if (const int byte = byteOf(token); byte >= 0) {
        bytes += static_cast<char>(byte);
        ++byteCount;
      } else {
        flush();
        out.push_back(std::move(token));
      }
    }
    flush();
    tokens = std::move(out);
  }

 private:
  // Gives the byte's value, or -1 unless the token has the exact six-character form with two hex
  // digits. "<0x0A>" gives 0 * 16 + 10 = 10, while "<0xG1>" has the right shape but fails at its
  // first digit.
  static int byteOf(const std::string& token) {
    if (token.size() != 6 || !token.starts_with("<0x") || token.back() != '>') return -1;
    const auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int high = hex(token[3]);
    const int low = hex(token[4]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
  }
};

class FuseDecoder final : public Decoder {
 public:
  void decode(std::vector<std::string>& tokens) const override {
    std::string joined;
    for (const std::string& token : tokens) joined += token;
    // One entry is left even for an empty list, so a Strip step placed after this one trims the
    // whole text and not each token.
    tokens.assign(1, std::move(joined));
  }
};

// Removes up to `start` leading and `stop` trailing copies of `content`
// (one character) from every token.
class StripDecoder final : public Decoder {
 public:
  StripDecoder(std::string content, std::size_t start, std::size_t stop)
      : content_(std::move(content)), start_(start), stop_(stop) {}

  void decode(std::vector<std::string>& tokens) const override {
    // An empty content matches everywhere and removes nothing, so the loops below would merely
    // count up to their limits.
    if (content_.empty()) return;
    for (std::string& token : tokens) {
      std::size_t begin = 0;
      for (std::size_t i = 0; i < start_ && std::string_view(token).substr(begin).starts_with(content_); ++i)
        begin += content_.size();
      // The trailing scan may not go below begin, so that no copy is removed from both ends. With
      // content "a" and both limits 1, the token "a" has begin 1 and end 1 and becomes empty;
      // without the bound, end would drop to 0 and end - begin would wrap around.
      std::size_t end = token.size();
      for (std::size_t i = 0; i < stop_ && end >= begin + content_.size() &&
                              std::string_view(token).substr(0, end).ends_with(content_);
           ++i)
        end -= content_.size();
      token = token.substr(begin, end - begin);
    }
  }

 private:
  std::string content_;
  std::size_t start_;
  std::size_t stop_;
};

class MetaspaceDecoder final : public Decoder {
 public:
  MetaspaceDecoder(std::string replacement, bool stripFirstSpace)
      : replacement_(TextPattern::literal(std::move(replacement))), stripFirstSpace_(stripFirstSpace) {}

  void decode(std::vector<std::string>& tokens) const override {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      tokens[i] = replacement_.replaceAll(tokens[i], " ");
      // Only the first entry loses a space, and only one: with "▁" as the replacement, "▁▁a"
      // becomes two spaces and "a", then one space and "a".
      if (i == 0 && stripFirstSpace_ && tokens[i].starts_with(' ')) tokens[i].erase(0, 1);
    }
  }

 private:
  TextPattern replacement_;
  bool stripFirstSpace_;
};

class SequenceDecoder final : public Decoder {
 public:
  explicit SequenceDecoder(std::vector<std::unique_ptr<const Decoder>> steps) : steps_(std::move(steps)) {}
  void decode(std::vector<std::string>& tokens) const override {
    for (const auto& step : steps_) step->decode(tokens);
  }

 private:
  std::vector<std::unique_ptr<const Decoder>> steps_;
};

// Gives 0 for a field that is missing, not an integer or not above zero. The sign is checked
// before the conversion because a negative number would turn into a huge std::size_t.
std::size_t count(const Json& config, const char* key) {
  const Json& value = field(config, key);
  return value.is_number_integer() && value.get<std::int64_t>() > 0 ? value.get<std::size_t>() : 0;
}

}  // namespace

std::unique_ptr<const Decoder> makeDecoder(const Json& config) {
  if (config.is_null()) return nullptr;
  const std::string type = componentType(config);
  if (type == "ByteLevel") return std::make_unique<ByteLevelDecoder>();
  if (type == "Replace")
    return std::make_unique<ReplaceDecoder>(TextPattern::fromJson(field(config, "pattern"), "Replace decoder"),
                                            requiredString(config, "content", "Replace decoder"));
  if (type == "ByteFallback") return std::make_unique<ByteFallbackDecoder>();
  if (type == "Fuse") return std::make_unique<FuseDecoder>();
  if (type == "Strip")
    return std::make_unique<StripDecoder>(requiredString(config, "content", "Strip decoder"), count(config, "start"),
                                          count(config, "stop"));
  if (type == "Metaspace") {
    // When prepend_scheme is text it decides alone, and any value but "never" counts as
    // prepending. Otherwise add_prefix_space decides, with true assumed when that is missing too.
    const Json& scheme = field(config, "prepend_scheme");
    const bool prepends = scheme.is_string() ? scheme.get<std::string>() != "never" : flag(config, "add_prefix_space", true);
    return std::make_unique<MetaspaceDecoder>(requiredString(config, "replacement", "Metaspace decoder"), prepends);
  }
  if (type == "Sequence") return std::make_unique<SequenceDecoder>(sequenceSteps(config, "decoders", makeDecoder));
  throw TokenizerError("The tokenizer's decoder \"" + type + "\" is not supported.");
}

}  // namespace tovrin::lm::tokenizer

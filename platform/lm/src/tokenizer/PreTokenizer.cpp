/*
 * Cuts text into pieces, following the pre-tokenizer part of tokenizer.json. The steps share a
 * PreTokens value: one text and a list of byte ranges into it. Steps that only cut replace the
 * ranges through splitPieces; steps that change characters build a new text and matching ranges
 * through rewritePieces. A Sequence hands the same value to its steps in order. Pieces are not
 * spelled in the byte-level alphabet here; byteLevel reports instead that their bytes are to be
 * read that way.
 */
#include "tokenizer/PreTokenizer.h"

#include <algorithm>
#include <utility>

#include "lm/Tokenizer.h"
#include "tokenizer/ConfigFields.h"

namespace tovrin::lm::tokenizer {
namespace {

using Json = nlohmann::json;

// What happens to the matches of a pattern. With "-" as the pattern, "a--b" gives "a", "b" when
// Removed; "a", "-", "-", "b" when Isolated; "a-", "-", "b" when MergedWithPrevious; "a", "-",
// "-b" when MergedWithNext; and "a", "--", "b" when Contiguous.
enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

SplitBehavior splitBehavior(const Json& config) {
  const Json& value = field(config, "behavior");
  // There is no default: a behaviour that is missing or not text reads as "" and throws below.
  const std::string name = value.is_string() ? value.get<std::string>() : "";
  if (name == "Removed") return SplitBehavior::Removed;
  if (name == "Isolated") return SplitBehavior::Isolated;
  if (name == "MergedWithPrevious") return SplitBehavior::MergedWithPrevious;
  if (name == "MergedWithNext") return SplitBehavior::MergedWithNext;
  if (name == "Contiguous") return SplitBehavior::Contiguous;
  throw TokenizerError("The tokenizer's Split pre-tokenizer has the unknown behaviour \"" + name + "\".");
}

// A stretch of a piece and whether it is treated as a match. With invert, that is the text between
// the pattern's hits and not the hits themselves.
struct Segment {
  Range range;
  bool match;
};

// Appends the pieces that `segments` (covering one piece, in order) give
// under `behavior`.
void appendSplit(const std::vector<Segment>& segments, SplitBehavior behavior, std::vector<Range>& out) {
  // out already holds the ranges of earlier pieces. Comparing its size with first keeps a match at
  // the edge of this piece from joining a range that belongs to another one.
  const std::size_t first = out.size();
  bool previousMatch = false;
  switch (behavior) {
    case SplitBehavior::Removed:
      for (const Segment& s : segments)
        if (!s.match) out.push_back(s.range);
      break;
    case SplitBehavior::Isolated:
      for (const Segment& s : segments) out.push_back(s.range);
      break;
    case SplitBehavior::MergedWithPrevious:
      // A match joins the piece before it, unless that piece is a match too.
      for (const Segment& s : segments) {
        if (s.match && !previousMatch && out.size() > first)
          out.back().end = s.range.end;
        else
          out.push_back(s.range);
        previousMatch = s.match;
      }
      break;
    case SplitBehavior::MergedWithNext:
      // A match joins the piece after it, unless that piece is a match too.
      for (std::size_t i = segments.size(); i-- > 0;) {
        const Segment& s = segments[i];
        if (s.match && !previousMatch && out.size() > first)
          out.back().begin = s.range.begin;
        else
          out.push_back(s.range);
        previousMatch = s.match;
      }
      // The backward walk pushed the ranges last to first. Only the part added by this call is
      // turned round, so earlier pieces stay in place.
      std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
      break;
    case SplitBehavior::Contiguous:
      for (const Segment& s : segments) {
        if (s.match && previousMatch && out.size() > first)
          out.back().end = s.range.end;
        else
          out.push_back(s.range);
        previousMatch = s.match;
      }
      break;
  }
}

void splitPieces(PreTokens& tokens, const TextPattern& pattern, SplitBehavior behavior, bool invert) {
  std::vector<Range> out;
  out.reserve(tokens.pieces.size());
  std::vector<Range> matches;
  std::vector<Segment> segments;
  const std::string_view text = tokens.text;
  for (const Range& piece : tokens.pieces) {
    matches.clear();
    segments.clear();
    // The pattern sees one piece at a time, so no match crosses an earlier cut. The piece's start
    // is passed along so that matches come back as offsets into the whole text.
    pattern.findAll(text.substr(piece.begin, piece.end - piece.begin), piece.begin, matches);
    // done is the end of what the segments cover so far. The gaps around matches become segments
    // too, so the piece is covered without holes: piece 0..5 with a match at 2..3 gives 0..2, 2..3
    // and 3..5.
    std::size_t done = piece.begin;
    for (const Range& m : matches) {
      if (done < m.begin) segments.push_back({{done, m.begin}, invert});
      segments.push_back({m, !invert});
      done = m.end;
    }
    if (done < piece.end) segments.push_back({{done, piece.end}, invert});
    appendSplit(segments, behavior, out);
  }
  tokens.pieces = std::move(out);
}

class SplitPreTokenizer final : public PreTokenizer {
 public:
  SplitPreTokenizer(TextPattern pattern, SplitBehavior behavior, bool invert)
      : pattern_(std::move(pattern)), behavior_(behavior), invert_(invert) {}

  void apply(PreTokens& tokens, bool) const override { splitPieces(tokens, pattern_, behavior_, invert_); }

 private:
  TextPattern pattern_;
  SplitBehavior behavior_;
  bool invert_;
};

// Rewrites every piece with `rewrite(piece, index, out)`, keeping the cuts.
template <class Rewrite>
void rewritePieces(PreTokens& tokens, Rewrite rewrite) {
  // The new text is built beside the old one because the pieces still point into the old. Text
  // outside the pieces, such as what a Removed split cut out, is not carried over.
  PreTokens out;
  out.text.reserve(tokens.text.size() + tokens.pieces.size() * 3);
  out.pieces.reserve(tokens.pieces.size());
  const std::string_view text = tokens.text;
  for (const Range& piece : tokens.pieces) {
    const std::size_t begin = out.text.size();
    rewrite(text.substr(piece.begin, piece.end - piece.begin), piece.begin, out.text);
    out.pieces.push_back({begin, out.text.size()});
  }
  tokens = std::move(out);
}

class ByteLevelPreTokenizer final : public PreTokenizer {
 public:
  ByteLevelPreTokenizer(bool addPrefixSpace, bool useRegex) : addPrefixSpace_(addPrefixSpace), useRegex_(useRegex) {}

  void apply(PreTokens& tokens, bool) const override {
    // The space has to be added before the regex split, so that the first word is matched with a
    // space like the words after it: "hello world" becomes " hello" and " world".
    if (addPrefixSpace_)
      rewritePieces(tokens, [](std::string_view piece, std::size_t, std::string& out) {
        if (!piece.starts_with(' ')) out += ' ';
        out += piece;
      });
    if (useRegex_) splitPieces(tokens, gpt2Pattern(), SplitBehavior::Isolated, false);
  }

  bool byteLevel() const override { return true; }

 private:
  // Built on first use and shared by all instances. The part \s+(?!\S) leaves the last space of a
  // run to the word after it, so "a", two spaces and "b" give "a", " " and " b".
  static const TextPattern& gpt2Pattern() {
    static const TextPattern pattern = TextPattern::regex(
        R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)", "ByteLevel pre-tokenizer");
    return pattern;
  }

  bool addPrefixSpace_;
  bool useRegex_;
};

enum class PrependScheme { Always, First, Never };

class MetaspacePreTokenizer final : public PreTokenizer {
 public:
  MetaspacePreTokenizer(std::string replacement, PrependScheme scheme, bool split)
      : replacement_(std::move(replacement)), scheme_(scheme), split_(split), separator_(TextPattern::literal(replacement_)) {}

  void apply(PreTokens& tokens, bool atTextStart) const override {
    rewritePieces(tokens, [&](std::string_view piece, std::size_t offset, std::string& out) {
      // With First, the mark goes only to the piece at offset 0 of a stretch that starts the text.
      // The offset counts in the text as it was before this rewrite.
      const bool prepend = scheme_ == PrependScheme::Always || (scheme_ == PrependScheme::First && atTextStart && offset == 0);
      const std::size_t begin = out.size();
      // Going byte by byte is enough, since in UTF-8 the byte of a space never occurs inside a
      // longer character.
      for (char c : piece) {
        if (c == ' ')
          out += replacement_;
        else
          out += c;
      }
      // A piece that already starts with the mark gets no second one: with "▁" as the replacement,
      // "hi" and " hi" both become "▁hi".
      if (prepend && !std::string_view(out).substr(begin).starts_with(replacement_)) out.insert(begin, replacement_);
    });
    // Each mark opens a new piece, so "▁hi▁there" is cut into "▁hi" and "▁there".
    if (split_) splitPieces(tokens, separator_, SplitBehavior::MergedWithNext, false);
  }

 private:
  // Must stay declared before separator_, which is built from this member: members are initialised
  // in declaration order, and the constructor's parameter has been moved from by then.
  std::string replacement_;
  PrependScheme scheme_;
  bool split_;
  TextPattern separator_;
};

PrependScheme prependScheme(const Json& config) {
  const Json& scheme = field(config, "prepend_scheme");
  // add_prefix_space is read only when prepend_scheme is missing or null. A scheme of another type
  // than text reads as "" and throws.
  if (scheme.is_null()) return flag(config, "add_prefix_space", true) ? PrependScheme::Always : PrependScheme::Never;
  const std::string name = scheme.is_string() ? scheme.get<std::string>() : "";
  if (name == "always") return PrependScheme::Always;
  if (name == "first") return PrependScheme::First;
  if (name == "never") return PrependScheme::Never;
  throw TokenizerError("The tokenizer's Metaspace pre-tokenizer has the unknown prepend scheme \"" + name + "\".");
}

class SequencePreTokenizer final : public PreTokenizer {
 public:
  // Only the last step may be byte-level, as a step after it would work on raw bytes and not on
  // the characters they stand for. Writing i + 1 < size() also keeps an empty list from wrapping
  // around.
  explicit SequencePreTokenizer(std::vector<std::unique_ptr<const PreTokenizer>> steps) : steps_(std::move(steps)) {
    for (std::size_t i = 0; i + 1 < steps_.size(); ++i)
      if (steps_[i]->byteLevel())
        throw TokenizerError("The tokenizer's pre-tokenizers continue after ByteLevel, which is not supported.");
  }

  void apply(PreTokens& tokens, bool atTextStart) const override {
    for (const auto& step : steps_) step->apply(tokens, atTextStart);
  }

  // The last step answers for the whole sequence because the constructor refuses a byte-level step
  // anywhere else. The empty check comes first, since back() needs an element.
  bool byteLevel() const override { return !steps_.empty() && steps_.back()->byteLevel(); }

 private:
  std::vector<std::unique_ptr<const PreTokenizer>> steps_;
};

}  // namespace

std::unique_ptr<const PreTokenizer> makePreTokenizer(const Json& config) {
  if (config.is_null()) return nullptr;
  const std::string type = componentType(config);
  if (type == "Split")
    return std::make_unique<SplitPreTokenizer>(TextPattern::fromJson(field(config, "pattern"), "Split pre-tokenizer"),
                                               splitBehavior(config), flag(config, "invert", false));
  if (type == "ByteLevel")
    return std::make_unique<ByteLevelPreTokenizer>(flag(config, "add_prefix_space", true), flag(config, "use_regex", true));
  if (type == "Metaspace")
    return std::make_unique<MetaspacePreTokenizer>(requiredString(config, "replacement", "Metaspace pre-tokenizer"),
                                                   prependScheme(config), flag(config, "split", true));
  if (type == "Sequence") return std::make_unique<SequencePreTokenizer>(sequenceSteps(config, "pretokenizers", makePreTokenizer));
  throw TokenizerError("The tokenizer's pre-tokenizer \"" + type + "\" is not supported.");
}

}  // namespace tovrin::lm::tokenizer

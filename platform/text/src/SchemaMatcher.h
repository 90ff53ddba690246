// Reads the text of a reply one character at a time and says whether it is
// still the beginning of a JSON value of a schema. The state is a small
// value, so a caller can try a character on a copy and keep or drop it; the
// token filter does so along a trie of the vocabulary.
//
// Accepted: white space runs of at most kMaxWhitespaceRun characters where
// JSON allows white space (none after the value), properties in the
// schema's order, integers without leading zeros (at most 18 digits, or one
// of the allowed values, each at most once in a unique array). The top
// level must be an object.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "text/GenerationSchema.h"

namespace tovrin::text {

class SchemaMatcher {
 public:
  static constexpr int kMaxWhitespaceRun = 2;
  static constexpr std::size_t kMaxDepth = 6;
  static constexpr std::size_t kMaxAllowedValues = 256;
  static constexpr std::size_t kMaxDigits = 18;

  struct Frame {
    const GenerationSchema* schema = nullptr;
    std::uint8_t phase = 0;
    std::uint16_t index = 0;     // property index (objects), item count (arrays)
    std::uint8_t position = 0;   // position in a key or literal
  };

  struct State {
    std::array<Frame, kMaxDepth> frames{};
    std::uint8_t depth = 0;
    std::uint8_t whitespaceRun = 0;
    bool complete = false;
    std::uint8_t digitCount = 0;  // the integer being read
    std::array<char, kMaxDigits + 1> digits{};
    std::bitset<kMaxAllowedValues> used;  // values of the unique array being read
  };

  // Throws std::invalid_argument for a schema it cannot follow: a top level
  // that is not an object, nesting deeper than kMaxDepth, more than
  // kMaxAllowedValues allowed values, repeats forbidden other than in an
  // array of integers with allowed values.
  explicit SchemaMatcher(std::shared_ptr<const GenerationSchema> schema);

  State start() const;

  // Whether `c` may follow the text read into `state`; on true, `state`
  // has read it. On false `state` is unspecified.
  bool feed(State& state, char c) const;

  static bool isComplete(const State& state) { return state.complete; }

 private:
  bool feedInteger(State& state, char c) const;
  bool endValue(State& state) const;
  bool beginValue(State& state, const GenerationSchema& schema, char c) const;

  std::shared_ptr<const GenerationSchema> schema_;
};

}  // namespace tovrin::text

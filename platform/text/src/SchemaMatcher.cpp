/*
 * Decides, one character at a time, whether a text can still become a JSON value of the schema.
 * The state is a stack of frames, one for each value still open: beginValue pushes a frame, feed
 * advances the top one, and endValue pops it and moves its parent on. Integers have no closing
 * character, so the character after one ends it and is then fed again to the parent. Frames point
 * into the schema tree, so a state must not outlive the schema. After a refusal the state may be
 * partly changed and must not be fed further.
 */
#include "SchemaMatcher.h"

#include <stdexcept>
#include <string_view>
#include <utility>

namespace tovrin::text {
namespace {

using Type = GenerationSchema::Type;

// Phases of an object or array frame. The opening bracket is read when the
// frame is pushed.
enum Phase : std::uint8_t { kAfterOpen, kKey, kColon, kValue, kAfterValue, kAfterComma };

bool isJsonWhitespace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Refuses schemas the fixed-size state cannot follow. Scalars count as a level too, as they get a
// frame: an object with an integer property has depth 2. beginValue pushes without a bounds test
// and relies on this.
void check(const GenerationSchema& schema, std::size_t depth) {
  if (depth > SchemaMatcher::kMaxDepth) throw std::invalid_argument("The schema nests too deeply.");
  switch (schema.type) {
    case Type::object:
      for (const auto& property : schema.properties) check(*property.schema, depth + 1);
      break;
    case Type::array:
      // Repeats are tracked by one bit per index in `allowedValues`, so there must be such a list.
      if (schema.uniqueItems && (schema.items->type != Type::integer || schema.items->allowedValues.empty())) {
        throw std::invalid_argument("Only arrays of listed integers can forbid repeats.");
      }
      check(*schema.items, depth + 1);
      break;
    case Type::integer:
      if (schema.allowedValues.size() > SchemaMatcher::kMaxAllowedValues) {
        throw std::invalid_argument("The schema lists too many integer values.");
      }
      break;
    case Type::boolean:
      break;
  }
}

// The number is the one beginValue stores in the frame's index, 0 for "true" and 1 for "false".
std::string_view literal(std::uint16_t which) { return which == 0 ? "true" : "false"; }

}  // namespace

SchemaMatcher::SchemaMatcher(std::shared_ptr<const GenerationSchema> schema) : schema_(std::move(schema)) {
  // An object closes with a character of its own. A bare integer would end at the character after
  // it, which feed refuses once the state is complete.
  if (schema_->type != Type::object) throw std::invalid_argument("The schema's top level must be an object.");
  check(*schema_, 1);
}

SchemaMatcher::State SchemaMatcher::start() const { return State{}; }

bool SchemaMatcher::feed(State& state, char c) const {
  // Nothing may follow the finished value, not even white space.
  if (state.complete) return false;
  const bool whitespace = isJsonWhitespace(c);
  // The limit on a run keeps a generator from filling its reply with endless white space.
  const auto takeWhitespace = [&] {
    if (state.whitespaceRun >= kMaxWhitespaceRun) return false;
    ++state.whitespaceRun;
    return true;
  };
  if (!whitespace) state.whitespaceRun = 0;
  if (state.depth == 0) return whitespace ? takeWhitespace() : beginValue(state, *schema_, c);

  Frame& frame = state.frames[state.depth - 1];
  const GenerationSchema& schema = *frame.schema;
  switch (schema.type) {
    case Type::integer:
      return feedInteger(state, c);
    case Type::boolean: {
      const std::string_view word = literal(frame.index);
      if (c != word[frame.position]) return false;
      // For "true", beginValue has taken the "t" and set the position to 1; "r" and "u" move it to
      // 3, and "e" makes it 4, the word's length, which ends the value.
      return ++frame.position < word.size() || endValue(state);
    }
    case Type::object:
      switch (frame.phase) {
        case kAfterOpen:
        case kAfterComma:
          if (whitespace) return takeWhitespace();
          // `index` is the next property due, so keys must come in schema order and none can be
          // left out.
          if (c == '"' && frame.index < schema.properties.size()) {
            frame.phase = kKey;
            frame.position = 0;
            return true;
          }
          // A closing brace is taken here just for an object without properties; after a comma it
          // is refused.
          return c == '}' && frame.phase == kAfterOpen && schema.properties.empty() && endValue(state);
        case kKey: {
          const std::string& name = schema.properties[frame.index].name;
          // The key is compared byte by byte with the name, so an escaped spelling of it does not
          // match.
          if (frame.position < name.size()) return c == name[frame.position++];
          if (c != '"') return false;
          frame.phase = kColon;
          return true;
        }
        case kColon:
          if (whitespace) return takeWhitespace();
          if (c != ':') return false;
          frame.phase = kValue;
          return true;
        case kValue:
          if (whitespace) return takeWhitespace();
          // This frame stays in kValue while the child is open; endValue later sets kAfterValue
          // and advances the index.
          return beginValue(state, *schema.properties[frame.index].schema, c);
        case kAfterValue:
          if (whitespace) return takeWhitespace();
          // With two properties, the index is 1 after the first value, so a comma is taken and "}"
          // refused; after the second it is 2 and the reverse holds.
          if (c == ',' && frame.index < schema.properties.size()) {
            frame.phase = kAfterComma;
            return true;
          }
          return c == '}' && frame.index == schema.properties.size() && endValue(state);
      }
      return false;
    case Type::array:
      switch (frame.phase) {
        case kAfterOpen:
          if (whitespace) return takeWhitespace();
          if (c == ']') return schema.minimumItems == 0 && endValue(state);
          // An absent maximum also compares unequal to 0, so an unbounded array may start an item.
          return schema.maximumItems != 0 && beginValue(state, *schema.items, c);
        case kAfterComma:
          if (whitespace) return takeWhitespace();
          return beginValue(state, *schema.items, c);
        case kAfterValue:
          if (whitespace) return takeWhitespace();
          // Here `index` counts finished items: with a maximum of 3, the comma after the third is
          // refused.
          if (c == ',' && (!schema.maximumItems || frame.index < *schema.maximumItems)) {
            frame.phase = kAfterComma;
            return true;
          }
          return c == ']' && frame.index >= schema.minimumItems && endValue(state);
      }
      return false;
  }
  return false;
}

bool SchemaMatcher::beginValue(State& state, const GenerationSchema& schema, char c) const {
  Frame frame;
  frame.schema = &schema;
  switch (schema.type) {
    case Type::object:
      if (c != '{') return false;
      break;
    case Type::array:
      if (c != '[') return false;
      // One set of bits serves the whole state, because an array that forbids repeats holds plain
      // integers and so no second such array can be open inside it.
      if (schema.uniqueItems) state.used.reset();
      break;
    case Type::integer:
      if (c != '-' && !isDigit(c)) return false;
      state.digitCount = 0;
      break;
    case Type::boolean:
      if (c != 't' && c != 'f') return false;
      frame.index = c == 't' ? 0 : 1;
      frame.position = 1;
      break;
  }
  state.frames[state.depth++] = frame;
  // The first character of an integer is part of its text and must be stored; for the other types
  // the checks above have already used it up.
  return schema.type != Type::integer || feedInteger(state, c);
}

// Collects the integer's text and, with a list of allowed values, refuses a digit as soon as no
// unused value starts with it. For 12 and 15 with 12 used, "1" passes because of 15, but "12" is
// refused.
bool SchemaMatcher::feedInteger(State& state, char c) const {
  const GenerationSchema& schema = *state.frames[state.depth - 1].schema;
  const bool unique = state.depth >= 2 && state.frames[state.depth - 2].schema->uniqueItems;
  const std::string_view digits(state.digits.data(), state.digitCount);
  // Index of the first allowed value, not yet used, whose text starts with
  // (or, when `whole`, equals) `text`; -1 when none.
  const auto findAllowed = [&](std::string_view text, bool whole) -> int {
    for (std::size_t i = 0; i < schema.allowedValues.size(); ++i) {
      if (unique && state.used[i]) continue;
      const std::string value = std::to_string(schema.allowedValues[i]);
      if (whole ? value == text : std::string_view(value).starts_with(text)) return static_cast<int>(i);
    }
    return -1;
  };

  if (isDigit(c) || (c == '-' && digits.empty())) {
    // JSON allows no leading zeros, so nothing may follow "0" or "-0". The limit counts the minus
    // sign as well.
    if (digits == "0" || digits == "-0" || state.digitCount == kMaxDigits) return false;
    state.digits[state.digitCount++] = c;
    return schema.allowedValues.empty() ||
           findAllowed(std::string_view(state.digits.data(), state.digitCount), false) >= 0;
  }
  // Any other character ends the integer and belongs to what holds it.
  if (digits.empty() || digits == "-") return false;
  if (!schema.allowedValues.empty()) {
    // The text must now match entirely: with 12 as the one allowed value, "1" passed as a
    // beginning but is refused when a comma follows.
    const int found = findAllowed(digits, true);
    if (found < 0) return false;
    if (unique) state.used.set(static_cast<std::size_t>(found));
  }
  // In "3," the comma ends the integer, then goes to the enclosing array or object, which is now
  // in kAfterValue and judges it.
  return endValue(state) && feed(state, c);
}

bool SchemaMatcher::endValue(State& state) const {
  --state.depth;
  if (state.depth == 0) {
    state.complete = true;
    return true;
  }
  Frame& parent = state.frames[state.depth - 1];
  // The same step serves both kinds of parent: an object moves to its next property, an array
  // counts one more item.
  ++parent.index;
  parent.phase = kAfterValue;
  return true;
}

}  // namespace tovrin::text

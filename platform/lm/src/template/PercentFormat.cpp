/*
 * Implements Python's % string formatting for template values. percentFormat scans the format
 * string once, parses each specifier into a Spec, and picks its value by key from a dict, in order
 * from a tuple, or as the one lone argument. formatOne then dispatches on the conversion letter,
 * and the helpers return text already padded to the width. Problems with the format or its
 * arguments end in a RenderError, and leftover arguments are detected once the scan is over.
 */
#include "template/PercentFormat.h"

#include <cmath>
#include <cstdio>

#include "template/PythonString.h"
#include "template/RenderBudget.h"
#include "template/RenderError.h"

namespace tovrin::lm::jinja {
namespace {

struct Spec {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int width = -1;
  // Negative means no precision was given, which differs from 0: "%s" keeps the whole string,
  // while "%.0s" yields an empty one.
  int precision = -1;
  char conversion = 's';
};

// Width counts code points rather than bytes, so a two-byte "é" at width 3 still gets two spaces.
// Text at or over the width comes back uncut.
std::string pad(std::string body, const Spec& spec) {
  const auto length = static_cast<int>(codePointCount(body));
  if (spec.width <= length) return body;
  const std::string fill(static_cast<std::size_t>(spec.width - length), ' ');
  return spec.left ? body + fill : fill + body;
}

// Sign, prefix and digits, zero-padded between sign and digits as Python does.
std::string padNumber(const std::string& sign, const std::string& digits, const Spec& spec) {
  std::string body = sign + digits;
  // Left alignment overrides the zero flag. Comparing byte size with the width works here because
  // sign and digits are ASCII.
  if (spec.zero && !spec.left && spec.width > static_cast<int>(body.size())) {
    const std::size_t zeros = static_cast<std::size_t>(spec.width) - body.size();
    std::size_t at = sign.size();
    // After a "0x"/"0o" prefix, as Python puts it.
    if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X' || digits[1] == 'o')) {
      // For 255 with "%#06x", digits is "0xff" and two zeros are missing; inserting them past the
      // prefix gives "0x00ff".
      at += 2;
    }
    body.insert(at, zeros, '0');
    return body;
  }
  return pad(body, spec);
}

std::string formatInteger(const Value& v, const Spec& spec) {
  const char c = spec.conversion;
  std::int64_t n = 0;
  if (v.isInteger()) {
    n = v.asInt();
  } else if (v.kind() == Value::Kind::Float && (c == 'd' || c == 'i' || c == 'u')) {
    // Infinity and NaN have no integer value, so they must be refused before the cast, which
    // truncates toward zero: 3.9 becomes 3 and -3.9 becomes -3.
    if (!std::isfinite(v.asDouble())) throw RenderError("cannot convert float to integer");
    n = static_cast<std::int64_t>(v.asDouble());
  } else {
    if (v.isUndefined()) v.raiseUndefined();
    throw RenderError(std::string("%") + c + " format: " +
                      (c == 'x' || c == 'X' || c == 'o' ? "an integer" : "a real number") +
                      " is required, not " + v.typeName());
  }
  const bool negative = n < 0;
  // Negating the smallest int64 directly would overflow. Adding 1 first keeps the negation in
  // range, and the last 1 is added back in unsigned arithmetic.
  std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-(n + 1)) + 1 : static_cast<std::uint64_t>(n);
  const unsigned base = c == 'x' || c == 'X' ? 16 : c == 'o' ? 8 : 10;
  std::string digits;
  // The body runs at least once so that zero yields "0" and not an empty string.
  do {
    digits.insert(digits.begin(), (c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef")[magnitude % base]);
    magnitude /= base;
  } while (magnitude > 0);
  // Precision is a minimum digit count, applied before the prefix is added: 255 with "%#.4x"
  // becomes "00ff", then "0x00ff".
  if (spec.precision > static_cast<int>(digits.size())) {
    digits.insert(0, static_cast<std::size_t>(spec.precision) - digits.size(), '0');
  }
  if (spec.alternate && base != 10) digits = (c == 'o' ? "0o" : c == 'x' ? "0x" : "0X") + digits;
  const std::string sign = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
  return padNumber(sign, digits, spec);
}

std::string formatFloatSpec(const Value& v, const Spec& spec) {
  if (!v.isNumber()) {
    if (v.isUndefined()) v.raiseUndefined();
    throw RenderError("must be real number, not " + v.typeName());
  }
  std::string format = "%";
  if (spec.left) format += '-';
  if (spec.plus) format += '+';
  if (spec.space) format += ' ';
  if (spec.alternate) format += '#';
  if (spec.zero) format += '0';
  // Width and precision travel as arguments, so the rebuilt format holds just flags, the stars and
  // a conversion letter that formatOne has already matched.
  format += "*.*";
  format += spec.conversion;
  const int width = spec.width < 0 ? 0 : spec.width;
  const int precision = spec.precision < 0 ? 6 : spec.precision;
  // The first call only measures, which lets the size be checked against the budget before the
  // buffer is allocated.
  const int size = std::snprintf(nullptr, 0, format.c_str(), width, precision, v.asDouble());
  RenderBudget::checkTextSize(static_cast<std::size_t>(size));
  // The extra byte holds the terminator snprintf writes; pop_back removes it afterwards.
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), width, precision, v.asDouble());
  out.pop_back();
  return out;
}

std::string formatOne(const Value& v, const Spec& spec) {
  switch (spec.conversion) {
    case 's':
    case 'r':
    case 'a': {
      std::string text = spec.conversion == 's' ? v.str() : v.repr();
      if (spec.precision >= 0) {
        // Precision cuts by code point, so a multi-byte character is never split.
        const std::u32string cps = decodeUtf8(text);
        if (static_cast<std::size_t>(spec.precision) < cps.size()) {
          text = encodeUtf8(std::u32string_view(cps).substr(0, static_cast<std::size_t>(spec.precision)));
        }
      }
      return pad(text, spec);
    }
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o':
      return formatInteger(v, spec);
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
      return formatFloatSpec(v, spec);
    case 'c': {
      if (v.isString() && codePointCount(v.asString()) == 1) return pad(v.asString(), spec);
      if (!v.isInteger() || v.asInt() < 0 || v.asInt() > 0x10FFFF) {
        throw RenderError("%c requires an int in range(0x110000) or a single character");
      }
      std::string one;
      appendUtf8(one, static_cast<char32_t>(v.asInt()));
      return pad(one, spec);
    }
    default:
      throw RenderError(std::string("unsupported format character '") + spec.conversion + "'");
  }
}

}  // namespace

std::string percentFormat(std::string_view format, const Value& args) {
  const bool tuple = args.isTuple();
  // Python treats any non-tuple, non-str value with item access as a mapping.
  const bool mapping = !tuple && (args.isDict() || args.isList() || args.isUndefined());
  std::size_t next = 0;
  bool singleUsed = false;
  // Hands out positional values in order. An argument that isn't a tuple counts as one value and
  // can be taken once.
  const auto nextArg = [&]() -> Value {
    if (tuple) {
      if (next >= args.asList().size()) throw RenderError("not enough arguments for format string");
      return args.asList()[next++];
    }
    if (singleUsed) throw RenderError("not enough arguments for format string");
    singleUsed = true;
    return args;
  };
  const auto starArg = [&] {
    const Value v = nextArg();
    if (!v.isInteger()) throw RenderError("* wants int");
    // Clamping to 2^24 either way makes the narrowing to int lossless and lets a negative width be
    // negated without overflow.
    return static_cast<int>(std::max<std::int64_t>(std::min<std::int64_t>(v.asInt(), 1 << 24), -(1 << 24)));
  };
  const auto number = [&](std::size_t& i) {
    int n = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      // Capping at every digit keeps n * 10 + 9 within int however long the digit run is. With no
      // digits the result is 0.
      n = std::min(n * 10 + (format[i++] - '0'), 1 << 24);
    }
    return n;
  };
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (++i >= format.size()) throw RenderError("incomplete format");
    Spec spec;
    std::optional<Value> keyed;
    if (format[i] == '(') {
      if (!mapping) throw RenderError("format requires a mapping");
      int depth = 1;
      const std::size_t start = ++i;
      // Parentheses nest inside a key, so "%(a(b))s" looks up "a(b)". The loop stops one past the
      // closing parenthesis, hence the i - 1 in the substr below.
      while (i < format.size() && depth > 0) {
        if (format[i] == '(') ++depth;
        if (format[i] == ')') --depth;
        ++i;
      }
      if (depth > 0) throw RenderError("incomplete format key");
      const std::string key(format.substr(start, i - 1 - start));
      if (args.isUndefined()) args.raiseUndefined();
      const Value* found = args.isDict() ? args.find(key) : nullptr;
      if (found == nullptr) throw RenderError("KeyError: '" + key + "'");
      keyed = *found;
    }
    // Flags come before the width, so in "%05d" the 0 sets zero padding and the 5 is left for the
    // width, whereas "%10d" has no flag.
    for (; i < format.size(); ++i) {
      const char f = format[i];
      if (f == '-') spec.left = true;
      else if (f == '+') spec.plus = true;
      else if (f == ' ') spec.space = true;
      else if (f == '#') spec.alternate = true;
      else if (f == '0') spec.zero = true;
      else break;
    }
    if (i < format.size() && format[i] == '*') {
      ++i;
      // Stars consume arguments before the value does: "%*.*f" with (8, 2, 3.14159) takes width 8,
      // precision 2, then formats 3.14 behind four spaces.
      spec.width = starArg();
      if (spec.width < 0) {
        // A negative star width means left alignment: "%*d" with (-5, 42) gives "42" and three
        // spaces.
        spec.left = true;
        spec.width = -spec.width;
      }
    } else {
      spec.width = number(i);
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      if (i < format.size() && format[i] == '*') {
        ++i;
        spec.precision = std::max(starArg(), 0);
      } else {
        // A bare dot counts as precision 0, not as unset.
        spec.precision = number(i);
      }
    }
    while (i < format.size() && (format[i] == 'h' || format[i] == 'l' || format[i] == 'L')) ++i;
    if (i >= format.size()) throw RenderError("incomplete format");
    spec.conversion = format[i];
    if (spec.conversion == '%') {
      out += '%';
      continue;
    }
    // A keyed value bypasses nextArg, so it uses up no positional argument.
    const std::string piece = formatOne(keyed ? *keyed : nextArg(), spec);
    RenderBudget::checkTextSize(out.size() + piece.size());
    out += piece;
  }
  // A tuple must be used up and a lone value must be taken, so "hi" with 5 throws. Arguments
  // classed as a mapping are exempt, since a template may use just some of the keys.
  if (!mapping && (tuple ? next < args.asList().size() : !singleUsed)) {
    throw RenderError("not all arguments converted during string formatting");
  }
  return out;
}

}  // namespace tovrin::lm::jinja

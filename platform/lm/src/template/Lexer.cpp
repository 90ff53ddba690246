/*
 * Turns template source into a flat list of tokens: literal text becomes Data tokens, and the
 * inside of a block or variable tag becomes names, numbers, strings and operators between begin
 * and end tokens. The source is first copied with its newlines normalised, then one loop
 * alternates between text and tags, handing each tag to a routine that leaves the position just
 * after it. White space control is settled here, so it leaves no token behind. The routines share
 * the position, the line counter and a flag telling whether the next text starts a line. Malformed
 * input ends in a syntax error carrying a line number.
 */
#include "template/Lexer.h"

#include <array>
#include <charconv>

#include "template/PythonString.h"
#include "template/RenderError.h"

namespace tovrin::lm::jinja {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes from 0x80 up count as name characters, so UTF-8 names pass through without being decoded.
bool isNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }

// Returns -1 for a character that is no hex digit. Callers with a smaller base compare the value
// with that base.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// jinja2 reads "\r\n" and "\r" as "\n" everywhere, and (keep_trailing_newline
// being off) drops one newline at the very end.
std::string normalizeNewlines(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\r') {
      out += '\n';
      // Skips the '\n' of a "\r\n" pair so that it yields one newline: "a\r\n\r\n" becomes
      // "a\n\n", and then "a\n" once the last newline is dropped.
      if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
    } else {
      out += source[i];
    }
  }
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The escapes of a Python string literal (jinja2 decodes them with Python's
// "unicode-escape" codec).
std::string unescape(std::string_view body, int line) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    const char c = body[++i];
    // Reads exactly the given number of digits after the escape letter, which i still points at.
    // Moving i by that number leaves it on the last digit, and the loop's own ++i steps past it.
    // Eight hex digits just fill a char32_t, so the value cannot overflow before the range check.
    const auto hexEscape = [&](std::size_t digits) {
      char32_t value = 0;
      for (std::size_t k = 1; k <= digits; ++k) {
        const int h = i + k < body.size() ? hexValue(body[i + k]) : -1;
        if (h < 0) throwSyntaxError(line, "truncated \\" + std::string(1, c) + " escape");
        value = value * 16 + static_cast<char32_t>(h);
      }
      if (value > 0x10FFFF) throwSyntaxError(line, "illegal Unicode character");
      i += digits;
      appendUtf8(out, value);
    };
    switch (c) {
      // A backslash before a newline joins the two lines, so neither character reaches the output.
      case '\n': break;
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x': hexEscape(2); break;
      case 'u': hexEscape(4); break;
      case 'U': hexEscape(8); break;
      case 'N': throwSyntaxError(line, "named Unicode escapes are not supported");
      default:
        // Octal escapes take one to three digits, the first of which is already in c: \101 gives
        // (1 * 8 + 0) * 8 + 1 = 65, the letter A.
        if (c >= '0' && c <= '7') {
          char32_t value = static_cast<char32_t>(c - '0');
          for (int k = 0; k < 2 && i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '7';
               ++k) {
            value = value * 8 + static_cast<char32_t>(body[++i] - '0');
          }
          appendUtf8(out, value);
        } else {
          // An unknown escape keeps its backslash, so '\d' stays two characters.
          out += '\\';
          out += c;
        }
    }
  }
  return out;
}

// Good for a single run, which moves the tokens out. Tokens take their line from line_ when they
// are pushed, so a routine must push a token before it advances past that token's text.
class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(normalizeNewlines(source)) {}

  std::vector<Token> run() {
    while (pos_ < src_.size()) {
      const std::size_t tag = findTagStart(pos_);
      if (tag == std::string::npos) {
        emitData(src_.substr(pos_));
        advanceTo(src_.size());
        break;
      }
      const char kind = src_[tag + 1];
      const char sign = tag + 2 < src_.size() && (src_[tag + 2] == '-' || src_[tag + 2] == '+')
                            ? src_[tag + 2]
                            : '\0';
      // Raw blocks are recognised before any token is pushed, because neither the raw tag nor its
      // end tag produces one; only the body does, as Data.
      std::size_t rawBodyStart = 0;
      const bool raw = kind == '%' && matchRawBegin(tag, rawBodyStart);
      // Must come before advanceTo and before lineStarting_ changes: the text starts at pos_, the
      // flag describes that start, and the Data token should carry the line where the text begins.
      emitData(stripBeforeTag(std::string_view(src_).substr(pos_, tag - pos_), sign, kind == '{'));
      advanceTo(tag);
      if (raw) {
        // True only if `-%}` swallowed white space ending in a newline. After a plain `%}` the
        // previous character is '}', and a newline that follows stays in the body.
        lineStarting_ = src_[rawBodyStart - 1] == '\n';
        advanceTo(rawBodyStart);
        lexRaw();
        continue;
      }
      advanceTo(tag + 2 + (sign != '\0' ? 1 : 0));
      lineStarting_ = false;
      if (kind == '#') {
        lexComment();
      } else {
        push(kind == '%' ? TokenType::BlockBegin : TokenType::VariableBegin, {});
        lexTag(kind == '%');
      }
    }
    tokens_.push_back(Token{TokenType::End, {}, 0, 0.0, line_});
    return std::move(tokens_);
  }

 private:
  std::size_t findTagStart(std::size_t from) const {
    for (std::size_t at = src_.find('{', from); at != std::string::npos;
         at = src_.find('{', at + 1)) {
      if (at + 1 < src_.size() && (src_[at + 1] == '%' || src_[at + 1] == '{' ||
                                   src_[at + 1] == '#')) {
        return at;
      }
    }
    return std::string::npos;
  }

  // Whitespace control in front of a tag: `{%-` strips all white space
  // before it; otherwise lstrip_blocks removes the spaces and tabs between
  // the start of the line and a block or comment tag (not `{{`, not `{%+`).
  std::string_view stripBeforeTag(std::string_view text, char sign, bool variable) const {
    // For "a\n  " before `{% if %}`, lineStart is 2 and "a\n" remains. In `{{ x }}  {% if %}` the
    // text has no newline and lineStarting_ is false, so both spaces are kept.
    if (sign == '-') return rstripSpace(text);
    if (sign == '+' || variable) return text;
    const std::size_t lineStart = text.rfind('\n') == std::string_view::npos
                                      ? 0
                                      : text.rfind('\n') + 1;
    if ((lineStart > 0 || lineStarting_) && isAllSpace(text.substr(lineStart))) {
      return text.substr(0, lineStart);
    }
    return text;
  }

  // `{% raw %}` (with optional whitespace control); sets where its body starts.
  bool matchRawBegin(std::size_t tag, std::size_t& bodyStart) const {
    std::size_t p = tag + 2;
    if (p < src_.size() && (src_[p] == '-' || src_[p] == '+')) ++p;
    p = skipSpace(p);
    if (src_.compare(p, 3, "raw") != 0) return false;
    p = skipSpace(p + 3);
    if (src_.compare(p, 3, "-%}") == 0) {
      bodyStart = skipSpace(p + 3);
      return true;
    }
    if (src_.compare(p, 2, "%}") == 0) {
      bodyStart = p + 2;
      return true;
    }
    return false;
  }

  // Everything up to the first well-formed endraw tag is copied as text, including other tags and
  // comments. Candidates that fail the name or the closing delimiter are passed over. The error
  // for a missing end names the line where the body starts, since line_ has not moved.
  void lexRaw() {
    const int startLine = line_;
    for (std::size_t at = src_.find("{%", pos_); at != std::string::npos;
         at = src_.find("{%", at + 1)) {
      std::size_t p = at + 2;
      const char sign = p < src_.size() && (src_[p] == '-' || src_[p] == '+') ? src_[p] : '\0';
      if (sign != '\0') ++p;
      p = skipSpace(p);
      if (src_.compare(p, 6, "endraw") != 0) continue;
      p = skipSpace(p + 6);
      const std::size_t end = matchBlockEnd(p);
      if (end == std::string::npos) continue;
      // The end tag gets the same treatment as a block tag: `{%-` strips the body's trailing white
      // space, and an indented endraw on its own line loses its indentation.
      emitData(stripBeforeTag(std::string_view(src_).substr(pos_, at - pos_), sign, false));
      lineStarting_ = src_[end - 1] == '\n';
      advanceTo(end);
      return;
    }
    throwSyntaxError(startLine, "missing end of raw directive");
  }

  void lexComment() {
    const int startLine = line_;
    const std::size_t close = src_.find("#}", pos_);
    if (close == std::string::npos) throwSyntaxError(startLine, "missing end of comment tag");
    std::size_t end = close + 2;
    // The test close > pos_ keeps an opening sign from being read again as a closing one: in
    // `{#-#}` the '-' lies before pos_, so it strips only the text in front. Otherwise `-#}`
    // swallows all following white space, `+#}` none, and a plain `#}` a single newline.
    if (close > pos_ && src_[close - 1] == '-') {
      end = skipSpace(end);
    } else if (!(close > pos_ && src_[close - 1] == '+') && end < src_.size() && src_[end] == '\n') {
      ++end;
    }
    lineStarting_ = src_[end - 1] == '\n';
    advanceTo(end);
  }

  // Where a block-closing `+%}`, `-%}` or `%}` at `p` ends, including the
  // white space it swallows; npos when there is none at `p`.
  std::size_t matchBlockEnd(std::size_t p) const {
    if (src_.compare(p, 3, "+%}") == 0) return p + 3;
    if (src_.compare(p, 3, "-%}") == 0) return skipSpace(p + 3);
    if (src_.compare(p, 2, "%}") == 0) {
      // A plain `%}` swallows one newline directly after it, so a block tag on its own line leaves
      // no blank line; `+%}` above keeps that newline.
      return p + 2 < src_.size() && src_[p + 2] == '\n' ? p + 3 : p + 2;
    }
    return std::string::npos;
  }

  // Unlike a block end, a plain `}}` leaves the newline after it alone, since the variable's
  // output belongs to that line. There is no `+}}` form: the '+' would be lexed as an operator.
  std::size_t matchVariableEnd(std::size_t p) const {
    if (src_.compare(p, 3, "-}}") == 0) return skipSpace(p + 3);
    if (src_.compare(p, 2, "}}") == 0) return p + 2;
    return std::string::npos;
  }

  // Lexes up to the closing delimiter, one token or run of white space per pass. balance holds the
  // closing brackets still expected, innermost last. An unclosed tag is reported at the line where
  // it opened, not at the end of the source.
  void lexTag(bool block) {
    const int startLine = line_;
    std::vector<char> balance;
    while (true) {
      if (pos_ >= src_.size()) {
        throwSyntaxError(startLine, block ? "unclosed block tag, expected '%}'"
                                          : "unclosed variable tag, expected '}}'");
      }
      // The end is looked for only outside brackets: in `{{ {'a': {'b': 1}} }}` the first `}}`
      // closes two dicts and becomes two operators. It must also be tried before operators, or the
      // '-' of `-%}` and the '%' of `%}` would be taken as arithmetic.
      if (balance.empty()) {
        const std::size_t end = block ? matchBlockEnd(pos_) : matchVariableEnd(pos_);
        if (end != std::string::npos) {
          push(block ? TokenType::BlockEnd : TokenType::VariableEnd, {});
          lineStarting_ = src_[end - 1] == '\n';
          advanceTo(end);
          return;
        }
      }
      // Comes before the name test because the bytes of non-ASCII white space would otherwise pass
      // isNameStart.
      const std::size_t afterSpace = skipSpace(pos_);
      if (afterSpace != pos_) {
        advanceTo(afterSpace);
        continue;
      }
      const char c = src_[pos_];
      if (isDigit(c)) {
        lexNumber();
      } else if (isNameStart(c)) {
        std::size_t end = pos_;
        while (end < src_.size() && isNameChar(src_[end])) ++end;
        push(TokenType::Name, src_.substr(pos_, end - pos_));
        advanceTo(end);
      } else if (c == '\'' || c == '"') {
        lexString(c);
      } else {
        lexOperator(balance);
      }
    }
  }

  // Digits with single underscores between them ("(\d+_)*\d+"); returns the
  // end, or `p` when there is no digit at `p`.
  std::size_t scanDigits(std::size_t p) const {
    std::size_t end = p;
    while (end < src_.size() && isDigit(src_[end])) {
      ++end;
      if (end + 1 < src_.size() && src_[end] == '_' && isDigit(src_[end + 1])) ++end;
    }
    return end;
  }

  void lexNumber() {
    const std::size_t start = pos_;
    const std::size_t mantissaEnd = scanDigits(start);
    std::size_t end = mantissaEnd;
    bool isFloat = false;
    // A number right after a dot is never a float, so `x.1.2` gives the subscripts 1 and 2 rather
    // than 1.2.
    if (start == 0 || src_[start - 1] != '.') {
      // The dot needs a digit after it: `1.real` is the integer 1, a dot and a name. In the same
      // way `1e` without exponent digits is the integer 1 followed by the name e.
      if (end + 1 < src_.size() && src_[end] == '.' && isDigit(src_[end + 1])) {
        end = scanDigits(end + 1);
        isFloat = true;
      }
      if (end < src_.size() && (src_[end] == 'e' || src_[end] == 'E')) {
        std::size_t p = end + 1;
        if (p < src_.size() && (src_[p] == '+' || src_[p] == '-')) ++p;
        const std::size_t expEnd = scanDigits(p);
        if (expEnd != p) {
          end = expEnd;
          isFloat = true;
        }
      }
    }
    if (isFloat) {
      // std::from_chars does not accept underscores, so they are removed first and 1_000.5 is
      // parsed as 1000.5.
      std::string text;
      for (char c : src_.substr(start, end - start)) {
        if (c != '_') text += c;
      }
      Token token{TokenType::Float, text, 0, 0.0, line_};
      std::from_chars(text.data(), text.data() + text.size(), token.number);
      tokens_.push_back(std::move(token));
      advanceTo(end);
      return;
    }
    lexInteger();
  }

  // Scans again from pos_, because lexNumber measured only decimal digits and knows nothing of
  // base prefixes.
  void lexInteger() {
    const std::size_t start = pos_;
    int base = 10;
    std::size_t p = start;
    if (src_[start] == '0' && start + 1 < src_.size()) {
      // Setting bit 0x20 lowers an ASCII letter, so 0X1F and 0x1F are treated alike.
      const char prefix = static_cast<char>(src_[start + 1] | 0x20);
      if (prefix == 'b' || prefix == 'o' || prefix == 'x') {
        const int candidate = prefix == 'b' ? 2 : prefix == 'o' ? 8 : 16;
        const auto digitOk = [&](char c) {
          const int v = hexValue(c);
          return v >= 0 && v < candidate;
        };
        std::size_t q = start + 2;
        std::size_t last = q;
        while (q < src_.size()) {
          if (src_[q] == '_' && q + 1 < src_.size() && digitOk(src_[q + 1])) {
            q += 2;
          } else if (digitOk(src_[q])) {
            ++q;
          } else {
            break;
          }
          last = q;
        }
        // A prefix counts only with at least one digit of its base after it. In `0xg`, last stays
        // at start + 2, so base 10 applies and the tokens are the integer 0 and the name xg.
        if (last > start + 2) {
          base = candidate;
          p = last;
        }
      }
    }
    if (base == 10) {
      // "0(_?0)*" or "[1-9](_?\d)*".
      const bool zero = src_[start] == '0';
      // A leading zero may be followed only by more zeros: `007` gives the integer tokens 00 and
      // 7. An underscore is taken only together with the digit after it.
      p = start + 1;
      while (p < src_.size()) {
        const std::size_t q = src_[p] == '_' ? p + 1 : p;
        if (q < src_.size() && isDigit(src_[q]) && (!zero || src_[q] == '0')) {
          p = q + 1;
        } else {
          break;
        }
      }
    }
    std::string digits;
    // Drops the two-character prefix, which std::from_chars would not accept, along with the
    // underscores: 0xff_ff is parsed as "ffff" in base 16. The token's text keeps the source
    // spelling.
    for (char c : src_.substr(start + (base == 10 ? 0 : 2), p - start - (base == 10 ? 0 : 2))) {
      if (c != '_') digits += c;
    }
    Token token{TokenType::Integer, src_.substr(start, p - start), 0, 0.0, line_};
    const auto result =
        std::from_chars(digits.data(), digits.data() + digits.size(), token.integer, base);
    if (result.ec != std::errc()) throwSyntaxError(line_, "integer literal is too large");
    tokens_.push_back(std::move(token));
    advanceTo(p);
  }

  void lexString(char quote) {
    std::size_t p = pos_ + 1;
    while (p < src_.size() && src_[p] != quote) p += src_[p] == '\\' ? 2 : 1;
    // Skipping two characters at a backslash keeps an escaped quote from ending the string, but
    // can carry p one past the end, hence >= rather than ==.
    if (p >= src_.size()) throwSyntaxError(line_, "unterminated string literal");
    push(TokenType::String, unescape(std::string_view(src_).substr(pos_ + 1, p - pos_ - 1), line_));
    advanceTo(p + 1);
  }

  void lexOperator(std::vector<char>& balance) {
    static constexpr std::array<std::string_view, 6> kDouble = {"//", "**", "==", "!=", ">=",
                                                                "<="};
    static constexpr std::string_view kSingle = "+-/*%~[](){}><=.:|,;";
    // Two-character operators are tried first, or `//` would come out as two divisions. A '!' is
    // valid only as part of `!=`, as it is absent from kSingle.
    for (std::string_view op : kDouble) {
      if (src_.compare(pos_, op.size(), op) == 0) {
        push(TokenType::Operator, std::string(op));
        advanceTo(pos_ + op.size());
        return;
      }
    }
    const char c = src_[pos_];
    if (kSingle.find(c) == std::string_view::npos) {
      throwSyntaxError(line_, "unexpected character '" + std::string(1, c) + "'");
    }
    if (c == '(' || c == '[' || c == '{') {
      // Stores the closer that is expected rather than the opener, so a mismatch such as `(]` can
      // be checked and reported directly.
      balance.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
    } else if (c == ')' || c == ']' || c == '}') {
      if (balance.empty()) throwSyntaxError(line_, "unexpected '" + std::string(1, c) + "'");
      if (balance.back() != c) {
        throwSyntaxError(line_, "unexpected '" + std::string(1, c) + "', expected '" +
                                    std::string(1, balance.back()) + "'");
      }
      balance.pop_back();
    }
    push(TokenType::Operator, std::string(1, c));
    advanceTo(pos_ + 1);
  }

  std::size_t skipSpace(std::size_t p) const {
    while (p < src_.size()) {
      const unsigned char c = static_cast<unsigned char>(src_[p]);
      if (c < 0x80) {
        if (!isPythonSpace(c)) break;
        ++p;
        continue;
      }
      // The non-ASCII white space characters are all two or three bytes.
      const std::u32string cp = decodeUtf8(std::string_view(src_).substr(p, c >= 0xE0 ? 3 : 2));
      if (cp.empty() || !isPythonSpace(cp[0])) break;
      p += cp[0] < 0x800 ? 2 : 3;
    }
    return p;
  }

  // Text that stripping has emptied produces no token, so two tags can follow each other with no
  // Data between them.
  void emitData(std::string_view text) {
    if (!text.empty()) push(TokenType::Data, std::string(text));
  }

  void push(TokenType type, std::string text) {
    tokens_.push_back(Token{type, std::move(text), 0, 0.0, line_});
  }

  // Moves forward only and counts each newline it passes. Setting pos_ directly would leave line_
  // behind and give later tokens and errors the wrong line.
  void advanceTo(std::size_t p) {
    for (; pos_ < p; ++pos_) {
      if (src_[pos_] == '\n') ++line_;
    }
  }

  std::string src_;
  std::size_t pos_ = 0;
  int line_ = 1;
  // Whether the text at pos_ starts a line, which that text cannot show by itself. It begins as
  // true for the start of the template and is set again after each tag from the last character
  // consumed.
  bool lineStarting_ = true;
  std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> tokenize(std::string_view source) { return Lexer(source).run(); }

}  // namespace tovrin::lm::jinja

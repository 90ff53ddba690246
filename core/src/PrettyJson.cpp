/*
 * Writes a JSON value as indented text by walking it recursively and appending to one string.
 * Object members are sorted through keyPrecedes, which asks compareKeys first and falls back to
 * the exact bytes. Strings and keys share writeString, so both are checked and escaped alike. An
 * error anywhere throws out of the whole walk, and the partial text is lost with it.
 */
#include "PrettyJson.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "NumberText.h"
#include "foundation/Unicode.h"

namespace tovrin::core {
namespace {

using foundation::Json;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char foldedCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Moves index past the whole run but returns it without leading zeros, keeping one digit so that
// "000" yields "0".
std::string_view digitRun(std::string_view text, std::size_t& index) {
  const std::size_t start = index;
  while (index < text.size() && isDigit(text[index])) ++index;
  std::string_view run = text.substr(start, index - start);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  return run;
}

// Returns a negative, zero or positive order. Zero does not mean identical: "A07" and "a7" compare
// equal here, and keyPrecedes settles them.
int compareKeys(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const std::string_view x = digitRun(a, i);
      const std::string_view y = digitRun(b, j);
      // Without leading zeros the longer run is the larger number, so "10" follows "2". Comparing
      // text rather than converting it means a run of any length cannot overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int c = x.compare(y); c != 0) return c;
      continue;
    }
    // Only ASCII letters are folded. The unsigned cast places the bytes of other UTF-8 characters
    // after ASCII even where char is signed.
    const auto x = static_cast<unsigned char>(foldedCase(a[i++]));
    const auto y = static_cast<unsigned char>(foldedCase(b[j++]));
    if (x != y) return x < y ? -1 : 1;
  }
  const bool aLeft = i < a.size();
  const bool bLeft = j < b.size();
  // When one key is the beginning of the other, the shorter comes first.
  return aLeft == bLeft ? 0 : (aLeft ? 1 : -1);
}

void writeString(const std::string& text, std::string& out) {
  if (!foundation::isValidUtf8(text)) throw foundation::JsonError("A text to be written is not valid UTF-8.");
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void indent(int depth, std::string& out) { out.append(static_cast<std::size_t>(depth) * 2, ' '); }

// The caller has already indented the line on which the value starts; depth serves the lines that
// follow. An empty array or object still spans lines, with an empty line between its brackets.
void write(const Json& value, int depth, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    // Kept apart from the signed case so that values above the signed 64-bit maximum are not
    // changed.
    case Json::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) {
        throw foundation::JsonError("A number that is not finite cannot be written to a file.");
      }
      out += jsonNumberText(number);
      return;
    }
    case Json::value_t::string: writeString(value.get_ref<const std::string&>(), out); return;
    case Json::value_t::array: {
      out += "[\n";
      bool first = true;
      for (const Json& element : value) {
        if (!first) out += ",\n";
        first = false;
        indent(depth + 1, out);
        write(element, depth + 1, out);
      }
      out += "\n";
      indent(depth, out);
      out += "]";
      return;
    }
    case Json::value_t::object: {
      // Pointers are sorted rather than members, which avoids copying nested values; they stay
      // valid because the object is not modified during the walk.
      std::vector<const Json::object_t::value_type*> members;
      for (const auto& member : value.get_ref<const Json::object_t&>()) members.push_back(&member);
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return keyPrecedes(a->first, b->first); });
      out += "{\n";
      bool first = true;
      for (const auto* member : members) {
        if (!first) out += ",\n";
        first = false;
        indent(depth + 1, out);
        writeString(member->first, out);
        out += " : ";
        write(member->second, depth + 1, out);
      }
      out += "\n";
      indent(depth, out);
      out += "}";
      return;
    }
    default: throw foundation::JsonError("This kind of value cannot be written as JSON.");
  }
}

}  // namespace

bool keyPrecedes(std::string_view a, std::string_view b) {
  const int order = compareKeys(a, b);
  // The byte comparison leaves only identical keys unordered, as std::sort needs for a repeatable
  // result.
  return order != 0 ? order < 0 : a < b;
}

std::string prettySortedJson(const Json& value) {
  std::string out;
  write(value, 0, out);
  return out;
}

}  // namespace tovrin::core

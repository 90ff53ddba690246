/*
 * Flattens configuration text into a map from dotted path to raw value in one pass over its lines,
 * and interprets a value only when it is asked for. The constructor keeps a stack of open keys,
 * whose indentation decides which path a line belongs to, and records in the path's entry its
 * written text, its list items, or the mark of a mapping or a repeat. scalar() and sequence() look
 * the entry up through find() and turn the raw text into strings, so errors about a value's form
 * surface there and not while parsing.
 */
#include "parakeet/ConfigYaml.h"

#include <utility>

#include "parakeet/FormatError.h"

namespace tovrin::speech::parakeet {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A plain scalar ends at " #"; a quoted one at its closing quote.
std::string_view withoutComment(std::string_view text) {
  if (!text.empty() && (text.front() == '\'' || text.front() == '"')) return text;
  const std::size_t hash = text.find(" #");
  return trimmed(hash == std::string_view::npos ? text : text.substr(0, hash));
}

// nullopt for null. Quoted scalars lose their quotes; only the escapes of
// plain text are undone ('' in single quotes; \" \\ \n \t in double quotes).
std::optional<std::string> scalarValue(std::string_view raw) {
  const std::string_view text = withoutComment(trimmed(raw));
  // Tested before the quotes are removed, so a bare null is no value, while 'null' in quotes is
  // the text null and '' is an empty string.
  if (text.empty() || text == "null" || text == "~" || text == "Null" || text == "NULL") return std::nullopt;
  const char quote = text.front();
  if (quote != '\'' && quote != '"') return std::string(text);
  if (text.size() < 2 || text.back() != quote) throw FormatError("a quoted value of the configuration is not closed");
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string value;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // A doubled quote stands for one: 'it''s' gives it's. The extra step of i keeps the second
    // quote from being added too.
    if (quote == '\'' && inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') {
      value += '\'';
      ++i;
    } else if (quote == '"' && inner[i] == '\\' && i + 1 < inner.size()) {
      const char escaped = inner[++i];
      value += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
    } else {
      value += inner[i];
    }
  }
  return value;
}

// "[a, b]" on one line; nullopt when the text is not a flow sequence.
std::optional<std::vector<std::string>> flowSequence(std::string_view raw) {
  const std::string_view text = withoutComment(trimmed(raw));
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<std::string> items;
  std::string_view inner = trimmed(text.substr(1, text.size() - 2));
  while (!inner.empty()) {
    // Without a comma, substr takes the rest as the last item and the loop ends below. An empty
    // item becomes the text "null", so "[a, , b]" gives a, null and b.
    const std::size_t comma = inner.find(',');
    const auto item = scalarValue(inner.substr(0, comma));
    items.push_back(item.value_or("null"));
    if (comma == std::string_view::npos) break;
    inner = inner.substr(comma + 1);
  }
  return items;
}

// Tells a key from prose that happens to hold a colon: a space, quote or slash before the colon
// means the line is not taken as a key.
bool isKeyText(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

}  // namespace

ConfigYaml::ConfigYaml(std::string_view text) {
  // The mappings that enclose the current line: their indentation and path.
  std::vector<std::pair<std::size_t, std::string>> parents;
  std::optional<std::size_t> keyIndent;  // of the last key line
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    const std::size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos) continue;
    line = trimmed(line.substr(indent));
    // Lines of spaces were skipped above; the empty case here is what trimming leaves of a blank
    // line that ends in "\r".
    if (line.empty() || line.front() == '#' || line == "---") continue;

    // A sequence item may sit at its key's own indentation.
    const bool item = line == "-" || line.starts_with("- ");
    // A key closes the open keys at its own indentation or deeper. With "a:" at 0 and "b:" at 2
    // open, a key at 2 closes b and gets a path under a, while "- 1" at 2 leaves b open and
    // becomes its item.
    while (!parents.empty() && (parents.back().first > indent || (parents.back().first == indent && !item))) {
      parents.pop_back();
    }
    const std::string parent = parents.empty() ? std::string() : parents.back().second;

    if (item) {
      // No key is open, so the item has no path to be stored under.
      if (parents.empty()) throw FormatError("the configuration is not a mapping");
      Entry& entry = entries_[parent];
      const std::string_view value = trimmed(line.substr(1));
      const std::size_t colon = value.find(": ");
      if (colon != std::string_view::npos && isKeyText(value.substr(0, colon))) {
        entry.isMapping = true;  // a sequence of mappings: never read here
      } else {
        entry.items.emplace_back(value);
      }
      continue;
    }

    const std::size_t colon = line.find(':');
    // The colon must end the line or be followed by a space, so text such as "12:30" is not a key.
    const bool isKey = colon != std::string_view::npos && isKeyText(line.substr(0, colon)) &&
                       (colon + 1 == line.size() || line[colon + 1] == ' ');
    if (!isKey) {
      // Only text indented deeper than the last key line can continue a value; text before the
      // first key is an error too.
      if (!keyIndent || indent <= *keyIndent) throw FormatError("the configuration holds a line that is not a key");
      continue;  // the continuation of a long value
    }
    keyIndent = indent;
    const std::string path = (parent.empty() ? "" : parent + ".") + std::string(line.substr(0, colon));
    if (!parent.empty()) entries_[parent].isMapping = true;
    Entry& entry = entries_[path];
    // A repeat is only recorded here, because the keys inside a sequence of mappings share one
    // path from item to item. find() throws if such a path is read.
    if (entry.isMapping || !entry.items.empty() || entry.written) entry.repeated = true;
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (value.empty()) {
      // The key stays open for the lines below it. If it gets neither keys nor items, its entry
      // stays empty and both readers return nothing for it.
      parents.emplace_back(indent, path);
    } else {
      entry.written = std::string(value);
    }
  }
}

const ConfigYaml::Entry* ConfigYaml::find(std::string_view path) const {
  const auto it = entries_.find(path);
  if (it == entries_.end()) return nullptr;
  if (it->second.repeated) throw FormatError("the configuration gives \"" + std::string(path) + "\" twice");
  return &it->second;
}

std::optional<std::string> ConfigYaml::scalar(std::string_view path) const {
  const Entry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  // A one-line list is stored in `written` just as a scalar is, so it has to be recognised here.
  if (entry->isMapping || !entry->items.empty() || (entry->written && flowSequence(*entry->written))) {
    throw FormatError("the configuration's \"" + std::string(path) + "\" is not a single value");
  }
  return entry->written ? scalarValue(*entry->written) : std::nullopt;
}

std::optional<std::vector<std::string>> ConfigYaml::sequence(std::string_view path) const {
  const Entry* entry = find(path);
  if (entry == nullptr) return std::nullopt;
  if (entry->isMapping) throw FormatError("the configuration's \"" + std::string(path) + "\" is not a list");
  if (entry->written) {
    // "[]" returns an empty list, which differs from the nullopt of a null value; other scalars
    // fall through to the error.
    if (auto items = flowSequence(*entry->written)) return items;
    if (!scalarValue(*entry->written)) return std::nullopt;
    throw FormatError("the configuration's \"" + std::string(path) + "\" is not a list");
  }
  if (entry->items.empty()) return std::nullopt;
  std::vector<std::string> items;
  // A null item is kept as the text "null", so the list keeps its length and the positions of its
  // items.
  for (const std::string& item : entry->items) items.push_back(scalarValue(item).value_or("null"));
  return items;
}

}  // namespace tovrin::speech::parakeet

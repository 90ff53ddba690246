/*
 * Wraps text in an opening and a closing tag, rewriting closing tags of that name found inside it.
 */
#include "TaggedPrompt.h"

#include <algorithm>
#include <cctype>

namespace tovrin::core {
namespace {

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // The casts matter because std::tolower is undefined for negative char values.
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

std::string taggedBlock(std::string_view tag, std::string_view text) {
  const std::string closing = "</" + std::string(tag);
  std::string block = "<" + std::string(tag) + ">\n";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The pattern has no ">", and case is ignored: "</Transcript >" becomes "<\/Transcript >" for
    // the tag "transcript".
    if (text[i] == '<' && startsWithIgnoringCase(text.substr(i), closing)) {
      block += "<\\/";
      ++i;  // the "/" is written above
      continue;
    }
    block += text[i];
  }
  return block + "\n" + closing + ">";
}

}  // namespace tovrin::core

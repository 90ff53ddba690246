/*
 * Turns feed XML into build records with expat and picks the one to offer. parse() hands expat a
 * Reader as user data; the callbacks push and pop element names on its path, gather character data
 * and fill the current item, which endElement keeps or drops at its closing tag. A refusal is
 * flagged in the same Reader and becomes an UpdaterError once XML_Parse returns. newest() works on
 * the finished records alone.
 */
#include "updater/Appcast.h"

#include <expat.h>

#include <charconv>
#include <memory>
#include <string>

#include "updater/BuildVersion.h"
#include "updater/UpdaterError.h"

namespace tovrin::updater {
namespace {

constexpr char kSeparator = '|';  // between a namespace and a local name

// Where the parser stands: the element path from <rss> down, and the item
// being read.
struct Reader {
  XML_Parser parser = nullptr;
  std::vector<std::string> path;
  // Character data since the last start or end tag. It is appended to, because expat may deliver
  // one run of text in several calls.
  std::string text;
  std::optional<UpdateItem> item;
  std::vector<UpdateItem> items;
  bool refused = false;
};

std::string qualified(const char* local) { return std::string(kAppcastNamespace) + kSeparator + local; }

const char* attribute(const XML_Char** attributes, const std::string& name) {
  // expat passes names and values alternately in one null-terminated array, hence the step of two.
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    if (name == attributes[i]) return attributes[i + 1];
  }
  return nullptr;
}

std::optional<std::uint64_t> parseLength(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  // The whole string must be a number: "123456" gives 123456, while "12kB" stops at the k and
  // gives nullopt, as do "0" and a value too large for 64 bits.
  if (error != std::errc() || end != view.data() + view.size() || value == 0) return std::nullopt;
  return value;
}

bool inItem(const Reader& reader) {
  return reader.path.size() == 4 && reader.path[0] == "rss" && reader.path[1] == "channel" &&
         reader.path[2] == "item";
}

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& reader = *static_cast<Reader*>(data);
  reader.path.emplace_back(name);
  reader.text.clear();
  if (reader.path.size() == 1 && reader.path[0] != "rss") {
    reader.refused = true;
    XML_StopParser(reader.parser, XML_FALSE);
    return;
  }
  if (reader.path.size() == 3 && reader.path[1] == "channel" && reader.path[2] == "item") reader.item.emplace();
  if (inItem(reader) && reader.item && reader.path[3] == "enclosure") {
    const char* url = attribute(attributes, "url");
    // An attribute without a prefix has no namespace, so url and length are looked up bare, while
    // this one needs the namespace and separator in front.
    const char* signature = attribute(attributes, qualified("edSignature"));
    reader.item->archiveUrl = url != nullptr ? url : "";
    // A missing or malformed length becomes 0, which endElement treats as incomplete.
    reader.item->length = parseLength(attribute(attributes, "length")).value_or(0);
    reader.item->signature = signature != nullptr ? signature : "";
  }
}

void XMLCALL endElement(void* data, const XML_Char*) {
  auto& reader = *static_cast<Reader*>(data);
  // The path still ends with the closing element here; popping it earlier would break both depth
  // tests.
  if (inItem(reader) && reader.item) {
    const std::string& element = reader.path[3];
    if (element == "title") reader.item->title = reader.text;
    if (element == "description") reader.item->notes = reader.text;
    if (element == qualified("version")) reader.item->version = reader.text;
    if (element == qualified("shortVersionString")) reader.item->shortVersion = reader.text;
  }
  if (reader.path.size() == 3 && reader.item) {
    UpdateItem& item = *reader.item;
    const bool complete = !item.version.empty() && item.archiveUrl.starts_with("https://") && item.length > 0 &&
                          !item.signature.empty();
    if (complete) reader.items.push_back(std::move(item));
    reader.item.reset();
  }
  reader.path.pop_back();
  reader.text.clear();
}

void XMLCALL characters(void* data, const XML_Char* text, int length) {
  static_cast<Reader*>(data)->text.append(text, static_cast<std::size_t>(length));
}

// Entities are never expanded: a document type declaration ends the parse.
void XMLCALL doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& reader = *static_cast<Reader*>(data);
  reader.refused = true;
  XML_StopParser(reader.parser, XML_FALSE);
}

}  // namespace

std::vector<UpdateItem> Appcast::parse(std::string_view xml) {
  const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreateNS("UTF-8", kSeparator), &XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  Reader reader;
  reader.parser = parser.get();
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), startElement, endElement);
  XML_SetCharacterDataHandler(parser.get(), characters);
  XML_SetStartDoctypeDeclHandler(parser.get(), doctype);
  // XML_TRUE marks this as the final buffer, so a truncated document fails instead of waiting for
  // more input.
  const bool parsed = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) == XML_STATUS_OK;
  if (!parsed || reader.refused) {
    throw UpdaterError(UpdaterErrorCode::feedUnreadable, "The update feed could not be read.");
  }
  return std::move(reader.items);
}

std::optional<UpdateItem> Appcast::newest(const std::vector<UpdateItem>& items, std::string_view currentVersion) {
  const UpdateItem* best = nullptr;
  for (const UpdateItem& item : items) {
    if (!isNewerBuild(item.version, currentVersion)) continue;
    // The strict comparison keeps the earlier of two equal builds: with 41 running, items 42, 43
    // and 43 give the first 43.
    if (best == nullptr || isNewerBuild(item.version, best->version)) best = &item;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace tovrin::updater

// The folder check and the file-name rule.
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "ModelFiles.h"
#include "ModelLibraryMessages.h"
#include "foundation/AtomicFile.h"
#include "foundation/Json.h"
#include "foundation/Unicode.h"
#include "notebookcore/ModelLibrary.h"
#include "notebookcore/NotebookError.h"

namespace tovrin::notebookcore {
namespace fs = std::filesystem;
using foundation::Json;

namespace {

constexpr const char* kConfigFile = "config.json";
constexpr const char* kShardIndexFile = "model.safetensors.index.json";

[[noreturn]] void missingFile(const std::string& name) {
  throw NotebookError(messages::kMissingFilePrefix + name);
}

// Reads a JSON file of the folder. The name is looked at before it is
// opened, so a link or a special file (a FIFO would block) is never read.
Json readJsonFile(const fs::path& folder, const std::string& name) {
  const fs::path path = folder / name;
  if (!S_ISREG(linkStatus(path).st_mode)) missingFile(name);
  return foundation::parseJson(foundation::readFile(path));
}

// The parser stores non-negative integers as unsigned, so these are compared as unsigned and the
// rest as signed. A missing key, a string or a fraction such as 2048.0 does not match.
bool equalsInteger(const Json& object, const char* key, int expected) {
  const auto it = object.find(key);
  if (it == object.end()) return false;
  if (it->is_number_unsigned()) return expected >= 0 && it->get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
  return it->is_number_integer() && it->get<std::int64_t>() == expected;
}

void checkSizes(const Json& config, const ModelCatalog& entry) {
  if (!config.is_object() && !config.is_array()) {
    throw foundation::JsonError("The model's config.json does not hold a JSON object.");
  }
  // An array counts as an object without members.
  const Json empty = Json::object();
  const Json* sizes = config.is_object() ? &config : &empty;
  if (!sizes->empty()) {
    const auto text = sizes->find("text_config");
    // Some configurations nest the language model's figures: with {"text_config": {"hidden_size":
    // 2048}} the 2048 is compared, and a top-level "hidden_size" is then ignored. A "text_config"
    // that is not an object leaves the top level in use.
    if (text != sizes->end() && text->is_object()) sizes = &*text;
  }
  if (!equalsInteger(*sizes, "hidden_size", entry.hiddenSize) ||
      !equalsInteger(*sizes, "num_hidden_layers", entry.layers)) {
    throw NotebookError(messages::kWeightsMismatch);
  }
}

// The distinct shard names of the index's "weight_map".
std::set<std::string> shardNames(const Json& index) {
  const auto map = index.is_object() ? index.find("weight_map") : index.end();
  if (!index.is_object() || map == index.end() || !map->is_object() || map->empty()) {
    throw NotebookError(messages::kMissingShardIndex);
  }
  // Many tensors usually share a shard, so the set reduces the map to one check per file.
  std::set<std::string> names;
  for (const auto& shard : map->items()) {
    if (!shard.value().is_string()) throw NotebookError(messages::kMissingShardIndex);
    names.insert(shard.value().get<std::string>());
  }
  return names;
}

}  // namespace

// Accepts a folder by returning and refuses it by throwing. It looks at the folder itself, then at
// the model's dimensions, then at the presence of every required file; the contents of the weights
// are not read. Installed, importable and freshly staged folders all go through here.
void ModelLibrary::validateFolder(const fs::path& folder, const ModelCatalog& entry) {
  if (S_ISLNK(linkStatus(folder).st_mode)) throw NotebookError(messages::kFolderIsLink);
  checkSizes(readJsonFile(folder, kConfigFile), entry);

  std::vector<std::string> required = {kConfigFile, "tokenizer.json", "tokenizer_config.json"};
  // entryExists also sees a link, so a linked index is refused in readJsonFile and does not pass
  // for an absent one, which would ask for the single weights file instead.
  if (entryExists(folder / kShardIndexFile)) {
    for (const std::string& shard : shardNames(readJsonFile(folder, kShardIndexFile))) required.push_back(shard);
  } else {
    required.push_back("model.safetensors");
  }

  for (const std::string& name : required) {
    // Shard names come from the index file, so each is checked before it is joined to the folder:
    // "../x" fails on its slash and cannot lead outside.
    if (!isSafeFileName(name)) throw NotebookError(messages::kUnsafeFilePath);
    const struct stat status = linkStatus(folder / name);
    // The status is that of the entry itself, so a linked file fails here just as an empty one
    // does.
    if (!S_ISREG(status.st_mode) || status.st_size <= 0) missingFile(name);
  }
}

// Letters and digits of any script pass, along with "-", "_" and "."; separators, spaces and
// control characters do not. The UTF-8 check runs before the conversion to code points.
bool ModelLibrary::isSafeFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || !foundation::isValidUtf8(name)) return false;
  for (const char32_t c : foundation::toUtf32(name)) {
    if (!foundation::isAlphanumeric(c) && c != U'-' && c != U'_' && c != U'.') return false;
  }
  return true;
}

}  // namespace tovrin::notebookcore

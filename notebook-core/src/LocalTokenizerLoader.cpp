/*
 * Reads a model folder's tokenizer files, adjusts one setting and builds the tokenizer from them.
 */
#include "notebookcore/LocalTokenizerLoader.h"

namespace tovrin::notebookcore {

std::shared_ptr<const LocalTokenizer> LocalTokenizerLoader::load(
    const std::filesystem::path& folder) const {
  std::optional<lm::Json> read = lm::readTokenizerConfig(folder);
  if (!read) throw lm::missingTokenizerConfig(folder);
  // Anything but an object is replaced by an empty one, so that the key below can be set.
  lm::Json config = read->is_object() ? std::move(*read) : lm::Json::object();
  config["clean_up_tokenization_spaces"] = false;
  lm::Json data = lm::readTokenizerData(folder);
  return std::make_shared<const LocalTokenizer>(lm::makePretrainedTokenizer(config, data));
}

}  // namespace tovrin::notebookcore

/*
 * Opens a model file and turns it into a Checkpoint. The file is mapped first, then the outer tar
 * is indexed, the configuration is read, the tensors are taken from the zip checkpoint nested
 * inside it, and the vocabulary comes last so that its size can be compared with the
 * configuration. The helpers throw FormatError with a bare reason, which readNemoFile wraps in a
 * ModelFileError that names the file. The mapping and the converted values sit in one shared
 * Storage that the returned Checkpoint holds, since its tensors point into them.
 */
#include "parakeet/NemoFile.h"

#include <deque>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/MappedFile.h"
#include "parakeet/FormatError.h"
#include "parakeet/ModelConfig.h"
#include "parakeet/StateDictPickle.h"
#include "parakeet/TarArchive.h"
#include "parakeet/TensorRebuild.h"
#include "parakeet/TokenizerModel.h"
#include "parakeet/ZipArchive.h"

namespace tovrin::speech::parakeet {
namespace {

constexpr std::string_view kConfigMember = "model_config.yaml";
constexpr std::string_view kWeightsMember = "model_weights.ckpt";
// The toolkit prefixes its copy with a unique id: "<hex>_tokenizer.model".
constexpr std::string_view kTokenizerSuffix = "tokenizer.model";

// What every Tensor::values of one checkpoint points into.
struct Storage {
  explicit Storage(const std::filesystem::path& path) : file(map(path)) {}
  foundation::MappedFile file;
  // Appending to a deque leaves the vectors already in it where they are, so tensors rebuilt
  // earlier keep valid values while later ones are added.
  std::deque<std::vector<float>> owned;

  // Translates the error here because readNemoFile constructs the Storage before its try block,
  // which catches FormatError alone.
  static foundation::MappedFile map(const std::filesystem::path& path) try {
    return foundation::MappedFile(path);
  } catch (const foundation::MappedFileError& error) {
    throw ModelFileError("The speech model file \"" + path.string() + "\" could not be read. " + error.what());
  }
};

std::span<const std::byte> member(const std::vector<ArchiveMember>& members, std::string_view name) {
  for (const ArchiveMember& candidate : members) {
    if (candidate.name == name) return candidate.data;
  }
  throw FormatError("it holds no \"" + std::string(name) + "\"");
}

// Accepts "tokenizer.model" itself or a name with an underscore before it: "ab12_tokenizer.model"
// matches, while "mytokenizer.model" and anything inside a folder are passed over. Two matches are
// an error, since nothing tells which one belongs to the model.
std::span<const std::byte> tokenizerMember(const std::vector<ArchiveMember>& members) {
  const ArchiveMember* found = nullptr;
  for (const ArchiveMember& candidate : members) {
    if (candidate.name.find('/') != std::string::npos || !candidate.name.ends_with(kTokenizerSuffix)) continue;
    const std::string_view prefix =
        std::string_view(candidate.name).substr(0, candidate.name.size() - kTokenizerSuffix.size());
    if (!prefix.empty() && !prefix.ends_with('_')) continue;
    if (found != nullptr) throw FormatError("it holds more than one tokenizer model");
    found = &candidate;
  }
  if (found == nullptr) throw FormatError("it holds no tokenizer model");
  return found->data;
}

// The checkpoint's records lie under one folder of any name: "<root>/data.pkl"
// and "<root>/data/<key>".
std::map<std::string, std::span<const std::byte>, std::less<>> checkpointRecords(
    const std::vector<ArchiveMember>& records, std::string& root) {
  for (const ArchiveMember& record : records) {
    // Only the first slash counts, so "archive/data.pkl" gives the root "archive", but
    // "a/b/data.pkl" is no match.
    const std::size_t slash = record.name.find('/');
    if (slash != std::string::npos && std::string_view(record.name).substr(slash) == "/data.pkl") {
      if (!root.empty()) throw FormatError("the checkpoint holds more than one state dict");
      root = record.name.substr(0, slash);
    }
  }
  if (root.empty()) throw FormatError("the checkpoint holds no state dict");
  std::map<std::string, std::span<const std::byte>, std::less<>> byName;
  // emplace keeps the first of two records with the same name.
  for (const ArchiveMember& record : records) byName.emplace(record.name, record.data);
  return byName;
}

void readTensors(std::span<const std::byte> weights, Checkpoint& checkpoint, Storage& storage) {
  std::string root;
  const auto records = checkpointRecords(readZip(weights), root);
  // at() cannot fail here: checkpointRecords took the root from a record of exactly this name.
  for (const TensorRecord& record : readStateDict(records.at(root + "/data.pkl"))) {
    const auto bytes = records.find(root + "/data/" + record.storageKey);
    if (bytes == records.end()) {
      throw FormatError("the storage of the tensor \"" + record.name + "\" is missing");
    }
    auto tensor = rebuildTensor(record, bytes->second, storage.owned);
    // A tensor for which rebuildTensor gives nothing is left out without an error.
    if (!tensor) continue;
    // emplace does not overwrite, so a repeated name shows up as a failed insertion.
    if (!checkpoint.tensors.emplace(record.name, std::move(*tensor)).second) {
      throw FormatError("the checkpoint holds the tensor \"" + record.name + "\" twice");
    }
  }
}

}  // namespace

Checkpoint readNemoFile(const std::filesystem::path& path) {
  auto storage = std::make_shared<Storage>(path);
  Checkpoint checkpoint;
  try {
    const auto bytes = storage->file.bytes();
    // These two bytes begin every gzip stream. The size is tested first so that a shorter file is
    // not read past its end.
    if (bytes.size() >= 2 && bytes[0] == std::byte{0x1f} && bytes[1] == std::byte{0x8b}) {
      throw FormatError("it is compressed, and only uncompressed model files can be read");
    }
    const std::vector<ArchiveMember> members = readTar(bytes);
    checkpoint.hyperparameters = readModelConfig(asText(member(members, kConfigMember)));
    readTensors(member(members, kWeightsMember), checkpoint, *storage);
    checkpoint.vocabulary = readTokenizerModel(tokenizerMember(members));
    if (checkpoint.vocabulary.size() != static_cast<std::size_t>(checkpoint.hyperparameters.vocabularySize)) {
      throw FormatError("its tokenizer has " + std::to_string(checkpoint.vocabulary.size()) +
                        " pieces where the configuration says " +
                        std::to_string(checkpoint.hyperparameters.vocabularySize));
    }
  } catch (const FormatError& error) {
    // The reason completes this sentence, so FormatError texts start in lower case and carry no
    // final full stop.
    throw ModelFileError("The speech model file \"" + path.string() + "\" is damaged or not a Parakeet model: " +
                         error.what() + ".");
  }
  // The callback keeps a plain pointer. Moving the shared_ptr below does not move the Storage, so
  // the pointer holds for as long as something owns that Storage, as the checkpoint does.
  checkpoint.releaseValues = [file = &storage->file](std::span<const float> values) {
    file->release(std::as_bytes(values));
  };
  checkpoint.storage = std::move(storage);
  return checkpoint;
}

}  // namespace tovrin::speech::parakeet

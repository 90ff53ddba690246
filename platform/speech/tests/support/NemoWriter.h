// Writes Parakeet model files in the release's real layout from a
// checkpoint, so that tests of any module can make tiny models (see
// TinyParakeet.h) into files: a tar archive holding
// "model_config.yaml", "model_weights.ckpt" (a PyTorch zip checkpoint with a
// protocol-2 pickle of the state dict) and "<id>_tokenizer.model" (a
// SentencePiece protocol buffer).
//
// Each part has its own function too, for tests that damage one of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "parakeet/Checkpoint.h"

namespace tovrin::speech::testing {

enum class StoredAs { float32, float16, bfloat16, float64, int64 };

using parakeet::Checkpoint;

// One archive entry. Type '0' is a regular file, '5' a folder, '2' a
// symbolic link to `link`, and so on, as tar numbers them.
struct ArchiveEntry {
  std::string name;
  std::string data;
  char type = '0';
  std::string link = {};
};

// A view of a storage as _rebuild_tensor_v2 receives it.
struct PickledTensor {
  std::string name;
  std::string storageKey;
  std::string storageClass = "FloatStorage";
  std::int64_t storageElements = 0;
  std::int64_t offset = 0;
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> strides;
};

// The configuration as the training toolkit writes it, with the keys the
// engine reads set from `hyperparameters` and many that it never reads.
std::string modelConfigYaml(const parakeet::Hyperparameters& hyperparameters);

std::string tokenizerModel(const std::vector<parakeet::Piece>& pieces);

// A state dict pickle (protocol 2, as torch.save writes it).
std::string stateDictPickle(const std::vector<PickledTensor>& tensors);

// A zip archive of stored records whose data start on 64-byte boundaries;
// with `zip64`, sizes and offsets go in ZIP64 fields and end records.
std::string storedZip(const std::vector<ArchiveEntry>& records, bool zip64 = false);

// A POSIX (ustar) tar archive.
std::string tarArchive(const std::vector<ArchiveEntry>& entries);

// "model_weights.ckpt": every tensor of `checkpoint` in a storage of its
// own of type `storedAs`, under the folder "model_weights", and beside each
// batch norm the int64 batch counter that the released file carries.
std::string checkpointZip(const Checkpoint& checkpoint, StoredAs storedAs = StoredAs::float32, bool zip64 = false);

// The whole .nemo archive, and the same written to `file`.
std::string nemoArchive(const Checkpoint& checkpoint, StoredAs storedAs = StoredAs::float32);
void writeNemoFile(const std::filesystem::path& file, const Checkpoint& checkpoint,
                   StoredAs storedAs = StoredAs::float32);

// `checkpoint` with the values of some tensors replaced (shapes kept).
Checkpoint withValues(const Checkpoint& checkpoint, std::map<std::string, std::vector<float>> replacements);

// `checkpoint` with a joint that ignores its input and always chooses the
// piece `token` and the duration at `durationIndex`: with a duration of one
// frame, every 80 ms of audio gives that piece once.
Checkpoint alwaysChoosing(const Checkpoint& checkpoint, int token, int durationIndex);

// Bytes of `values` in the stored type (little-endian).
std::string storageBytes(const std::vector<float>& values, StoredAs type);

}  // namespace tovrin::speech::testing

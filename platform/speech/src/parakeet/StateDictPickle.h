// The pickle of a PyTorch state dict (protocol 2), read by a restricted
// reader that only understands plain values and tensors.
//
// It knows the opcodes such a pickle uses and nothing else, and allows only
// these globals: collections.OrderedDict, torch._utils._rebuild_tensor_v2
// and the torch storage classes. Every other opcode or global is refused,
// so nothing named by a model file is ever imported or called: the globals
// are matched as names and interpreted here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tovrin::speech::parakeet {

enum class StorageType { float32, float16, bfloat16, float64, int64, int32, int16, int8, uint8, boolean };

std::size_t itemSize(StorageType type);

// One tensor of the state dict: a view of `elements` values of one storage,
// whose bytes are the archive record "data/<key>". Offset and strides count
// elements.
struct TensorRecord {
  std::string name;
  std::string storageKey;
  StorageType type = StorageType::float32;
  std::uint64_t storageElements = 0;
  std::uint64_t offset = 0;
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> strides;
};

// The tensors in the pickle's order. Throws FormatError.
std::vector<TensorRecord> readStateDict(std::span<const std::byte> pickle);

}  // namespace tovrin::speech::parakeet

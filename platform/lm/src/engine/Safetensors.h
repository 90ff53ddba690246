// Reading weights in the safetensors format, alone or sharded.
//
// A file is 8 bytes of little-endian header length, a JSON header mapping
// tensor names to {dtype, shape, data_offsets}, then the raw data. Every
// entry is checked against the file before any tensor is handed out: known
// dtype, non-negative shape, element count times element size (with
// overflow-checked arithmetic) equal to the byte span, and the span inside
// the data area. A file that fails any check is refused as a whole with an
// error naming the file and the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::lm::engine {

enum class DType { Bool, U8, I8, U16, I16, F16, BF16, U32, I32, F32, U64, I64, F64, F8E4M3, F8E5M2 };

std::string_view dtypeName(DType type);

// A tensor's description and its bytes, which stay owned by the store.
struct TensorView {
  DType dtype = DType::F32;
  std::vector<std::int64_t> shape;
  std::span<const std::byte> data;

  std::int64_t elementCount() const;
};

// The largest header accepted; real headers of large models are a few MB.
inline constexpr std::uint64_t kMaxSafetensorsHeaderBytes = 100ull * 1024 * 1024;

// Parses and checks the safetensors bytes of one file. `fileName` only names
// the file in errors. Throws RuntimeError on any fault.
std::map<std::string, TensorView, std::less<>> parseSafetensors(std::span<const std::byte> file,
                                                                 std::string_view fileName);

// All the tensors of a model, by name, with the memory that backs them.
class TensorStore {
 public:
  // Whether a tensor name is dropped while loading (parts of the checkpoint
  // that the text model does not use).
  using Filter = std::function<bool(std::string_view name)>;

  // Opens the weights of a model folder: the shards listed by
  // "model.safetensors.index.json" when it exists, otherwise every
  // "model*.safetensors" file. Shard names must be plain file names inside
  // the folder; each tensor the index names must be in the shard it names,
  // and no tensor may appear twice.
  static TensorStore openFolder(const std::filesystem::path& folder, const Filter& ignore,
                                std::stop_token stop);

  // Adds a tensor whose bytes are kept alive by `owner` (in-memory models).
  void add(std::string name, TensorView view, std::shared_ptr<const void> owner);

  const TensorView* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // The tensor, or RuntimeError naming the missing tensor.
  const TensorView& get(std::string_view name) const;
  std::vector<std::string> names() const;

  // Bytes of the data of all tensors held.
  std::size_t totalBytes() const;

 private:
  std::map<std::string, TensorView, std::less<>> tensors_;
  std::vector<std::shared_ptr<const void>> owners_;
};

}  // namespace tovrin::lm::engine

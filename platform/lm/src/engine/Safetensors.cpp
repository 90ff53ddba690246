/*
 * Turns safetensors bytes into named tensor views and gathers the views of a whole model folder in
 * one store. openFolder decides which files to open, maps each one and passes its bytes to
 * parseSafetensors, which has parseEntry check each header entry. The views point into the mapped
 * bytes and copy no tensor data, so the store keeps the mappings in owners_ next to the views in
 * tensors_. Faults in a file's content go through damaged(), so one bad entry abandons the whole
 * load with a RuntimeError.
 */
#include "engine/Safetensors.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/Cancellation.h"
#include "foundation/MappedFile.h"
#include "lm/Runtime.h"

namespace tovrin::lm::engine {
namespace {

using Json = nlohmann::json;

// One row of the dtype table; size is the bytes of a single element.
struct DTypeInfo {
  std::string_view name;
  DType type;
  std::size_t size;
};

// Read in both directions: parseEntry looks up a header's text to get type and size, and dtypeName
// looks up a type to get its text. A dtype without a row here is refused when a file is loaded.
constexpr std::array<DTypeInfo, 15> kDTypes{{
    {"BOOL", DType::Bool, 1},   {"U8", DType::U8, 1},     {"I8", DType::I8, 1},
    {"U16", DType::U16, 2},     {"I16", DType::I16, 2},   {"F16", DType::F16, 2},
    {"BF16", DType::BF16, 2},   {"U32", DType::U32, 4},   {"I32", DType::I32, 4},
    {"F32", DType::F32, 4},     {"U64", DType::U64, 8},   {"I64", DType::I64, 8},
    {"F64", DType::F64, 8},     {"F8_E4M3", DType::F8E4M3, 1}, {"F8_E5M2", DType::F8E5M2, 1},
}};

// The reason is placed mid-sentence and the full stop is added here, so callers pass a clause such
// as "its header length is too large" without one.
[[noreturn]] void damaged(std::string_view fileName, const std::string& reason) {
  throw RuntimeError("The model file \"" + std::string(fileName) + "\" is damaged: " + reason + ".");
}

// Rewrites the mapping error as a RuntimeError that carries the file name. The result is shared so
// that openFolder can hand it to the store as an owner.
std::shared_ptr<const foundation::MappedFile> mapModelFile(const std::filesystem::path& path) {
  try {
    return std::make_shared<const foundation::MappedFile>(path);
  } catch (const foundation::MappedFileError& error) {
    throw RuntimeError("The model file \"" + path.filename().string() + "\" could not be read. " + error.what());
  }
}

// A JSON number that is a non-negative integer, as uint64.
bool readCount(const Json& value, std::uint64_t& out) {
  // The JSON parser stores a literal without a minus sign as unsigned, so ordinary counts end
  // here. A number written as 2.0 is floating point and is refused by both branches.
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return true;
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(value.get<std::int64_t>());
    return true;
  }
  return false;
}

// Checks run from structure to dtype, shape and offsets, and each one relies on those before it.
// The returned view shares the memory of `data`, which must outlive it.
TensorView parseEntry(const std::string& name, const Json& entry, std::span<const std::byte> data,
                      std::string_view fileName) {
  // damaged() throws, so code after a call to bad() can count on the tested condition being met.
  const auto bad = [&](const std::string& what) { damaged(fileName, "tensor \"" + name + "\" " + what); };
  if (!entry.is_object()) bad("has no description");
  const auto dtypeIt = entry.find("dtype");
  const auto shapeIt = entry.find("shape");
  const auto offsetsIt = entry.find("data_offsets");
  if (dtypeIt == entry.end() || !dtypeIt->is_string()) bad("has no dtype");
  if (shapeIt == entry.end() || !shapeIt->is_array()) bad("has no shape");
  if (offsetsIt == entry.end() || !offsetsIt->is_array() || offsetsIt->size() != 2) bad("has no data offsets");

  const std::string dtypeText = dtypeIt->get<std::string>();
  const auto info = std::find_if(kDTypes.begin(), kDTypes.end(),
                                 [&](const DTypeInfo& candidate) { return candidate.name == dtypeText; });
  if (info == kDTypes.end()) bad("has the unknown dtype \"" + dtypeText + "\"");

  TensorView view;
  view.dtype = info->type;
  // Starts at the size of one element and is multiplied by each extent. F32 with shape [2, 3]
  // gives 4, 8, then 24 bytes; an empty shape is a scalar and keeps 4.
  std::uint64_t bytes = info->size;
  for (const Json& dimension : *shapeIt) {
    std::uint64_t extent = 0;
    // Extents are stored as int64, so a larger unsigned value would turn negative in the cast
    // below.
    if (!readCount(dimension, extent) || extent > static_cast<std::uint64_t>(INT64_MAX)) {
      bad("has an invalid shape");
    }
    // Dividing first finds an overflow before the product can wrap. A zero extent is left out
    // because it would divide by zero, and its product is simply 0.
    if (extent != 0 && bytes > UINT64_MAX / extent) bad("is too large");
    bytes *= extent;
    view.shape.push_back(static_cast<std::int64_t>(extent));
  }

  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  // With begin > end refused here, the subtraction below cannot wrap, and testing `end` alone is
  // enough to place the span inside the data area.
  if (!readCount((*offsetsIt)[0], begin) || !readCount((*offsetsIt)[1], end) || begin > end) {
    bad("has invalid data offsets");
  }
  if (end > data.size()) bad("lies past the end of the file");
  if (end - begin != bytes) bad("has a byte size that does not match its dtype and shape");
  view.data = data.subspan(begin, end - begin);
  return view;
}

// A shard name from the index must stay inside the folder.
bool isPlainFileName(const std::string& name) {
  // Both kinds of slash are refused, as are the two special directory names. A zero byte is
  // refused too, since system calls that take C strings would end the name there.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.find('\\') == std::string::npos;
}

}  // namespace

// Gives the header spelling of a dtype for messages; "?" is returned only for a value outside the
// table.
std::string_view dtypeName(DType type) {
  for (const DTypeInfo& info : kDTypes) {
    if (info.type == type) return info.name;
  }
  return "?";
}

// An empty shape gives 1, the element count of a scalar, and a zero extent gives 0.
std::int64_t TensorView::elementCount() const {
  std::int64_t count = 1;
  for (std::int64_t extent : shape) count *= extent;
  return count;
}

std::map<std::string, TensorView, std::less<>> parseSafetensors(std::span<const std::byte> file,
                                                                 std::string_view fileName) {
  if (file.size() < 8) damaged(fileName, "it is too short to hold a header");
  std::uint64_t headerLength = 0;
  // Goes from the last byte to the first because the lowest byte comes first in the file. Bytes 10
  // 01 followed by six zeros in hex give 0x0110, which is 272.
  for (int i = 7; i >= 0; --i) headerLength = (headerLength << 8) | std::to_integer<std::uint64_t>(file[i]);
  if (headerLength > kMaxSafetensorsHeaderBytes) damaged(fileName, "its header length is too large");
  // The size is known to be at least 8, so this subtraction cannot wrap, whereas adding 8 to an
  // unchecked length could.
  if (headerLength > file.size() - 8) damaged(fileName, "its header is longer than the file");

  const auto* headerStart = reinterpret_cast<const char*>(file.data() + 8);
  // The final false turns off parse exceptions; malformed text gives a discarded value, which the
  // next test catches.
  const Json header = Json::parse(headerStart, headerStart + headerLength, nullptr, false);
  if (header.is_discarded() || !header.is_object()) damaged(fileName, "its header is not a JSON object");

  // Tensor offsets count from the end of the header, not from the start of the file.
  const std::span<const std::byte> data = file.subspan(8 + headerLength);
  std::map<std::string, TensorView, std::less<>> tensors;
  for (const auto& [name, entry] : header.items()) {
    if (name == "__metadata__") continue;
    tensors.emplace(name, parseEntry(name, entry, data, fileName));
  }
  return tensors;
}

TensorStore TensorStore::openFolder(const std::filesystem::path& folder, const Filter& ignore,
                                    std::stop_token stop) {
  namespace fs = std::filesystem;
  const fs::path indexPath = folder / "model.safetensors.index.json";
  std::error_code error;

  // Which shards to open and, with an index, which tensor each must hold.
  std::vector<std::string> shardNames;
  std::map<std::string, std::string, std::less<>> expectedShard;
  if (fs::exists(indexPath, error)) {
    const auto indexFile = mapModelFile(indexPath);
    const auto text = indexFile->bytes();
    const Json index = Json::parse(reinterpret_cast<const char*>(text.data()),
                                   reinterpret_cast<const char*>(text.data()) + text.size(), nullptr, false);
    // A root that is not an object yields end(), so it is refused by the same test as a missing
    // weight map.
    const auto mapIt = index.is_object() ? index.find("weight_map") : index.end();
    if (mapIt == index.end() || !mapIt->is_object()) {
      damaged("model.safetensors.index.json", "it has no weight map");
    }
    // Many tensors usually share a shard; the set makes sure each file is opened once, in name
    // order.
    std::set<std::string> unique;
    for (const auto& [tensor, shard] : mapIt->items()) {
      if (!shard.is_string() || !isPlainFileName(shard.get<std::string>())) {
        damaged("model.safetensors.index.json", "tensor \"" + tensor + "\" names an unsafe shard file");
      }
      expectedShard.emplace(tensor, shard.get<std::string>());
      unique.insert(shard.get<std::string>());
    }
    shardNames.assign(unique.begin(), unique.end());
  } else {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("model") && name.ends_with(".safetensors")) shardNames.push_back(name);
    }
    if (error) throw RuntimeError("The model folder could not be read: " + error.message() + ".");
    // Directory order is unspecified, so sorting keeps the load order and the first error reported
    // repeatable.
    std::sort(shardNames.begin(), shardNames.end());
  }
  if (shardNames.empty()) throw RuntimeError("The model folder has no weights (no \"model.safetensors\" file).");

  TensorStore store;
  for (const std::string& shardName : shardNames) {
    checkCancelled(stop);
    const fs::path shardPath = folder / shardName;
    // Tested before mapping so that an absent shard is reported as an incomplete folder instead of
    // a read failure.
    if (!fs::exists(shardPath, error)) {
      throw RuntimeError("The model folder is incomplete: the weight file \"" + shardName + "\" is missing.");
    }
    auto mapped = mapModelFile(shardPath);
    auto tensors = parseSafetensors(mapped->bytes(), shardName);
    for (auto& [name, view] : tensors) {
      // Empty here means that there was no index, since an index with an empty map has already
      // failed for lack of shards. Tensors that the index does not mention are accepted.
      if (!expectedShard.empty()) {
        const auto expected = expectedShard.find(name);
        if (expected != expectedShard.end() && expected->second != shardName) {
          damaged(shardName, "tensor \"" + name + "\" is not in the shard the index names");
        }
      }
      // Comes after the shard check, so a misplaced tensor is refused even if its name would be
      // ignored.
      if (ignore && ignore(name)) continue;
      if (store.tensors_.contains(name)) damaged(shardName, "tensor \"" + name + "\" appears twice");
      store.tensors_.emplace(name, std::move(view));
    }
    // Must be kept even though only the views are read later: unmapping the file would leave their
    // spans dangling.
    store.owners_.push_back(std::move(mapped));
  }
  // The loop above sees only tensors that exist, so names the index promises but no shard
  // delivered are found here. Ignored names are exempt.
  for (const auto& [name, shard] : expectedShard) {
    if ((!ignore || !ignore(name)) && !store.tensors_.contains(name)) {
      damaged(shard, "tensor \"" + name + "\" listed in the index is missing");
    }
  }
  return store;
}

// A second tensor of the same name replaces the first, while the first one's owner stays held
// until the store goes away. With a null owner, the caller must keep the bytes alive.
void TensorStore::add(std::string name, TensorView view, std::shared_ptr<const void> owner) {
  tensors_.insert_or_assign(std::move(name), std::move(view));
  if (owner) owners_.push_back(std::move(owner));
}

// Returns null for an unknown name. Map nodes do not move, so the pointer survives adding other
// names, but adding the same name overwrites what it points to.
const TensorView* TensorStore::find(std::string_view name) const {
  const auto it = tensors_.find(name);
  return it == tensors_.end() ? nullptr : &it->second;
}

const TensorView& TensorStore::get(std::string_view name) const {
  const TensorView* view = find(name);
  if (view == nullptr) {
    throw RuntimeError("The model's weights are incomplete: the tensor \"" + std::string(name) +
                       "\" is missing.");
  }
  return *view;
}

// The names come out in sorted order, as the map keeps them.
std::vector<std::string> TensorStore::names() const {
  std::vector<std::string> result;
  result.reserve(tensors_.size());
  for (const auto& entry : tensors_) result.push_back(entry.first);
  return result;
}

// Counts bytes in their stored dtype, without file headers or ignored tensors.
std::size_t TensorStore::totalBytes() const {
  std::size_t total = 0;
  for (const auto& entry : tensors_) total += entry.second.data.size();
  return total;
}

}  // namespace tovrin::lm::engine

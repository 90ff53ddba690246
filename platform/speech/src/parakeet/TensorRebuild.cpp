/*
 * Turns a tensor record and its storage bytes into a dense float32 tensor, by pointing into the
 * storage where the layout allows and by copying otherwise. rebuildTensor first proves that the
 * highest index the view can reach lies inside the storage; the pointer arithmetic and the copy
 * loop rely on that and check nothing again. Copies are converted value by value through valueAt.
 * The result does not own its values, so the storage bytes and the deque must outlive it.
 */
#include "parakeet/TensorRebuild.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "parakeet/FormatError.h"

namespace tovrin::speech::parakeet {
namespace {

float halfToFloat(std::uint16_t half) {
  const std::uint32_t sign = std::uint32_t{half & 0x8000u} << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1F;
  const std::uint32_t mantissa = half & 0x3FF;
  if (exponent == 0) {  // zero or subnormal: mantissa · 2^-24
    const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
    return sign != 0 ? -magnitude : magnitude;
  }
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));  // inf, NaN
  // Moves the exponent bias from 15 to 127 (+112) and widens the mantissa from 10 to 23 bits. For
  // 0xC000 the exponent 16 becomes 128 and the sign is set, giving -2.0.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

float valueAt(const std::byte* item, StorageType type) {
  switch (type) {
    case StorageType::float32: {
      // Copied through memcpy because an item may start at any byte address.
      float value;
      std::memcpy(&value, item, sizeof value);
      return value;
    }
    case StorageType::float64: {
      double value;
      std::memcpy(&value, item, sizeof value);
      return static_cast<float>(value);
    }
    case StorageType::float16:
    case StorageType::bfloat16: {
      std::uint16_t bits;
      std::memcpy(&bits, item, sizeof bits);
      // A bfloat16 is the upper half of a float32: 0x3F80 becomes 0x3F800000, which is 1.0.
      return type == StorageType::float16 ? halfToFloat(bits) : std::bit_cast<float>(std::uint32_t{bits} << 16);
    }
    default:
      return 0;  // not reached: integer tensors are left out before
  }
}

bool isFloatingPoint(StorageType type) {
  return type == StorageType::float32 || type == StorageType::float16 || type == StorageType::bfloat16 ||
         type == StorageType::float64;
}

[[noreturn]] void damaged(const TensorRecord& record, const std::string& what) {
  throw FormatError("the tensor \"" + record.name + "\" " + what);
}

}  // namespace

std::optional<Tensor> rebuildTensor(const TensorRecord& record, std::span<const std::byte> storage,
                                    std::deque<std::vector<float>>& owned) {
  const std::size_t size = itemSize(record.type);
  // Comes before the type test, so a storage of the wrong size is refused for integer tensors too.
  if (checkedMultiply(record.storageElements, size, "a tensor storage") != storage.size()) {
    damaged(record, "does not have the size its storage announces");
  }
  if (!isFloatingPoint(record.type)) return std::nullopt;

  const std::size_t rank = record.shape.size();
  std::uint64_t elements = 1;
  std::uint64_t last = record.offset;  // the highest element index the view reads
  for (std::size_t d = 0; d < rank; ++d) {
    const auto extent = static_cast<std::uint64_t>(record.shape[d]);
    elements = checkedMultiply(elements, extent, "a tensor");
    // An extent of zero reads nothing, and extent - 1 would wrap. With shape [2, 3], strides [3,
    // 1] and offset 6, last ends at 6 + 3 + 2 = 11, so the storage needs 12 elements.
    if (extent > 0) {
      last = checkedAdd(last, checkedMultiply(extent - 1, static_cast<std::uint64_t>(record.strides[d]), "a tensor"),
                        "a tensor");
    }
  }
  // An empty tensor reads no element, so its offset may equal the storage's length.
  if (elements > 0 ? last >= record.storageElements : record.offset > record.storageElements) {
    damaged(record, "reaches past the end of its storage");
  }
  // A saved view never repeats values of its storage; refusing one that
  // would also bounds what a copy may take to the size of the file.
  if (elements > record.storageElements) damaged(record, "has more values than its storage");

  Tensor tensor;
  tensor.shape = record.shape;
  const std::byte* base = storage.data() + record.offset * size;
  bool contiguous = true;
  std::uint64_t expected = 1;
  for (std::size_t d = rank; d-- > 0;) {
    // The stride of a dimension of extent 1 is never stepped, so it is ignored: shape [2, 1, 3]
    // with strides [3, 99, 1] is still contiguous.
    if (record.shape[d] != 1 && static_cast<std::uint64_t>(record.strides[d]) != expected) contiguous = false;
    expected *= static_cast<std::uint64_t>(record.shape[d]);  // cannot overflow: bounded by elements
  }
  if (record.type == StorageType::float32 && (contiguous || elements <= 1) &&
      reinterpret_cast<std::uintptr_t>(base) % alignof(float) == 0) {
    tensor.values = {reinterpret_cast<const float*>(base), static_cast<std::size_t>(elements)};
    return tensor;
  }

  // Growing a deque at its end leaves existing elements in place, so tensors that already view
  // earlier copies stay valid.
  std::vector<float>& values = owned.emplace_back(static_cast<std::size_t>(elements));
  std::vector<std::int64_t> index(rank, 0);
  std::uint64_t position = 0;  // element offset of `index` from `base`
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = valueAt(base + position * size, record.type);
    // The last dimension turns fastest, and one that runs out is rewound before the next is
    // stepped. Shape [2, 3] with strides [1, 2] reads positions 0, 2, 4, 1, 3, 5.
    for (std::size_t d = rank; d-- > 0;) {  // advance the odometer
      position += static_cast<std::uint64_t>(record.strides[d]);
      if (++index[d] < record.shape[d]) break;
      position -= static_cast<std::uint64_t>(record.strides[d]) * static_cast<std::uint64_t>(index[d]);
      index[d] = 0;
    }
  }
  tensor.values = values;
  return tensor;
}

}  // namespace tovrin::speech::parakeet

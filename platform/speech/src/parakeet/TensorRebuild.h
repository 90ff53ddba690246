// A state-dict tensor as the engine sees it: float32, row-major, contiguous.
//
// The record's offset and strides are honoured (storages may be shared by
// several views), and every size, stride and offset is checked against the
// storage with overflow-checked arithmetic before a value is read. A
// contiguous float32 view whose start is aligned points into the mapped
// file without a copy; every other view is copied, converting half, bfloat16
// and double values to float32.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "parakeet/Checkpoint.h"
#include "parakeet/StateDictPickle.h"

namespace tovrin::speech::parakeet {

// `storage` holds the storage's bytes; copies go into `owned`. Integer and
// Boolean tensors (bookkeeping such as batch counters) give no value.
// Throws FormatError.
std::optional<Tensor> rebuildTensor(const TensorRecord& record, std::span<const std::byte> storage,
                                    std::deque<std::vector<float>>& owned);

}  // namespace tovrin::speech::parakeet

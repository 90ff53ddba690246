// Taking a model's tensors out of a TensorStore with their shapes checked.
//
// A linear module P is quantized or dense by the loader rule of MLX: an
// override for P in the quantization block decides; otherwise P is
// quantized exactly when "P.scales" exists. Quantized modules are checked
// (codes U32 [out, in·bits/32], scales and biases of one float dtype
// [out, in/groupSize]) and used in place; dense ones are converted to fp32.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Linear.h"
#include "engine/ModelConfig.h"
#include "engine/Safetensors.h"

namespace tovrin::lm::engine {

// A dimension to check, or kAnyExtent to read it from the tensor.
inline constexpr std::int64_t kAnyExtent = -1;

class Weights {
 public:
  Weights(const TensorStore& store, QuantizationConfig quantization);

  // The linear module at `module` (without ".weight"), [out, in].
  Linear linear(const std::string& module, std::int64_t out, std::int64_t in) const;

  // A float tensor (BF16, F16 or F32) of the given shape, as fp32.
  std::vector<float> floats(const std::string& name, const std::vector<std::int64_t>& shape) const;

  // Bytes held in fp32 copies of dense or F16-scaled modules.
  std::size_t convertedBytes() const { return converted_; }

  [[noreturn]] static void mismatch(std::string_view name, const std::vector<std::int64_t>& shape,
                                    const std::vector<std::int64_t>& expected);

 private:
  Linear quantizedLinear(const std::string& module, const QuantizationParameters& parameters, std::int64_t out,
                         std::int64_t in) const;
  Linear denseLinear(const std::string& module, std::int64_t out, std::int64_t in) const;

  const TensorStore& store_;
  QuantizationConfig quantization_;
  mutable std::size_t converted_ = 0;
};

// Converts `count` values of a float tensor's data to fp32.
void toFloats(const TensorView& view, float* out);

}  // namespace tovrin::lm::engine

/*
 * Builds the matrices and float arrays of a model from its stored tensors, checking dtype and
 * shape against what the caller expects. linear() chooses between a dense and a quantized layer
 * from the configuration and the tensors present. Dense weights are converted into new float
 * memory, while quantized codes are passed on as pointers into the store's bytes, which must stay
 * alive while those pointers are used. converted_ adds up the memory allocated for dense weights
 * and widened scales.
 */
#include "engine/Weights.h"

#include <cstring>
#include <memory>
#include <utility>

#include "engine/HalfFloat.h"
#include "lm/Runtime.h"

namespace tovrin::lm::engine {
namespace {

// A free extent prints as "*", so an expected shape can read "[*, 4096]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += shape[i] == kAnyExtent ? std::string("*") : std::to_string(shape[i]);
  }
  return text + "]";
}

// These are the dtypes toFloats can convert; the two lists have to change together.
bool isFloat(DType type) { return type == DType::BF16 || type == DType::F16 || type == DType::F32; }

// Only `expected` may hold the wildcard, and the rank must agree even if every extent is free.
bool matches(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& expected) {
  if (shape.size() != expected.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (expected[i] != kAnyExtent && expected[i] != shape[i]) return false;
  }
  return true;
}

[[noreturn]] void wrongDType(std::string_view name, DType type) {
  throw RuntimeError("The model's weights do not match its configuration: \"" + std::string(name) +
                     "\" has the unexpected dtype " + std::string(dtypeName(type)) + ".");
}

}  // namespace

// `out` needs room for elementCount() floats, and the view must hold that many elements;
// parseEntry has checked this for tensors read from files.
void toFloats(const TensorView& view, float* out) {
  const auto count = static_cast<std::size_t>(view.elementCount());
  const std::byte* data = view.data.data();
  switch (view.dtype) {
    case DType::F32: std::memcpy(out, data, count * sizeof(float)); break;
    case DType::BF16:
      for (std::size_t i = 0; i < count; ++i) out[i] = bf16ToFloat(loadU16(data + 2 * i));
      break;
    case DType::F16:
      for (std::size_t i = 0; i < count; ++i) out[i] = halfToFloat(loadU16(data + 2 * i));
      break;
    // A view does not know its name, hence the "?". The callers here test the dtype first and can
    // report the real name.
    default: wrongDType("?", view.dtype);
  }
}

Weights::Weights(const TensorStore& store, QuantizationConfig quantization)
    : store_(store), quantization_(std::move(quantization)) {}

void Weights::mismatch(std::string_view name, const std::vector<std::int64_t>& shape,
                       const std::vector<std::int64_t>& expected) {
  throw RuntimeError("The model's weights do not match its configuration: \"" + std::string(name) +
                     "\" has the shape " + shapeText(shape) + " where " + shapeText(expected) + " is expected.");
}

std::vector<float> Weights::floats(const std::string& name, const std::vector<std::int64_t>& shape) const {
  const TensorView& view = store_.get(name);
  if (!isFloat(view.dtype)) wrongDType(name, view.dtype);
  if (!matches(view.shape, shape)) mismatch(name, view.shape, shape);
  // Sized from the stored shape, because the expected one may contain wildcards.
  std::vector<float> values(static_cast<std::size_t>(view.elementCount()));
  toFloats(view, values.data());
  return values;
}

Linear Weights::linear(const std::string& module, std::int64_t out, std::int64_t in) const {
  // An override takes precedence over what the tensors suggest. An entry without parameters marks
  // the module as dense, even if a ".scales" tensor exists.
  const auto override = quantization_.overrides.find(module);
  if (override != quantization_.overrides.end()) {
    if (!override->second) return denseLinear(module, out, in);
    return quantizedLinear(module, *override->second, out, in);
  }
  // Without an override, the presence of scales is what marks a module as quantized; the default
  // parameters then say how to read its codes.
  if (store_.contains(module + ".scales")) {
    if (!quantization_.defaults) {
      throw RuntimeError("The model's weights are quantized, but its configuration has no quantization block.");
    }
    return quantizedLinear(module, *quantization_.defaults, out, in);
  }
  return denseLinear(module, out, in);
}

Linear Weights::denseLinear(const std::string& module, std::int64_t out, std::int64_t in) const {
  const std::string name = module + ".weight";
  auto values = std::make_shared<std::vector<float>>(floats(name, {out, in}));
  // Fetched again for the actual extents, since `out` or `in` may be kAnyExtent.
  const TensorView& view = store_.get(name);
  converted_ += values->size() * sizeof(float);
  return Linear::dense(std::move(values), view.shape[0], view.shape[1]);
}

Linear Weights::quantizedLinear(const std::string& module, const QuantizationParameters& parameters,
                                std::int64_t out, std::int64_t in) const {
  const std::string codesName = module + ".weight";
  const std::string scalesName = module + ".scales";
  const std::string biasesName = module + ".biases";
  const TensorView& codes = store_.get(codesName);
  const TensorView& scales = store_.get(scalesName);
  const TensorView& biases = store_.get(biasesName);
  if (codes.dtype != DType::U32) wrongDType(codesName, codes.dtype);
  if (!isFloat(scales.dtype)) wrongDType(scalesName, scales.dtype);
  // One scaleFormat describes both arrays, so their dtypes must be equal.
  if (biases.dtype != scales.dtype) wrongDType(biasesName, biases.dtype);

  // Codes are packed into 32-bit words: 4096 inputs at 4 bits take 512 words per row.
  const std::int64_t packedIn = in == kAnyExtent ? kAnyExtent : in * parameters.bits / 32;
  // The division above rounds down, so a row that does not fill whole words must be refused: 10
  // inputs at 4 bits are 40 bits.
  if (in != kAnyExtent && (in * parameters.bits) % 32 != 0) mismatch(codesName, codes.shape, {out, in});
  if (!matches(codes.shape, {out, packedIn})) mismatch(codesName, codes.shape, {out, packedIn});
  const std::int64_t rows = codes.shape[0];
  // Undoes the packing from the stored shape, which also works when `in` is free: 512 words at 4
  // bits give 4096 columns.
  const std::int64_t cols = codes.shape[1] * 32 / parameters.bits;
  if (cols % parameters.groupSize != 0) mismatch(codesName, codes.shape, {rows, kAnyExtent});
  // Each group of columns in a row has one scale and one bias; 4096 columns in groups of 64 need
  // 64 of each per row.
  const std::vector<std::int64_t> scaleShape{rows, cols / parameters.groupSize};
  if (scales.shape != scaleShape) mismatch(scalesName, scales.shape, scaleShape);
  if (biases.shape != scaleShape) mismatch(biasesName, biases.shape, scaleShape);

  QuantizedMatrix matrix;
  matrix.rows = rows;
  matrix.cols = cols;
  matrix.bits = parameters.bits;
  matrix.groupSize = parameters.groupSize;
  matrix.codes = codes.data.data();
  // BF16 and F32 scales are used in place, so this path allocates no float memory.
  if (scales.dtype != DType::F16) {
    matrix.scaleFormat = scales.dtype == DType::BF16 ? ScaleFormat::BF16 : ScaleFormat::F32;
    matrix.scales = scales.data.data();
    matrix.biases = biases.data.data();
    return Linear::quantized(matrix);
  }
  // Half-precision scales are rare; they are widened once instead of adding
  // a third format to every kernel.
  auto widened = std::make_shared<std::vector<float>>(static_cast<std::size_t>(2 * scales.elementCount()));
  // One buffer holds all scales followed by all biases. The shapes were found equal above, so each
  // takes exactly half.
  toFloats(scales, widened->data());
  toFloats(biases, widened->data() + scales.elementCount());
  converted_ += widened->size() * sizeof(float);
  matrix.scaleFormat = ScaleFormat::F32;
  matrix.scales = reinterpret_cast<const std::byte*>(widened->data());
  matrix.biases = reinterpret_cast<const std::byte*>(widened->data() + scales.elementCount());
  // The matrix holds raw pointers into the buffer, so its ownership is passed along. Moving the
  // shared pointer does not move the floats, and the pointers stay valid.
  return Linear::quantized(matrix, std::move(widened));
}

}  // namespace tovrin::lm::engine

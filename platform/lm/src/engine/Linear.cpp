#include "engine/Linear.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "foundation/Gemm.h"
#include "foundation/ThreadPool.h"

namespace tovrin::lm::engine {
namespace {

std::size_t scaleBytes(ScaleFormat format) { return format == ScaleFormat::BF16 ? 2 : 4; }

}  // namespace

QuantizedRow QuantizedMatrix::row(std::int64_t r) const {
  const std::int64_t groups = cols / groupSize;
  const std::size_t scaleOffset = static_cast<std::size_t>(r * groups) * scaleBytes(scaleFormat);
  return QuantizedRow{codes + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols * bits / 8),
                      scales + scaleOffset, biases + scaleOffset, scaleFormat, cols, bits, groupSize};
}

Linear Linear::quantized(const QuantizedMatrix& matrix, std::shared_ptr<const void> owner) {
  Linear linear;
  linear.rows_ = matrix.rows;
  linear.cols_ = matrix.cols;
  linear.matrix_ = matrix;
  linear.owner_ = std::move(owner);
  return linear;
}

Linear Linear::dense(std::shared_ptr<const std::vector<float>> weights, std::int64_t rows, std::int64_t cols) {
  Linear linear;
  linear.rows_ = rows;
  linear.cols_ = cols;
  linear.dense_ = std::move(weights);
  return linear;
}

std::size_t Linear::weightBytes() const {
  const auto elements = static_cast<std::size_t>(rows_ * cols_);
  if (dense_) return elements * sizeof(float);
  const auto groups = static_cast<std::size_t>(rows_ * (cols_ / matrix_.groupSize));
  return elements * static_cast<std::size_t>(matrix_.bits) / 8 + 2 * groups * scaleBytes(matrix_.scaleFormat);
}

void Linear::row(std::int64_t r, float* out) const {
  if (dense_) {
    std::memcpy(out, dense_->data() + r * cols_, static_cast<std::size_t>(cols_) * sizeof(float));
  } else {
    dequantizeRow(matrix_.row(r), 0, cols_, out);
  }
}

void Linear::apply(const float* x, std::int64_t tokens, float* y, ThreadPool& pool,
                   const NextProducts& next) const {
  applyShared(x, tokens, {LinearOutput{this, y}}, pool, next);
}

NextProducts::NextProducts(std::initializer_list<const Linear*> linears) {
  for (const Linear* linear : linears) {
    if (count_ + 3 > ThreadPool::kMaxNext) break;
    if (linear->dense_) {
      ranges_[count_++] = {linear->dense_->data(), linear->dense_->size() * sizeof(float)};
      continue;
    }
    const QuantizedMatrix& m = linear->matrix_;
    const auto codes = static_cast<std::size_t>(m.rows * m.cols * m.bits / 8);
    const std::size_t scales = static_cast<std::size_t>(m.rows * (m.cols / m.groupSize)) * scaleBytes(m.scaleFormat);
    ranges_[count_++] = {m.codes, codes};
    ranges_[count_++] = {m.scales, scales};
    ranges_[count_++] = {m.biases, scales};
  }
}

// One token's input in the forms the fast row products read: in the kernel
// table's form for 4-bit rows, and summed over each group of 64 and of 128.
// The forms live in a buffer of the calling thread's (see inputBuffer),
// reused from one input to the next: a decoding step forms a couple of
// hundred inputs, and allocating (and zeroing) tens of kilobytes for each of
// them took almost half as long as forming them.
//
// prepare() forms a piece of the input, so that the threads that compute an
// input can each form the pieces they computed, rather than the calling
// thread all of it once they are done: that thread would first have to
// fetch every value from the cache of the core that wrote it.
class TokenInput {
 public:
  // Forms of x (of cols) for the products of `linears`, none formed yet,
  // in buffer (bufferFloats(cols) long).
  TokenInput(const float* x, std::int64_t cols, std::span<const Linear* const> linears, float* buffer)
      : x_(x), cols_(cols), prepared_(buffer) {
    sums_[0] = prepared_ + cols;
    sums_[1] = sums_[0] + cols / 64;
    for (const Linear* linear : linears) {
      const QuantizedMatrix& matrix = linear->matrix_;
      if (linear->dense_ || !hasFastDot(matrix.bits, matrix.groupSize)) continue;
      if (matrix.bits == 4) fourBit_ = true;
      summed_[sumsIndex(matrix.groupSize)] = true;
    }
  }

  static std::size_t bufferFloats(std::int64_t cols) { return static_cast<std::size_t>(cols + cols / 64 + cols / 128); }

  // The pieces prepare() takes are multiples of this many values, at most
  // kMaxUnit.
  static constexpr std::int64_t kMaxUnit = 128;
  std::int64_t unit() const { return summed_[1] ? 128 : 64; }

  // Forms x[begin, end), for begin a multiple of unit() and end one too, or
  // the end of x.
  void prepare(std::int64_t begin, std::int64_t end) const {
    if (fourBit_) kernels().prepareInput(x_, cols_, begin, end, 4, prepared_);
    for (int index = 0; index < 2; ++index) {
      if (!summed_[index]) continue;
      const int size = index == 0 ? 64 : 128;
      for (std::int64_t g = begin / size; g < end / size; ++g) sums_[index][g] = sum(x_ + g * size, size);
    }
  }

  const float* x() const { return x_; }
  const void* prepared(const QuantizedMatrix& matrix) const { return matrix.bits == 4 ? prepared_ : x_; }
  const float* groupSums(const QuantizedMatrix& matrix) const { return sums_[sumsIndex(matrix.groupSize)]; }

 private:
  static int sumsIndex(int groupSize) { return groupSize == 64 ? 0 : 1; }
  // Σ group[0..size) for size a multiple of 8, in eight chains rather than
  // one of dependent additions.
  static float sum(const float* group, int size) {
    float lanes[8] = {};
    for (int j = 0; j < size; j += 8) {
      for (int lane = 0; lane < 8; ++lane) lanes[lane] += group[j + lane];
    }
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  }

  const float* x_;
  std::int64_t cols_;
  float* prepared_;
  float* sums_[2];  // group sizes 64 and 128
  bool fourBit_ = false;
  bool summed_[2] = {};
};

namespace {

// Rows per chunk of a single token's products: about 64 KiB of weights,
// enough to outweigh handing a chunk to a thread.
std::size_t rowGrain(std::int64_t cols) {
  return static_cast<std::size_t>(std::max<std::int64_t>(1, 65536 / std::max<std::int64_t>(cols, 1)));
}

// A buffer of the calling thread's for the forms of an input of cols (see
// TokenInput): slot 0 for the input of a loop's products, slot 1 for one
// the loop's threads form for the products after it.
float* inputBuffer(int slot, std::int64_t cols) {
  thread_local std::vector<float> buffers[2];
  std::vector<float>& buffer = buffers[slot];
  buffer.resize(std::max(buffer.size(), TokenInput::bufferFloats(cols)));
  return buffer.data();
}

// x (of cols) formed whole for the products of `linears`, as a loop's input.
TokenInput formedInput(const float* x, std::int64_t cols, std::span<const Linear* const> linears) {
  TokenInput input(x, cols, linears, inputBuffer(0, cols));
  input.prepare(0, cols);
  return input;
}

}  // namespace

void Linear::rowProducts(std::int64_t r, int count, const TokenInput& input, std::vector<float>& scratch,
                         float* y) const {
  const KernelTable& k = kernels();
  if (!dense_ && hasFastDot(matrix_.bits, matrix_.groupSize)) {
    return k.dotQuantized(matrix_.row(r), count, input.prepared(matrix_), input.groupSums(matrix_), y);
  }
  for (int i = 0; i < count; ++i) {
    const float* w = nullptr;
    if (dense_) {
      w = dense_->data() + (r + i) * cols_;
    } else {
      scratch.resize(static_cast<std::size_t>(cols_));
      dequantizeRow(matrix_.row(r + i), 0, cols_, scratch.data());
      w = scratch.data();
    }
    y[i] = k.dot(w, input.x(), cols_);
  }
}

// A matrix's weights as the GEMM driver reads them, made a slice at a time:
// 4-bit rows expanded to floats for every token of the prompt at once.
class LinearPanels final : public foundation::PanelSource {
 public:
  explicit LinearPanels(const Linear& linear) : linear_(linear) {}

  const float* panel(std::int64_t p, std::int64_t k0, std::int64_t kc, float* buffer) const override {
    // The driver asks for the next panel's slice next (but at the end of a
    // task's group): its bytes come from memory while this one expands,
    // rather than one row at a time as the expansion reaches them.
    linear_.prefetchTile((p + 1) * kTileCols, k0, kc);
    float scratch[foundation::kPanelDepth];
    linear_.packTile(p * kTileCols, k0, kc, buffer, scratch);
    return buffer;
  }

 private:
  const Linear& linear_;
};

void Linear::applyToPrompt(const float* x, std::int64_t tokens, std::initializer_list<LinearOutput> outputs,
                           ThreadPool& pool) {
  std::vector<LinearPanels> sources;
  sources.reserve(outputs.size());
  std::vector<foundation::GemmOutput> products;
  for (const LinearOutput& output : outputs) {
    const LinearPanels& source = sources.emplace_back(*output.linear);
    products.push_back({&source, output.linear->rows_, nullptr, output.y, output.linear->rows_});
  }
  const std::int64_t cols = outputs.begin()->linear->cols_;
  foundation::gemm(*kernels().floats, x, tokens, cols, cols, products, pool);
}

void applyShared(const float* x, std::int64_t tokens, std::initializer_list<LinearOutput> outputs, ThreadPool& pool,
                 const NextProducts& next) {
  if (tokens != 1) {
    if (tokens > 1) Linear::applyToPrompt(x, tokens, outputs, pool);
    return;
  }
  const std::int64_t cols = outputs.begin()->linear->cols_;
  std::vector<const Linear*> linears;
  for (const LinearOutput& output : outputs) linears.push_back(output.linear);
  Linear::applyToToken(formedInput(x, cols, linears), outputs, pool, next);
}

void Linear::applyToToken(const TokenInput& input, std::initializer_list<LinearOutput> outputs, ThreadPool& pool,
                          const NextProducts& next) {
  std::vector<std::int64_t> firstRow;
  std::int64_t rows = 0;
  for (const LinearOutput& output : outputs) {
    firstRow.push_back(rows);
    rows += output.linear->rows_;
  }
  pool.parallelFor(static_cast<std::size_t>(rows), rowGrain(outputs.begin()->linear->cols_),
                   [&](std::size_t begin, std::size_t end) {
    std::vector<float> scratch;
    std::size_t which = 0;
    for (std::size_t index = begin; index < end;) {
      while (which + 1 < firstRow.size() && static_cast<std::int64_t>(index) >= firstRow[which + 1]) ++which;
      const LinearOutput& output = outputs.begin()[which];
      const Linear& linear = *output.linear;
      const std::int64_t r = static_cast<std::int64_t>(index) - firstRow[which];
      const auto count = static_cast<int>(std::min<std::int64_t>(
          {kDotRows, static_cast<std::int64_t>(end - index), linear.rows_ - r}));
      linear.rowProducts(r, count, input, scratch, output.y + r);
      index += static_cast<std::size_t>(count);
    }
  }, next.ranges());
}

void applyGatedMlp(const float* x, const Linear& gate, const Linear& up, const Linear& down,
                   const Activation& activation, float* gated, float* out, ThreadPool& pool,
                   const NextProducts& next) {
  const Linear* const linears[] = {&gate, &up};
  const TokenInput input = formedInput(x, gate.cols_, linears);
  const Linear* const after[] = {&down};
  const TokenInput downInput(gated, down.cols_, after, inputBuffer(1, down.cols_));
  // A piece of rows at a time: the activation takes them while their up
  // products are still in the first-level cache, and they make whole
  // pieces of down's input.
  const std::int64_t piece = downInput.unit();
  const std::int64_t pieces = (gate.rows_ + piece - 1) / piece;
  pool.parallelFor(static_cast<std::size_t>(pieces), 1, [&](std::size_t begin, std::size_t end) {
    std::vector<float> scratch;
    float lifted[TokenInput::kMaxUnit];
    for (auto p = static_cast<std::int64_t>(begin); p < static_cast<std::int64_t>(end); ++p) {
      const std::int64_t first = p * piece;
      const std::int64_t last = std::min(gate.rows_, first + piece);
      // The piece's gate rows, then its up rows: switching from one matrix
      // to the other every few rows made a thread's two streams of weights
      // a tenth to a quarter slower than one of the same bytes.
      const auto products = [&](const Linear& linear, float* y) {
        for (std::int64_t r = first; r < last;) {
          const auto count = static_cast<int>(std::min<std::int64_t>(kDotRows, last - r));
          linear.rowProducts(r, count, input, scratch, y + (r - first));
          r += count;
        }
      };
      products(gate, gated + first);
      products(up, lifted);
      activation.gateBlock(gated + first, lifted, last - first);
      downInput.prepare(first, last);
    }
  }, NextProducts{&down}.ranges());
  Linear::applyToToken(downInput, {LinearOutput{&down, out}}, pool, next);
}

void Linear::prefetchTile(std::int64_t r0, std::int64_t k0, std::int64_t kc) const {
  if (dense_) return;
  const std::size_t scaleSize = scaleBytes(matrix_.scaleFormat);
  const auto touch = [](const std::byte* first, std::size_t bytes) {
    constexpr std::size_t kLine = 64;
    for (std::size_t offset = 0; offset < bytes; offset += kLine) __builtin_prefetch(first + offset);
    __builtin_prefetch(first + bytes - 1);
  };
  for (std::int64_t r = r0; r < std::min(r0 + kTileCols, rows_); ++r) {
    const QuantizedRow row = matrix_.row(r);
    touch(row.codes + k0 * matrix_.bits / 8, static_cast<std::size_t>(kc * matrix_.bits / 8));
    const std::size_t group = static_cast<std::size_t>(k0 / matrix_.groupSize) * scaleSize;
    const std::size_t groups = static_cast<std::size_t>((kc + matrix_.groupSize - 1) / matrix_.groupSize) * scaleSize;
    touch(row.scales + group, groups);
    touch(row.biases + group, groups);
  }
}

void Linear::packTile(std::int64_t r0, std::int64_t k0, std::int64_t kc, float* tile, float* scratch) const {
  if (!dense_ && matrix_.bits == 4 && hasFastDot(4, matrix_.groupSize) && r0 + kTileCols <= rows_) {
    return kernels().expandTile(matrix_.row(r0), k0, kc, tile);
  }
  for (int c = 0; c < kTileCols; ++c) {
    const std::int64_t r = r0 + c;
    const float* source = scratch;
    if (r >= rows_) {
      std::fill(scratch, scratch + kc, 0.0f);
    } else if (dense_) {
      source = dense_->data() + r * cols_ + k0;
    } else {
      dequantizeRow(matrix_.row(r), k0, kc, scratch);
    }
    for (std::int64_t kk = 0; kk < kc; ++kk) tile[kk * kTileCols + c] = source[kk];
  }
}

}  // namespace tovrin::lm::engine

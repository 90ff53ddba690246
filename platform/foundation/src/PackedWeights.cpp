/*
 * Repacks a row-major matrix, one row of weights per output, into panels of kTileCols outputs
 * each, and multiplies by it through gemm. The constructor fills the panels in parallel inside an
 * anonymous mapping. One object owns that mapping at a time, and a move hands it over.
 */
#include "foundation/PackedWeights.h"

#include <sys/mman.h>

#include <new>
#include <utility>

#include "foundation/ThreadPool.h"

namespace tovrin::foundation {

PackedWeights::PackedWeights(const float* w, std::int64_t outputs, std::int64_t inputs, ThreadPool& pool)
    : outputs_(outputs), inputs_(inputs) {
  // Rounds up so that a partial panel gets full room: were kTileCols 16, 40 outputs would take 3
  // panels, the last with 8 spare columns.
  const std::int64_t panels = (outputs + kTileCols - 1) / kTileCols;
  bytes_ = static_cast<std::size_t>(panels * inputs * kTileCols) * sizeof(float);
  if (bytes_ == 0) return;
  void* memory = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  // Only a hint: without large pages the products run all the same.
  ::madvise(memory, bytes_, MADV_HUGEPAGE);
  panels_ = static_cast<float*>(memory);
  // Each panel is a separate slice of the mapping, so threads fill them without locking.
  pool.parallelFor(static_cast<std::size_t>(panels), 1, [&](std::size_t begin, std::size_t end) {
    for (auto p = static_cast<std::int64_t>(begin); p < static_cast<std::int64_t>(end); ++p) {
      float* panel = panels_ + p * inputs * kTileCols;
      for (std::int64_t c = 0; c < kTileCols; ++c) {
        const std::int64_t o = p * kTileCols + c;
        // Puts the weights of one input for all outputs of the panel side by side; columns past
        // the last output are zero.
        for (std::int64_t i = 0; i < inputs; ++i) panel[i * kTileCols + c] = o < outputs ? w[o * inputs + i] : 0.0f;
      }
    }
  });
}

PackedWeights::~PackedWeights() {
  if (panels_ != nullptr) ::munmap(panels_, bytes_);
}

PackedWeights::PackedWeights(PackedWeights&& other) noexcept
    : outputs_(other.outputs_), inputs_(other.inputs_), panels_(std::exchange(other.panels_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)) {}

PackedWeights& PackedWeights::operator=(PackedWeights&& other) noexcept {
  if (this != &other) {
    // The old mapping is dropped before its pointer is overwritten; without the self check, a
    // self-move would unmap the panels it keeps.
    if (panels_ != nullptr) ::munmap(panels_, bytes_);
    outputs_ = other.outputs_;
    inputs_ = other.inputs_;
    panels_ = std::exchange(other.panels_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

const float* PackedWeights::panel(std::int64_t p, std::int64_t k0, std::int64_t, float*) const {
  // With 100 inputs, panel 2 from input 5 starts (200 + 5) * kTileCols floats in.
  return panels_ + (p * inputs_ + k0) * kTileCols;
}

void PackedWeights::multiply(const FloatKernels& kernels, const float* x, std::int64_t rows, std::int64_t ldx,
                             const float* bias, float* y, std::int64_t ldy, ThreadPool& pool) const {
  const GemmOutput output{this, outputs_, bias, y, ldy};
  gemm(kernels, x, rows, ldx, inputs_, {&output, 1}, pool);
}

}  // namespace tovrin::foundation

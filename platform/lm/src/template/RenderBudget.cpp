/*
 * Counts loop steps and text bytes against the limits of one rendering and throws RenderError when
 * a limit is passed. The static functions charge the innermost budget alive on the calling thread,
 * so code that builds values needs no reference to it. Budgets stack through previous_ and must be
 * destroyed in reverse order of creation.
 */
#include "template/RenderBudget.h"

#include <cstdint>
#include <string>

#include "template/RenderError.h"

namespace tovrin::lm::jinja {
namespace {

// Legitimate templates copy each message a handful of times (captured by a
// macro, trimmed, concatenated, written); 32 times the output leaves ample
// room for that.
constexpr std::size_t kTextWorkPerOutputByte = 32;

thread_local RenderBudget* current = nullptr;

}  // namespace

RenderBudget::RenderBudget(const TemplateLimits& limits) : limits_(limits), previous_(current) {
  current = this;
}

RenderBudget::~RenderBudget() { current = previous_; }

void RenderBudget::chargeIterations(std::size_t count) {
  if (current == nullptr) return;
  current->iterations_ += count;
  if (current->iterations_ > current->limits_.maxLoopIterations) {
    throw RenderError("the template exceeded its limit of " +
                      std::to_string(current->limits_.maxLoopIterations) + " loop iterations");
  }
}

void RenderBudget::chargeText(std::size_t bytes) {
  if (current == nullptr) return;
  // A single oversized text fails here, before it is added to the total.
  checkTextSize(bytes);
  current->textBytes_ += bytes;
  const std::size_t output = current->limits_.maxOutputBytes;
  // Dividing first avoids overflow in the multiplication; a huge output limit gives SIZE_MAX
  // instead of a wrapped, small number.
  const std::size_t limit = output > SIZE_MAX / kTextWorkPerOutputByte
                                ? SIZE_MAX
                                : output * kTextWorkPerOutputByte;
  if (current->textBytes_ > limit) {
    throw RenderError("the template processed more than " + std::to_string(limit) +
                      " bytes of text");
  }
}

void RenderBudget::checkTextSize(std::size_t bytes) {
  if (current != nullptr && bytes > current->limits_.maxOutputBytes) {
    throw RenderError("the template's output exceeded " +
                      std::to_string(current->limits_.maxOutputBytes) + " bytes");
  }
}

}  // namespace tovrin::lm::jinja

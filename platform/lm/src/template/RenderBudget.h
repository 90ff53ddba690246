// The work limits of one rendering. The value operations that build text
// and containers charge it wherever they run, so a template cannot spend
// unbounded time or memory in a bounded number of loop iterations (say, by
// doubling a string in a loop).
//
// A rendering installs its budget for the calling thread for as long as it
// runs; without one, charging does nothing.
#pragma once

#include <cstddef>

#include "lm/ChatTemplate.h"

namespace tovrin::lm::jinja {

class RenderBudget {
 public:
  explicit RenderBudget(const TemplateLimits& limits);
  ~RenderBudget();
  RenderBudget(const RenderBudget&) = delete;
  RenderBudget& operator=(const RenderBudget&) = delete;

  // Elements a loop or filter visits, elements of containers built, and
  // macro calls: the steps counted against maxLoopIterations.
  static void chargeIterations(std::size_t count);
  // Bytes of text built or scanned; a single text may not exceed the output
  // limit, and the total may not exceed a fixed multiple of it.
  static void chargeText(std::size_t bytes);
  // Refuses a text of `bytes` before it is built.
  static void checkTextSize(std::size_t bytes);

 private:
  TemplateLimits limits_;
  std::size_t iterations_ = 0;
  std::size_t textBytes_ = 0;
  RenderBudget* previous_;
};

}  // namespace tovrin::lm::jinja

/*
 * Turns a stop request on a token into a thrown Cancelled exception.
 */
#include "foundation/Cancellation.h"

namespace tovrin {

const char* Cancelled::what() const noexcept { return "The operation was cancelled."; }

void checkCancelled(const std::stop_token& token) {
  if (token.stop_requested()) throw Cancelled();
}

}  // namespace tovrin

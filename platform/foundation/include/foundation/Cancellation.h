// Cooperative cancellation shared by every module.
//
// Long operations take a std::stop_token and call checkCancelled() between
// their steps. A stopped operation throws tovrin::Cancelled and stores or
// returns nothing partial. Callers tell a cancellation from a failure by this
// one type and show no message for it.
#pragma once

#include <exception>
#include <stop_token>

namespace tovrin {

class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Throws Cancelled when a stop has been requested on `token`.
void checkCancelled(const std::stop_token& token);

}  // namespace tovrin

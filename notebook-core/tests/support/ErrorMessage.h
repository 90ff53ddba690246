// The sentence a failing call shows the user, for tests that compare it.
#pragma once

#include <exception>
#include <string>

namespace tovrin::notebookcore::testing {

// The what() of the exception that `action` throws, or "(no error)".
template <class Action>
std::string messageOf(Action action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace tovrin::notebookcore::testing

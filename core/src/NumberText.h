// Doubles as text, in the form the family's other applications print them,
// so that digests and files match theirs byte for byte.
#pragma once

#include <string>

namespace tovrin::core {

// The fewest significant digits that read back to the same value, with at
// least one digit after the point: 3 -> "3.0", 0.25 -> "0.25", 0 -> "0.0",
// -0 -> "-0.0". Magnitudes below 0.0001, and from 2^53 on, use an exponent
// with a sign and at least two digits: "1e-05", "1.5e-05", "1.8014398509481984e+16".
// Not-a-number and infinities give "nan", "inf" and "-inf".
std::string shortestText(double value);

// As JSON numbers are written: shortestText without a trailing ".0".
std::string jsonNumberText(double value);

}  // namespace tovrin::core

/*
 * Formats doubles by taking the shortest scientific digits from std::to_chars and laying them out
 * again in plain or exponent form.
 */
#include "NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace tovrin::core {
namespace {

constexpr double kTwoTo53 = 9007199254740992.0;

}  // namespace

std::string shortestText(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Zero would otherwise fall under the 0.0001 limit below and come out as "0e+00".
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  // Shortest round-trip digits in scientific form, e.g. "1.5e-05".
  char buffer[64];
  // The sign is added later. At most 17 significant digits, a point and a three-digit exponent fit
  // the buffer easily, so the result's error code is not consulted.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = scientific.find('e');
  std::string digits(scientific.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // drop the point
  const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());

  std::string text = std::signbit(value) ? "-" : "";
  const double magnitude = std::fabs(value);
  if (magnitude < 0.0001 || magnitude >= kTwoTo53) {
    text += digits[0];
    if (digits.size() > 1) text += "." + digits.substr(1);
    const int shown = std::abs(exponent);
    text += exponent < 0 ? "e-" : "e+";
    if (shown < 10) text += '0';
    text += std::to_string(shown);
  } else if (exponent < 0) {
    // 0.0015 arrives as digits "15" with exponent -3, so two zeros go between the point and the
    // digits.
    text += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    // With digits "15" and exponent 2 there are three integer digits, so one zero is appended to
    // give "150.0". Digits "125" with exponent 1 split after the second to give "12.5".
    const auto integerDigits = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      text += digits + std::string(integerDigits - digits.size(), '0') + ".0";
    } else {
      text += digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
    }
  }
  return text;
}

std::string jsonNumberText(double value) {
  std::string text = shortestText(value);
  // "3.0" becomes "3" and "-0.0" becomes "-0", while "1e-05" stays as it is.
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text;
}

}  // namespace tovrin::core

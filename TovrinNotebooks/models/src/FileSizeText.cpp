/*
 * Writes a byte count as text in decimal units, with small counts spelled out and larger ones
 * divided by 1000 until the rounded number fits.
 */
#include "notebooks/FileSizeText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace tovrin::notebooks {

QString fileSizeText(std::uint64_t bytes) {
  bytes = std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max());
  if (bytes == 0) return QStringLiteral("Zero KB");
  if (bytes == 1) return QStringLiteral("1 byte");
  if (bytes < 1000) return QString::number(bytes) + " bytes";
  struct Unit {
    const char* name;
    int decimals;
  };
  static constexpr std::array<Unit, 6> kUnits = {
      {{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  while (true) {
    const double scale = std::pow(10.0, kUnits[unit].decimals);
    const double rounded = std::round(value * scale) / scale;
    // The rounded number is tested, so 999,500 bytes does not read "1000 KB": 999.5 rounds to
    // 1000, and the next pass gives 0.9995, rounded to "1 MB".
    if (rounded < 1000.0 || unit + 1 == kUnits.size()) {
      // 'g'-style trimming of trailing zeros keeps "4.4 GB" and "12 KB".
      QString number = QString::number(rounded, 'f', kUnits[unit].decimals);
      // KB has no decimals, so the zeros of "120" must stay.
      if (number.contains('.')) {
        while (number.endsWith('0')) number.chop(1);
        if (number.endsWith('.')) number.chop(1);
      }
      return number + " " + kUnits[unit].name;
    }
    value /= 1000.0;
    ++unit;
  }
}

}  // namespace tovrin::notebooks

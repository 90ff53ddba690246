// The product family's colours: which product is running (from the bundle
// identifier), its accent palettes, the window background and the amber
// warning colour, each with a light and a dark value.
//
// A DynamicColor is resolved for the palette it is drawn with, so colours
// follow the appearance without any action here: widgets resolve them again
// when their palette changes. palette() builds the application's own light and
// dark palettes from these colours (Qt 6.4 offers no colour-scheme switch).
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <QColor>
#include <QPalette>

namespace tovrin::ui {

struct DynamicColor {
  QColor light;
  QColor dark;

  QColor resolved(bool dark) const { return dark ? this->dark : light; }
  // The dark value when `palette` is a dark one (see AppTheme::isDark).
  QColor resolved(const QPalette& palette) const;
};

class AppTheme {
 public:
  AppTheme() = delete;

  enum class Product { calls, dictation, notebooks, tray, term, notes, pulse, capture, quicktools };

  // The family's bundle-identifier prefix.
  static constexpr std::string_view kPrefix = "app.tovrin";

  static const std::array<Product, 9>& allProducts();

  // Tested in this order: exactly <prefix>.quicktools; then capture, pulse,
  // dictation, notebooks, term, tray and notes, each equal to <prefix>.<word>
  // or beginning with it and a dot; anything else, or none, is calls.
  static Product productFor(std::optional<std::string_view> bundleIdentifier);

  // The case name ("notebooks"), and back (only an exact case name).
  static std::string_view rawValue(Product product);
  static std::optional<Product> productNamed(std::string_view rawValue);

  // The running product, from ApplicationInfo::main(), computed once.
  static Product product();

  // The running product's colours, each created once.
  static const DynamicColor& accent();
  static const DynamicColor& secondaryAccent();
  static const DynamicColor& background();
  static const DynamicColor& warning();

  static DynamicColor accent(Product product);
  static DynamicColor secondaryAccent(Product product);
  // Cool for term and capture, warm for every other product.
  static DynamicColor background(Product product);
  // A fixed value of the accent palette.
  static QColor accent(Product product, bool dark);

  // Whether a palette is a dark one: its window colour is dark.
  static bool isDark(const QPalette& palette);

  // The application palette for the running product (or `product`): window
  // background, highlight and links from the palettes above.
  static QPalette palette(bool dark);
  static QPalette palette(Product product, bool dark);
};

}  // namespace tovrin::ui

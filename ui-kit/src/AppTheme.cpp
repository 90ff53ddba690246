/*
 * Gives the products of the family their colours and turns these into Qt palettes. A bundle
 * identifier selects a product, the product selects a row of one constant table, and the row
 * supplies the light and dark shades from which accents, backgrounds and whole palettes are built.
 * The overloads without a product use the running program's, which is worked out once and cached.
 * A new product needs the enumeration, the table and the identifier search extended together.
 */
#include "ui/AppTheme.h"

#include <string>

#include "settings/ApplicationInfo.h"

namespace tovrin::ui {
namespace {

using Product = AppTheme::Product;

struct ProductEntry {
  Product product;
  std::string_view name;
  QRgb accentLight;
  QRgb accentDark;
  QRgb secondaryLight;
  QRgb secondaryDark;
  bool coolBackground;
};

// In the order of AppTheme::allProducts().
constexpr std::array<ProductEntry, 9> kProducts{{
    {Product::calls, "calls", 0xA34026, 0xF09166, 0xA34026, 0xB94F31, false},
    {Product::dictation, "dictation", 0x275DA8, 0x81B4F4, 0x275DA8, 0x376CB7, false},
    {Product::notebooks, "notebooks", 0x17695E, 0x6ACDB6, 0x17695E, 0x287D6E, false},
    {Product::tray, "tray", 0x6940A5, 0xC3A5F1, 0x6940A5, 0x7652B8, false},
    {Product::term, "term", 0x995006, 0xFFBC52, 0x995006, 0xA65A06, true},
    {Product::notes, "notes", 0xA0405C, 0xE48BA6, 0xA0405C, 0xB8506F, false},
    {Product::pulse, "pulse", 0x28643C, 0x8BD3A0, 0x28643C, 0x397D50, false},
    {Product::capture, "capture", 0x00767D, 0x32D6CC, 0x00767D, 0x007C83, true},
    {Product::quicktools, "quicktools", 0x78580D, 0xEAC86B, 0x78580D, 0x88681B, false},
}};

// Takes the enumerator's number as the row index, so the rows must keep the enumeration's order; a
// value beyond the last row makes at() throw std::out_of_range.
const ProductEntry& entry(Product product) { return kProducts.at(static_cast<std::size_t>(product)); }

// The table's values have no alpha byte, so it is filled in here: 0xA34026 becomes 0xFFA34026.
QColor opaque(QRgb rgb) { return QColor::fromRgb(rgb | 0xFF000000u); }

// Matches whole dot-separated parts: for "notes", the prefix plus ".notes" or ".notes.helper"
// matches, while ".notesextra" does not. Case counts.
bool equalsOrExtends(std::string_view identifier, std::string_view word) {
  const std::string base = std::string(AppTheme::kPrefix) + "." + std::string(word);
  return identifier == base || identifier.starts_with(base + ".");
}

}  // namespace

QColor DynamicColor::resolved(const QPalette& palette) const { return resolved(AppTheme::isDark(palette)); }

const std::array<Product, 9>& AppTheme::allProducts() {
  static const std::array<Product, 9> products = [] {
    std::array<Product, 9> result{};
    for (std::size_t i = 0; i < kProducts.size(); ++i) result[i] = kProducts[i].product;
    return result;
  }();
  return products;
}

// An absent or unknown identifier gives calls, so the search list needs no entry for it.
Product AppTheme::productFor(std::optional<std::string_view> bundleIdentifier) {
  if (!bundleIdentifier) return Product::calls;
  // Only the exact identifier selects quicktools: a longer one such as ".quicktools.helper" passes
  // the loop unmatched and ends as calls.
  if (*bundleIdentifier == std::string(kPrefix) + ".quicktools") return Product::quicktools;
  // At most one candidate can match, since no name is another one followed by a dot; the order of
  // this list does not affect the result.
  for (Product candidate : {Product::capture, Product::pulse, Product::dictation, Product::notebooks, Product::term,
                            Product::tray, Product::notes}) {
    if (equalsOrExtends(*bundleIdentifier, entry(candidate).name)) return candidate;
  }
  return Product::calls;
}

std::string_view AppTheme::rawValue(Product product) { return entry(product).name; }

std::optional<Product> AppTheme::productNamed(std::string_view rawValue) {
  for (const auto& candidate : kProducts) {
    if (candidate.name == rawValue) return candidate.product;
  }
  return std::nullopt;
}

Product AppTheme::product() {
  static const Product running = productFor(settings::ApplicationInfo::main().bundleIdentifier());
  return running;
}

const DynamicColor& AppTheme::accent() {
  static const DynamicColor color = accent(product());
  return color;
}

const DynamicColor& AppTheme::secondaryAccent() {
  static const DynamicColor color = secondaryAccent(product());
  return color;
}

const DynamicColor& AppTheme::background() {
  static const DynamicColor color = background(product());
  return color;
}

const DynamicColor& AppTheme::warning() {
  static const DynamicColor color{QColor::fromRgbF(0.58f, 0.28f, 0.04f), QColor::fromRgbF(1.0f, 0.65f, 0.3f)};
  return color;
}

DynamicColor AppTheme::accent(Product product) {
  return {opaque(entry(product).accentLight), opaque(entry(product).accentDark)};
}

DynamicColor AppTheme::secondaryAccent(Product product) {
  return {opaque(entry(product).secondaryLight), opaque(entry(product).secondaryDark)};
}

DynamicColor AppTheme::background(Product product) {
  if (entry(product).coolBackground) {
    return {QColor::fromRgbF(0.965f, 0.973f, 0.98f), QColor::fromRgbF(0.102f, 0.11f, 0.122f)};
  }
  return {QColor::fromRgbF(0.985f, 0.978f, 0.96f), QColor::fromRgbF(0.12f, 0.115f, 0.11f)};
}

QColor AppTheme::accent(Product product, bool dark) { return accent(product).resolved(dark); }

// Splits the 0 to 255 lightness scale in the middle. The kit's own backgrounds lie far from that
// border, near 248 when light and near 29 when dark, so a palette made by palette() is read back
// as the scheme it was made for.
bool AppTheme::isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QPalette AppTheme::palette(bool dark) { return palette(product(), dark); }

QPalette AppTheme::palette(Product product, bool dark) {
  const QColor window = background(product).resolved(dark);
  const QColor text = dark ? QColor(0xEC, 0xEC, 0xEC) : QColor(0x1D, 0x1D, 0x1F);
  const QColor button = dark ? QColor(0x34, 0x32, 0x30) : window.darker(105);
  const QColor disabledText = dark ? QColor(0x6E, 0x6E, 0x6E) : QColor(0xA0, 0xA0, 0xA0);

  // Derives the bevel shades (light, midlight, mid, dark, shadow) from the button.
  QPalette result(button, window);
  result.setColor(QPalette::WindowText, text);
  result.setColor(QPalette::Text, text);
  result.setColor(QPalette::ButtonText, text);
  result.setColor(QPalette::Base, dark ? QColor(0x29, 0x27, 0x25) : QColor(Qt::white));
  result.setColor(QPalette::AlternateBase, dark ? QColor(0x24, 0x22, 0x21) : window.darker(103));
  result.setColor(QPalette::ToolTipBase, dark ? button : QColor(Qt::white));
  result.setColor(QPalette::ToolTipText, text);
  result.setColor(QPalette::PlaceholderText, dark ? QColor(0x9A, 0x9A, 0x9E) : QColor(0x6E, 0x6E, 0x73));
  result.setColor(QPalette::BrightText, AppTheme::warning().resolved(dark));
  // White text lies on the highlight in both schemes, and the secondary accent stays deep in the
  // dark one: for term it is 0xA65A06, where the accent is 0xFFBC52.
  result.setColor(QPalette::Highlight, secondaryAccent(product).resolved(dark));
  result.setColor(QPalette::HighlightedText, Qt::white);
  result.setColor(QPalette::Link, accent(product).resolved(dark));
  result.setColor(QPalette::LinkVisited, accent(product).resolved(dark));
  // Has to follow the calls above: without a group, setColor() fills the active, inactive and
  // disabled groups alike and would overwrite these.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    result.setColor(QPalette::Disabled, role, disabledText);
  }
  return result;
}

}  // namespace tovrin::ui

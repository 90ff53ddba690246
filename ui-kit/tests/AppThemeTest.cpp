/*
 * Checks the theme's product lookup, product names, colours and palettes against fixed expected
 * values. The first two tests cover the way from a bundle identifier or a name to a product. The
 * last two cover the way from a product to its light and dark colours and on to the palette that
 * widgets draw with.
 */
#include "ui/AppTheme.h"

#include <gtest/gtest.h>

#include <string>

namespace tovrin::ui {
namespace {

using Product = AppTheme::Product;

// An unknown or absent identifier falls back to calls. A suffix needs a dot before it, so
// "notebooksx" is not notebooks, and letter case counts. The quicktools rows differ from the
// capture ones: "capture.beta" is still capture, while "quicktools.review" falls back to calls.
TEST(AppTheme, ProductsAreRecognisedFromTheBundleIdentifier) {
  const std::pair<std::optional<std::string>, Product> cases[] = {
      {std::nullopt, Product::calls},
      {"com.example.editor", Product::calls},
      {"app.tovrin", Product::calls},
      {"app.tovrin.notebooks", Product::notebooks},
      {"app.tovrin.notebooks.review", Product::notebooks},
      {"app.tovrin.notebooksx", Product::calls},
      {"app.tovrin.capture", Product::capture},
      {"app.tovrin.capture.beta", Product::capture},
      {"app.tovrin.capturex", Product::calls},
      {"app.tovrin.quicktools", Product::quicktools},
      {"app.tovrin.quicktools.review", Product::calls},
      {"app.tovrin.pulse", Product::pulse},
      {"app.tovrin.dictation.dev", Product::dictation},
      {"app.tovrin.term", Product::term},
      {"app.tovrin.tray", Product::tray},
      {"app.tovrin.notes", Product::notes},
      {"app.tovrin.calls", Product::calls},
      {"App.Tovrin.Notebooks", Product::calls},
  };
  for (const auto& [identifier, product] : cases) {
    EXPECT_EQ(AppTheme::productFor(identifier), product) << identifier.value_or("(none)");
  }
}

TEST(AppTheme, RawValuesAreTheCaseNames) {
  // An assertion that stops the test, because front() and back() below need a list that is not
  // empty.
  ASSERT_EQ(AppTheme::allProducts().size(), 9u);
  EXPECT_EQ(AppTheme::allProducts().front(), Product::calls);
  EXPECT_EQ(AppTheme::allProducts().back(), Product::quicktools);
  // Each product must survive the trip to its name and back, which also means that no two products
  // share a name.
  for (Product product : AppTheme::allProducts()) {
    EXPECT_EQ(AppTheme::productNamed(AppTheme::rawValue(product)), product);
  }
  EXPECT_EQ(AppTheme::rawValue(Product::notebooks), "notebooks");
  EXPECT_EQ(AppTheme::productNamed("Notebooks"), std::nullopt);
  EXPECT_EQ(AppTheme::productNamed(""), std::nullopt);
}

// The argument to resolved() is true for dark.
TEST(AppTheme, ColoursResolveForTheAppearance) {
  EXPECT_EQ(AppTheme::accent(Product::notebooks).resolved(false), QColor("#17695E"));
  EXPECT_EQ(AppTheme::accent(Product::notebooks).resolved(true), QColor("#6ACDB6"));
  EXPECT_EQ(AppTheme::secondaryAccent(Product::notebooks).resolved(false), QColor("#17695E"));
  EXPECT_EQ(AppTheme::secondaryAccent(Product::notebooks).resolved(true), QColor("#287D6E"));
  EXPECT_EQ(AppTheme::accent(Product::quicktools, true), QColor("#EAC86B"));
  EXPECT_EQ(AppTheme::accent(Product::notebooks).resolved(true).alpha(), 255);

  const QColor termDark = AppTheme::background(Product::term).resolved(true);
  // QColor stores channels as integers, so fractions do not come back exactly. The tolerance is
  // still finer than one 8-bit step, about 0.004.
  EXPECT_NEAR(termDark.redF(), 0.102, 0.001);
  EXPECT_NEAR(termDark.greenF(), 0.11, 0.001);
  EXPECT_NEAR(termDark.blueF(), 0.122, 0.001);
  const QColor notebooksDark = AppTheme::background(Product::notebooks).resolved(true);
  EXPECT_NEAR(notebooksDark.redF(), 0.12, 0.001);
  EXPECT_NEAR(notebooksDark.greenF(), 0.115, 0.001);
  EXPECT_NEAR(notebooksDark.blueF(), 0.11, 0.001);
  EXPECT_NEAR(AppTheme::background(Product::capture).resolved(false).blueF(), 0.98, 0.001);
  EXPECT_NEAR(AppTheme::warning().resolved(false).redF(), 0.58, 0.001);
  EXPECT_NEAR(AppTheme::warning().resolved(true).greenF(), 0.65, 0.001);
}

// Highlight takes the secondary accent and Link the main one. In light mode both are #17695E for
// notebooks, so only the dark pass, with #287D6E against #6ACDB6, would show the two roles
// swapped.
TEST(AppTheme, PalettesCarryTheProductColours) {
  for (bool dark : {false, true}) {
    const QPalette palette = AppTheme::palette(Product::notebooks, dark);
    EXPECT_EQ(AppTheme::isDark(palette), dark);
    EXPECT_EQ(palette.color(QPalette::Highlight), AppTheme::secondaryAccent(Product::notebooks).resolved(dark));
    EXPECT_EQ(palette.color(QPalette::Link), AppTheme::accent(Product::notebooks).resolved(dark));
    EXPECT_EQ(palette.color(QPalette::Window), AppTheme::background(Product::notebooks).resolved(dark));
    // A dynamic colour drawn with this palette takes the matching value.
    EXPECT_EQ(AppTheme::accent(Product::notebooks).resolved(palette), AppTheme::accent(Product::notebooks, dark));
  }
}

}  // namespace
}  // namespace tovrin::ui

/*
 * Builds the onboarding page for a given combination of product, installed, busy, message and
 * error, and checks what a user would then see and be able to press. Each test constructs a Page
 * from Values, reads the child widgets back by object name, and clicks buttons to see which of the
 * two callbacks runs. The view gets its state through the constructor, so a different state means
 * a new Page. Texts are compared word for word, so a change of wording in the view has to be made
 * here too.
 */
#include "ui/ParakeetOnboarding.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "UiTestSupport.h"
#include "ui/SymbolView.h"

namespace tovrin::ui {
namespace {

// The defaults describe an idle Calls page with nothing installed. Tests name just the fields that
// differ, and designated initializers must follow the order of declaration here.
struct Values {
  QString product = "Calls";
  bool installed = false;
  bool busy = false;
  QString message{};
  std::optional<QString> error{};
};

// A page as its host shows it, with the calls of its two actions counted.
struct Page {
  explicit Page(const Values& values)
      : view(values.product, values.installed, values.busy, values.message, values.error, [this] { ++installs; },
             [this] { ++continues; }) {
    // The size is set before showing, so the page is laid out at 760 by 560 when a test reads
    // positions from it.
    view.resize(760, 560);
    view.show();
  }

  // A missing label reads as an empty string, so comparing it with an expected text fails the test
  // instead of dereferencing null.
  QString text(const char* name) const {
    const auto* label = view.findChild<QLabel*>(name);
    return label != nullptr ? label->text() : QString();
  }
  bool has(const char* name) const { return view.findChild<QWidget*>(name) != nullptr; }
  QPushButton* button(const char* name) const { return view.findChild<QPushButton*>(name); }
  // The titles come in the order of the child tree, so comparing lists checks the order of the
  // buttons as well as which ones exist.
  QStringList buttonTitles() const {
    QStringList titles;
    for (const auto* button : view.findChildren<QPushButton*>()) titles << button->text();
    return titles;
  }

  int installs = 0;
  int continues = 0;
  // Declared after the counters, so it is built after them and destroyed before them; its
  // callbacks never outlive the integers they increment.
  ParakeetOnboarding view;
};

class ParakeetOnboardingTest : public ::testing::Test {
 protected:
  // Widgets need the application object first, and the fixture's constructor runs before the test
  // body builds one.
  ParakeetOnboardingTest() { tovrin::testing::application(); }
};

// The match is exact: lower-case "calls" gets the microphone just as an empty product does, while
// the title repeats whatever text was given.
TEST_F(ParakeetOnboardingTest, TheSymbolIsAWaveformOnlyForCalls) {
  const struct {
    const char* product;
    const char* symbol;
  } cases[] = {{"Calls", "waveform"}, {"Dictation", "mic.fill"}, {"calls", "mic.fill"}, {"", "mic.fill"}};
  for (const auto& c : cases) {
    Page page({.product = c.product});
    const auto* symbol = page.view.findChild<SymbolView*>("symbol");
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->symbol(), c.symbol) << c.product;
    EXPECT_EQ(page.text("title"), QStringLiteral("Welcome to Tovrin ") + c.product);
  }
}

TEST_F(ParakeetOnboardingTest, NotInstalledAndIdleOffersTheDownload) {
  Page page({});
  EXPECT_EQ(page.text("subtitle"), "Set up private transcription.");
  EXPECT_EQ(page.text("explanation"),
            "Download Parakeet once to turn speech into text on your computer. Tovrin Calls and Dictation will both "
            "use it. Audio stays on this computer.");
  EXPECT_EQ(page.buttonTitles(), (QStringList{"Download Parakeet", "Set up later"}));
  EXPECT_TRUE(page.button("download")->isEnabled());
  EXPECT_TRUE(page.button("setUpLater")->isEnabled());
  EXPECT_EQ(page.text("internetCaption"),
            "Internet is needed for the initial download. You can explore the app first and set up transcription "
            "later.");
  EXPECT_FALSE(page.has("progressRow"));
  EXPECT_FALSE(page.has("error"));

  page.button("download")->click();
  EXPECT_EQ(page.installs, 1);
  EXPECT_EQ(page.continues, 0);
  page.button("setUpLater")->click();
  EXPECT_EQ(page.continues, 1);
}

TEST_F(ParakeetOnboardingTest, AFailedDownloadShowsItsErrorAndOffersToTryAgain) {
  // The tags in the message show that it is displayed literally: a label that detected rich text
  // would render "no network" in bold.
  Page page({.error = "The download failed: <b>no network</b>"});
  EXPECT_EQ(page.text("error"), "The download failed: <b>no network</b>");
  EXPECT_EQ(page.view.findChild<QLabel*>("error")->textFormat(), Qt::PlainText);
  EXPECT_TRUE(page.view.findChild<QLabel*>("error")->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_EQ(page.buttonTitles(), (QStringList{"Try download again", "Set up later"}));
  EXPECT_TRUE(page.button("download")->isEnabled());
  // Both positions are mapped to the page because the widgets may have different parents. Y grows
  // downwards, so the larger value is the lower widget.
  EXPECT_GT(page.button("download")->mapTo(&page.view, QPoint()).y(),
            page.view.findChild<QLabel*>("error")->mapTo(&page.view, QPoint()).y())
      << "the error stands above the buttons";
}

TEST_F(ParakeetOnboardingTest, BusyShowsProgressAndDisablesEveryButton) {
  Page preparing({.busy = true});
  EXPECT_TRUE(preparing.has("progressIndicator"));
  EXPECT_EQ(preparing.text("progressMessage"), QString::fromUtf8("Preparing Parakeet…"));
  EXPECT_FALSE(preparing.button("download")->isEnabled());
  EXPECT_FALSE(preparing.button("setUpLater")->isEnabled());
  // QPushButton ignores click() while disabled, so the count must stay at 0.
  preparing.button("setUpLater")->click();
  EXPECT_EQ(preparing.continues, 0);

  // A message replaces the standard "Preparing Parakeet…" text, which appears when the message is
  // empty.
  Page downloading({.busy = true, .message = "Downloading 40%"});
  EXPECT_EQ(downloading.text("progressMessage"), "Downloading 40%");
}

TEST_F(ParakeetOnboardingTest, InstalledOffersOnlyContinue) {
  Page page({.installed = true});
  EXPECT_EQ(page.text("subtitle"), "Parakeet is already on this computer.");
  EXPECT_EQ(page.text("explanation"),
            "Tovrin Calls and Dictation share the same speech model. You can use it here without downloading another "
            "copy.");
  EXPECT_EQ(page.buttonTitles(), QStringList{"Continue"});
  EXPECT_FALSE(page.has("internetCaption"));
  page.button("continue")->click();
  EXPECT_EQ(page.continues, 1);
  EXPECT_EQ(page.installs, 0);
}

TEST_F(ParakeetOnboardingTest, InstalledWithAnErrorStillSetShowsTheErrorWithContinue) {
  Page page({.installed = true, .error = "Verification failed."});
  EXPECT_EQ(page.text("error"), "Verification failed.");
  EXPECT_EQ(page.buttonTitles(), QStringList{"Continue"});
  EXPECT_FALSE(page.has("internetCaption"));
}

TEST_F(ParakeetOnboardingTest, InstalledAndBusyDisablesContinueWhileTheProgressShows) {
  Page page({.installed = true, .busy = true, .message = "Preparing the model"});
  EXPECT_TRUE(page.has("progressRow"));
  EXPECT_EQ(page.text("progressMessage"), "Preparing the model");
  EXPECT_FALSE(page.button("continue")->isEnabled());
}

TEST_F(ParakeetOnboardingTest, TheContentKeepsToItsWidthAndTheSymbolTakesTheAccent) {
  Page page({});
  page.view.resize(1400, 900);
  // Lets pending layout events run, so the width read next belongs to the 1400-pixel page and not
  // to the earlier size.
  QCoreApplication::processEvents();
  const auto* content = page.view.findChild<QWidget*>("content");
  EXPECT_LE(content->width(), 540 + 80);
  const QImage drawn = page.view.findChild<SymbolView*>("symbol")->grab().toImage();
  const QColor accent = AppTheme::accent().resolved(page.view.palette());
  bool found = false;
  for (int y = 0; y < drawn.height() && !found; ++y) {
    for (int x = 0; x < drawn.width() && !found; ++x) {
      const QColor pixel = drawn.pixelColor(x, y);
      // Antialiased edge pixels are blended and would not equal the accent, so only a fully opaque
      // pixel counts, and one is enough.
      found = pixel.alpha() == 255 && pixel.rgb() == accent.rgb();
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tovrin::ui

/*
 * Follows the appearance choice from the stored text through the menu and picker to the
 * application palette and the widgets' own palettes. The tests share a fixture with a settings
 * store in a temporary folder, and most of them write to the store or fire the menu's signal and
 * then look at the other end. Changes on the main thread are expected at once in the setting, menu
 * and controller. Widget palettes and changes from another thread need the event loop, hence
 * processUntil().
 */
#include <gtest/gtest.h>

#include <thread>

#include <QLabel>

#include "UiTestSupport.h"
#include "ui/AppTheme.h"
#include "ui/AppearanceController.h"
#include "ui/AppearanceMenu.h"
#include "ui/AppearancePicker.h"
#include "ui/AppearanceSetting.h"
#include "ui/Styling.h"

namespace tovrin::ui {
namespace {

using tovrin::testing::processUntil;
using tovrin::testing::TemporaryFolder;

// Each test gets a fresh folder and store, so no choice carries over. The members are in order of
// dependence: the setting uses the store, and the store's file lies in the folder, which is
// destroyed last.
class AppearanceTest : public ::testing::Test {
 protected:
  void SetUp() override { tovrin::testing::application(); }

  TemporaryFolder folder;
  std::shared_ptr<settings::UserDefaults> defaults =
      std::make_shared<settings::UserDefaults>(folder / "app.tovrin.notebooks.json");
  AppearanceSetting appearance{defaults};
};

// No scheme means that the system decides. Matching is exact, so a capital letter or a trailing
// space is enough to lose the choice.
TEST(AppearancePickerScheme, OnlyExactLightAndDarkChooseAScheme) {
  const std::pair<const char*, std::optional<ColorScheme>> cases[] = {
      {"light", ColorScheme::light}, {"dark", ColorScheme::dark}, {"system", std::nullopt},
      {"Dark", std::nullopt},        {"", std::nullopt},          {"dark ", std::nullopt},
  };
  for (const auto& [value, scheme] : cases) EXPECT_EQ(AppearancePicker::colorScheme(value), scheme) << value;
}

TEST_F(AppearanceTest, TheSettingReadsSystemUnlessATextIsStored) {
  EXPECT_EQ(appearance.value(), "system");
  // A stored value that is not text reads as "system", whereas the text "Dark" comes back
  // unchanged: the setting does not judge it, the picker and menu do.
  defaults->setValue("appearance", true);
  EXPECT_EQ(appearance.value(), "system");
  defaults->setString("appearance", "Dark");
  EXPECT_EQ(appearance.value(), "Dark");
}

TEST_F(AppearanceTest, TheMenuShowsTheStoredValueAndWritesTheChosenOne) {
  defaults->setString("appearance", "Dark");  // not recognised
  AppearanceMenu menu(appearance);
  ASSERT_EQ(menu.count(), 3);
  EXPECT_EQ(menu.itemText(0), "System");
  EXPECT_EQ(menu.itemText(1), "Light");
  EXPECT_EQ(menu.itemText(2), "Dark");
  EXPECT_EQ(menu.accessibleName(), "Appearance");
  EXPECT_EQ(menu.accessibleDescription(), "Change the appearance of this app only");
  EXPECT_EQ(menu.currentIndex(), 0);

  // The signal is fired by hand, because a combo box emits activated for a user's choice and not
  // for setCurrentIndex().
  emit menu.activated(1);
  EXPECT_EQ(defaults->stringValue("appearance"), "light");
  emit menu.activated(0);
  EXPECT_EQ(defaults->stringValue("appearance"), "system");  // written, not removed
  // The valid indices are 0 to 2, so the values just outside on both sides must leave the store as
  // it was.
  menu.changed(-1);
  menu.changed(3);
  EXPECT_EQ(defaults->stringValue("appearance"), "system");

  defaults->setString("appearance", "dark");  // written elsewhere
  EXPECT_EQ(menu.currentIndex(), 2);
}

TEST_F(AppearanceTest, ThePickerWritesTheSettingAndThePaletteFollows) {
  AppearanceController controller(appearance, /*systemPrefersDark=*/false);
  AppearancePicker picker(appearance);
  QWidget window;
  QLabel& tinted = *new QLabel("tinted", &window);  // a child: it hears of the change from its parent
  applyTint(&tinted);
  EXPECT_FALSE(controller.isDark());
  EXPECT_FALSE(AppTheme::isDark(QApplication::palette()));

  // Index 2 is "dark", in the menu order checked in the test above.
  emit picker.menu()->activated(2);
  EXPECT_EQ(defaults->stringValue("appearance"), "dark");
  EXPECT_TRUE(controller.isDark());
  EXPECT_TRUE(AppTheme::isDark(QApplication::palette()));
  EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), AppTheme::secondaryAccent().dark);
  // Widgets take a new application palette from the event loop.
  EXPECT_TRUE(processUntil([&] { return AppTheme::isDark(picker.palette()); }));
  EXPECT_TRUE(processUntil([&] { return AppTheme::isDark(tinted.palette()); }));
  EXPECT_EQ(tinted.palette().color(QPalette::Highlight), AppTheme::secondaryAccent().dark);

  emit picker.menu()->activated(0);  // "system", which prefers light here
  EXPECT_FALSE(controller.isDark());
  EXPECT_TRUE(processUntil([&] { return !AppTheme::isDark(tinted.palette()); }));
  EXPECT_EQ(tinted.palette().color(QPalette::Highlight), AppTheme::secondaryAccent().light);

  // The stored value is still "system" here, so the second controller follows its own dark
  // desktop. Choosing light then overrides that preference.
  AppearanceController darkDesktop(appearance, /*systemPrefersDark=*/true);
  EXPECT_TRUE(darkDesktop.isDark());
  emit picker.menu()->activated(1);
  EXPECT_FALSE(darkDesktop.isDark());
  EXPECT_FALSE(AppTheme::isDark(QApplication::palette()));
}

TEST_F(AppearanceTest, AChangeFromAnotherThreadArrivesOnTheMainThread) {
  QString heard;
  // Without a receiver object the lambda runs on whichever thread emits. Had the signal come from
  // the writer, heard would already be set after join().
  QObject::connect(&appearance, &AppearanceSetting::changed, [&](const QString& value) { heard = value; });
  std::thread writer([&] { defaults->setString("appearance", "dark"); });
  writer.join();
  EXPECT_TRUE(heard.isEmpty());  // not called on the writer's thread
  // The change waits in the main thread's event queue until processUntil() runs it.
  EXPECT_TRUE(processUntil([&] { return heard == "dark"; }));
}

}  // namespace
}  // namespace tovrin::ui

/*
 * Exercises the settings footer against a real facade, in both directions: clicks on the footer
 * must reach the facade and its stored defaults, and a change made on the facade must show in the
 * footer. Each test launches a run with or without a configured service, builds the footer on that
 * run's facade, and finds the controls by object name or text. The footer refers to the facade, so
 * it is declared after the run and destroyed before it.
 */
#include "ui/SupportSettingsFooter.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "UiTestSupport.h"

namespace tovrin::ui {
namespace {

using tovrin::testing::Launch;
using tovrin::testing::StatisticsServer;
using tovrin::testing::TemporaryFolder;

class SupportSettingsFooterTest : public ::testing::Test {
 protected:
  // An unconfigured launch gets no server, neither in the application information nor for the
  // client. The extra keys are merged last, so they replace any of the same name.
  Launch launch(bool configured, nlohmann::json extraKeys = nlohmann::json::object()) {
    auto info = tovrin::testing::notebooksInfo(configured ? &server : nullptr).values();
    info.update(extraKeys);
    return tovrin::testing::launch(folder / "store.json", settings::ApplicationInfo(info),
                                   configured ? &server : nullptr);
  }

  // Fixture members outlive the run each test holds as a local, so the server and the folder with
  // store.json are still there while the run shuts down.
  StatisticsServer server;
  TemporaryFolder folder;
};

TEST_F(SupportSettingsFooterTest, CheckboxesShowAndChangeTheChoices) {
  auto run = launch(true);
  SupportSettingsFooter footer(*run.facade);
  auto* usage = footer.findChild<QCheckBox*>("shareUsage");
  auto* city = footer.findChild<QCheckBox*>("includeCity");
  ASSERT_TRUE(usage && city);
  EXPECT_EQ(usage->text(), "Share usage statistics");
  EXPECT_EQ(city->text(), "Include approximate city");
  EXPECT_TRUE(usage->isChecked());
  EXPECT_TRUE(city->isChecked());
  EXPECT_TRUE(usage->isEnabled());
  EXPECT_TRUE(city->isEnabled());

  usage->click();
  EXPECT_FALSE(run.facade->enabled());
  EXPECT_EQ(run.defaults->boolValue("tovrin.usageConsent.v1"), false);
  EXPECT_FALSE(city->isEnabled());  // the city needs usage statistics
  // Disabling the box does not clear it: the city choice survives while usage statistics are off.
  EXPECT_TRUE(city->isChecked());

  // Usage goes back on first, because a click on the disabled city box would do nothing.
  usage->click();
  city->click();
  EXPECT_FALSE(run.facade->locationEnabled());
  EXPECT_EQ(run.defaults->boolValue("tovrin.cityConsent.v1"), false);

  run.facade->setLocationEnabled(true);  // changed elsewhere: the footer follows
  EXPECT_TRUE(city->isChecked());
}

TEST_F(SupportSettingsFooterTest, AnUnconfiguredBuildDisablesBothChoices) {
  auto run = launch(false);
  SupportSettingsFooter footer(*run.facade);
  EXPECT_FALSE(footer.findChild<QCheckBox*>("shareUsage")->isEnabled());
  EXPECT_FALSE(footer.findChild<QCheckBox*>("includeCity")->isEnabled());
}

TEST_F(SupportSettingsFooterTest, TheButtonsOpenTheFeedbackWindow) {
  auto run = launch(true);
  SupportSettingsFooter footer(*run.facade);
  QPushButton* bug = nullptr;
  for (auto* button : footer.findChildren<QPushButton*>()) {
    if (button->text() == "Report a bug…") bug = button;
  }
  ASSERT_NE(bug, nullptr);
  // Besides opening the window, this button must preselect the bug report, which feedbackIsBug()
  // confirms.
  bug->click();
  ASSERT_NE(run.facade->supportWindow(), nullptr);
  EXPECT_TRUE(run.facade->supportWindow()->isVisible());
  EXPECT_TRUE(run.facade->feedbackIsBug());
}

TEST_F(SupportSettingsFooterTest, TheInformationButtonOpensThePrivacyNote) {
  auto run = launch(true, {{"TovrinPrivacyPolicyURL", "https://tovrin.example/privacy"}});
  SupportSettingsFooter footer(*run.facade);
  footer.show();
  auto* info = footer.findChild<QToolButton*>("privacyInfo");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->accessibleName(), "About usage statistics and privacy");
  EXPECT_FALSE(footer.privacyDetailsShown());
  info->click();
  EXPECT_TRUE(footer.privacyDetailsShown());

  // Labels are collected after the click, and findChildren searches the whole tree below the
  // footer, so the opened note is included.
  QStringList texts;
  for (auto* label : footer.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Usage & privacy"));
  EXPECT_TRUE(texts.contains(
      "Usage includes feature names, app and Linux versions, architecture, memory class and a random installation "
      "identifier. No account, files, audio, text, clipboard or terminal content is collected. Turning it off clears "
      "pending events and resets the identifier."));
  EXPECT_NE(footer.findChild<QPushButton*>("privacyPolicy"), nullptr);
}

// The link depends on the scheme of the configured address. An empty value, plain http and a
// javascript address each leave it out, whereas the https address in the test above produces the
// button.
TEST_F(SupportSettingsFooterTest, WithoutAnHttpsPrivacyPageTheLinkIsLeftOut) {
  for (const char* page : {"", "http://tovrin.example/privacy", "javascript:alert(1)"}) {
    auto run = launch(true, {{"TovrinPrivacyPolicyURL", page}});
    SupportSettingsFooter footer(*run.facade);
    EXPECT_EQ(footer.findChild<QPushButton*>("privacyPolicy"), nullptr) << page;
  }
}

}  // namespace
}  // namespace tovrin::ui

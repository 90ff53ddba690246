/*
 * Builds the settings footer: a row of feedback buttons, two check boxes for usage statistics and
 * approximate city, and an information button that opens a privacy popover. A click on a check box
 * goes to the facade, whose change signal comes back to refresh(), and refresh() copies the
 * facade's values into both boxes. Changes made elsewhere through the facade arrive by the same
 * route, so the facade stays the one source of truth. It is held by reference and must outlive the
 * footer.
 */
#include "ui/SupportSettingsFooter.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/FeedbackMenuItems.h"
#include "ui/Styling.h"
#include "ui/TovrinSignals.h"

namespace tovrin::ui {
namespace {

QCheckBox* choice(const QString& title, QWidget* parent) {
  auto* box = new QCheckBox(title, parent);
  withoutFocusEffect(box);
  applySecondaryStyle(box);
  return box;
}

// The privacy page, when the build names one with an https address.
std::optional<QUrl> privacyPage(const TovrinSignals& facade) {
  const auto text = facade.info().string("TovrinPrivacyPolicyURL");
  if (!text) return std::nullopt;
  const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
  // A plain http address fails the scheme test and an https address without a host fails the last
  // one; either way makePrivacyDetails() leaves the link out.
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
  return url;
}

}  // namespace

SupportSettingsFooter::SupportSettingsFooter(TovrinSignals& facade, QWidget* parent)
    : QWidget(parent), facade_(facade) {
  setFont(fontFor(TextStyle::small));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(12);

  auto* buttonRow = new QHBoxLayout();
  buttonRow->setSpacing(8);
  for (QPushButton* button : FeedbackMenuItems::buttons(facade_, this)) buttonRow->addWidget(button, 0, Qt::AlignVCenter);
  buttonRow->addStretch(1);
  stack->addLayout(buttonRow);

  auto* choicesRow = new QHBoxLayout();
  choicesRow->setAlignment(Qt::AlignTop);
  auto* choices = new QVBoxLayout();
  choices->setSpacing(6);
  usage_ = choice(tr("Share usage statistics"), this);
  usage_->setObjectName("shareUsage");
  city_ = choice(tr("Include approximate city"), this);
  city_->setObjectName("includeCity");
  choices->addWidget(usage_);
  choices->addWidget(city_);
  choicesRow->addLayout(choices);
  choicesRow->addSpacing(8);
  choicesRow->addStretch(1);

  infoButton_ = new QToolButton(this);
  infoButton_->setObjectName("privacyInfo");
  // The desktop theme's icon comes first, and the style's own icon stands in when the theme has
  // none.
  infoButton_->setIcon(QIcon::fromTheme(QStringLiteral("help-about"),
                                        style()->standardIcon(QStyle::SP_MessageBoxInformation)));
  infoButton_->setAutoRaise(true);
  infoButton_->setAccessibleName(tr("About usage statistics and privacy"));
  infoButton_->setToolTip(infoButton_->accessibleName());
  withoutFocusEffect(infoButton_);
  applySecondaryStyle(infoButton_);
  choicesRow->addWidget(infoButton_, 0, Qt::AlignTop);
  stack->addLayout(choicesRow);

  // Built before the information button is connected, because showPrivacyDetails() and
  // privacyDetailsShown() use this pointer without a check.
  privacyDetails_ = makePrivacyDetails();

  connect(usage_, &QCheckBox::toggled, &facade_, &TovrinSignals::setUsageEnabled);
  connect(city_, &QCheckBox::toggled, &facade_, &TovrinSignals::setLocationEnabled);
  connect(&facade_, &TovrinSignals::enabledChanged, this, &SupportSettingsFooter::refresh);
  connect(&facade_, &TovrinSignals::locationEnabledChanged, this, &SupportSettingsFooter::refresh);
  connect(infoButton_, &QToolButton::clicked, this, &SupportSettingsFooter::showPrivacyDetails);
  // Both boxes start unchecked, so this first call brings in the facade's current values.
  refresh();
}

QFrame* SupportSettingsFooter::makePrivacyDetails() {
  // Qt::Popup makes this a window of its own that closes on a click outside it, while the footer
  // remains its parent and deletes it.
  auto* popover = new QFrame(this, Qt::Popup);
  popover->setObjectName("privacyDetails");
  popover->setFrameShape(QFrame::StyledPanel);
  popover->setFixedWidth(330);
  popover->setFont(fontFor(TextStyle::small));
  auto* stack = new QVBoxLayout(popover);
  stack->setContentsMargins(18, 18, 18, 18);
  stack->setSpacing(10);

  auto* heading = new QLabel(tr("Usage & privacy"), popover);
  heading->setTextFormat(Qt::PlainText);
  heading->setFont(fontFor(TextStyle::headline));
  stack->addWidget(heading);
  for (const QString& paragraph : {
           tr("Usage statistics and approximate city are enabled by default. Your choices are saved independently "
              "in each app and preserved across updates."),
           tr("Usage includes feature names, app and Linux versions, architecture, memory class and a random "
              "installation identifier. No account, files, audio, text, clipboard or terminal content is collected. "
              "Turning it off clears pending events and resets the identifier."),
           tr("City and country are estimated from the network connection, without GPS. Reports are sent only when "
              "you choose Send and do not include the installation identifier or city."),
       }) {
    auto* label = new QLabel(paragraph, popover);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    stack->addWidget(label);
  }
  if (const auto page = privacyPage(facade_)) {
    auto* link = new QPushButton(tr("Privacy policy"), popover);
    link->setObjectName("privacyPolicy");
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    adjustPalette(link, [](QPalette& palette) { palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link)); });
    // The address is copied into the handler, since page ends with this block while the button
    // lives on.
    connect(link, &QPushButton::clicked, this, [url = *page] { QDesktopServices::openUrl(url); });
    stack->addWidget(link, 0, Qt::AlignLeft);
  }
  return popover;
}

bool SupportSettingsFooter::privacyDetailsShown() const { return privacyDetails_->isVisible(); }

void SupportSettingsFooter::showPrivacyDetails() {
  privacyDetails_->adjustSize();
  // A popup is placed in screen coordinates, so the button's lower left corner has to be mapped
  // first. For a button 24 pixels high that is the local point (0, 24).
  privacyDetails_->move(infoButton_->mapToGlobal(QPoint(0, infoButton_->height())));
  privacyDetails_->show();
}

void SupportSettingsFooter::refresh() {
  // Without the blockers, setChecked() would emit toggled and send the facade's own value back to
  // it as a new choice. Turning the usage box on here would then save the setting again and queue
  // another appOpened event.
  const QSignalBlocker usageBlocker(usage_);
  const QSignalBlocker cityBlocker(city_);
  usage_->setChecked(facade_.enabled());
  city_->setChecked(facade_.locationEnabled());
  usage_->setEnabled(facade_.configured());
  // City depends on usage: with usage off the box keeps its check mark but is greyed out, and it
  // becomes available again when enabledChanged leads back here.
  city_->setEnabled(facade_.configured() && facade_.enabled());
}

}  // namespace tovrin::ui

/*
 * Builds a welcome page for setting up speech transcription, entirely in the constructor and from
 * its arguments. The installed flag selects the texts and buttons, busy adds a progress row and
 * disables the buttons, and an error adds a message and rewords the download button. Clicks are
 * passed to the two callbacks; the page itself neither downloads nor navigates.
 */
#include "ui/ParakeetOnboarding.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/AppTheme.h"
#include "ui/Styling.h"
#include "ui/SymbolView.h"

namespace tovrin::ui {
namespace {

constexpr int kContentWidth = 540;
constexpr int kPadding = 40;
constexpr int kLargeControlHeight = 32;

// The name becomes the object name, by which findChild() or a style sheet can pick out the label.
QLabel* plainLabel(const QString& text, const QFont& font, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);  // the product name and the error come from the host
  label->setWordWrap(true);
  label->setFont(font);
  return label;
}

QFont titleFont() {
  QFont font = fontFor(TextStyle::body);
  // Scales with the application font: a 13 point body gives 28 points, a 10 point body about 21.5.
  // fontFor() has set a positive point size, so the product is valid even if the application font
  // is sized in pixels.
  font.setPointSizeF(font.pointSizeF() * 28 / 13);
  font.setWeight(QFont::Medium);
  font.setStyleHint(QFont::Serif);
  font.setFamily(QStringLiteral("serif"));
  return font;
}

QFont subtitleFont() {
  QFont font = fontFor(TextStyle::title3);
  // fontFor() returns this style in demi-bold, so the weight is lowered here.
  font.setWeight(QFont::Medium);
  return font;
}

QPushButton* largeButton(const QString& title, const char* name, bool enabled, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(name);
  button->setMinimumHeight(kLargeControlHeight);
  button->setEnabled(enabled);
  withoutFocusEffect(button);
  return button;
}

}  // namespace

QString ParakeetOnboarding::symbolFor(const QString& product) {
  // The match is exact and case-sensitive; any other product name gets the microphone symbol.
  return product == QStringLiteral("Calls") ? QStringLiteral("waveform") : QStringLiteral("mic.fill");
}

ParakeetOnboarding::ParakeetOnboarding(const QString& product, bool installed, bool busy, const QString& message,
                                       const std::optional<QString>& error, std::function<void()> install,
                                       std::function<void()> continueAction, QWidget* parent)
    : QWidget(parent) {
  // A plain child widget doesn't fill its own background, so without this the window colour set
  // below would not be painted when the page sits inside another widget.
  setAutoFillBackground(true);
  adjustPalette(this, [](QPalette& palette) {
    palette.setColor(QPalette::Window, AppTheme::background().resolved(palette));
  });
  applyTint(this);

  auto* content = new QWidget(this);
  content->setObjectName("content");
  // The margins count towards the widget's width, so both are added: 540 + 2 * 40 = 620 leaves 540
  // for the content.
  content->setMaximumWidth(kContentWidth + 2 * kPadding);
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  stack->setSpacing(24);

  auto* symbol = new SymbolView(symbolFor(product), AppTheme::accent(), QSize(45, 42), content);
  symbol->setObjectName("symbol");
  stack->addWidget(symbol, 0, Qt::AlignLeft);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(10);
  texts->addWidget(plainLabel(tr("Welcome to Tovrin ") + product, titleFont(), "title", content));
  texts->addWidget(plainLabel(installed ? tr("Parakeet is already on this computer.")
                                        : tr("Set up private transcription."),
                              subtitleFont(), "subtitle", content));
  auto* explanation = plainLabel(
      installed ? tr("Tovrin Calls and Dictation share the same speech model. You can use it here without "
                     "downloading another copy.")
                : tr("Download Parakeet once to turn speech into text on your computer. Tovrin Calls and Dictation "
                     "will both use it. Audio stays on this computer."),
      fontFor(TextStyle::body), "explanation", content);
  applySecondaryStyle(explanation);
  texts->addWidget(explanation);
  stack->addLayout(texts);

  // The row exists only if the page is built while busy. It has no percentage to show, hence the 0
  // to 0 range, and an empty message falls back to a general one.
  if (busy) {
    auto* progressRow = new QWidget(content);
    progressRow->setObjectName("progressRow");
    auto* row = new QHBoxLayout(progressRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* indicator = new QProgressBar(progressRow);
    indicator->setObjectName("progressIndicator");
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedSize(48, 10);
    row->addWidget(indicator);
    row->addWidget(plainLabel(message.isEmpty() ? tr("Preparing Parakeet…") : message, fontFor(TextStyle::callout),
                              "progressMessage", progressRow),
                   1);
    stack->addWidget(progressRow);
  }

  // Shown whenever an error is given, whatever the installed and busy flags say. The text can be
  // selected by mouse and keyboard, so that it can be copied.
  if (error) {
    auto* errorLabel = plainLabel(*error, fontFor(TextStyle::callout), "error", content);
    errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    adjustPalette(errorLabel, [](QPalette& palette) {
      palette.setColor(QPalette::WindowText, AppTheme::warning().resolved(palette));
    });
    stack->addWidget(errorLabel);
  }

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(16);
  // An installed model leaves only one way on. Otherwise the user may download or postpone, and
  // postponing runs the same callback as Continue.
  if (installed) {
    auto* continueButton = largeButton(tr("Continue"), "continue", !busy, content);
    applyProminentStyle(continueButton);
    // The callback is copied into the connection and so outlives the constructor's arguments.
    // Calling an empty std::function throws, so continueAction must always be set, and install
    // whenever the model is not installed.
    connect(continueButton, &QPushButton::clicked, this, [continueAction] { continueAction(); });
    buttons->addWidget(continueButton);
  } else {
    auto* download =
        largeButton(error ? tr("Try download again") : tr("Download Parakeet"), "download", !busy, content);
    applyProminentStyle(download);
    connect(download, &QPushButton::clicked, this, [install] { install(); });
    auto* later = largeButton(tr("Set up later"), "setUpLater", !busy, content);
    connect(later, &QPushButton::clicked, this, [continueAction] { continueAction(); });
    buttons->addWidget(download);
    buttons->addWidget(later);
  }
  // Takes up the spare width, so the buttons keep their size at the left.
  buttons->addStretch(1);
  stack->addLayout(buttons);

  if (!installed) {
    auto* caption = plainLabel(
        tr("Internet is needed for the initial download. You can explore the app first and set up transcription "
           "later."),
        fontFor(TextStyle::caption), "internetCaption", content);
    applySecondaryStyle(caption);
    stack->addWidget(caption);
  }

  // The content keeps to its width at the left of a centred column.
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  row->addWidget(content, 0, Qt::AlignLeft);
  row->addStretch(1);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  // Equal stretches above and below the row centre the content vertically.
  page->addStretch(1);
  page->addLayout(row);
  page->addStretch(1);
}

}  // namespace tovrin::ui

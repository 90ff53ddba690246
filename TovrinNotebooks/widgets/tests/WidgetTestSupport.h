// Shared pieces of the window tests: the Qt application (offscreen), a home
// folder of the test program's own, finding widgets, a speaker that makes no
// sound, and files of each kind the window imports. Running the event loop
// until something holds, the gate and the hooked store come from the support
// shared with the view models' tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

#include "EventLoop.h"
#include "Gate.h"
#include "HookedStore.h"
#include "PdfFixture.h"
#include "ScopedEnv.h"
#include "TemporaryFolder.h"
#include "core/Recording.h"
#include "core/RecordingFile.h"
#include "notebooks/Speaker.h"

// Failure messages show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tovrin::notebooks::testing {

inline QApplication& application() {
  static int argc = 1;
  static char name[] = "TovrinNotebooksWidgetsTests";
  static char* argv[] = {name, nullptr};
  static QApplication* const app = new QApplication(argc, argv);
  return *app;
}

// HOME and the XDG folders point into a fresh folder for the whole program,
// so no test reads or writes the user's own files.
class TemporaryHome : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<tovrin::testing::TemporaryFolder>();
    for (const auto& [variable, name] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"},
                                         {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"}}) {
      std::filesystem::create_directories(*folder_ / name);
      variables_.push_back(std::make_unique<tovrin::testing::ScopedEnv>(variable, (*folder_ / name).c_str()));
    }
  }
  void TearDown() override {
    variables_.clear();
    folder_.reset();
  }

 private:
  std::unique_ptr<tovrin::testing::TemporaryFolder> folder_;
  std::vector<std::unique_ptr<tovrin::testing::ScopedEnv>> variables_;
};
inline ::testing::Environment* const kTemporaryHome = ::testing::AddGlobalTestEnvironment(new TemporaryHome);

// The visible top-level widget of type T, if there is one.
template <class T>
T* shownWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<T*>(widget); found != nullptr && found->isVisible()) return found;
  }
  return nullptr;
}

// The button of `parent` (or of its children) that reads `text`.
inline QAbstractButton* buttonNamed(const QWidget* parent, const QString& text) {
  for (QAbstractButton* button : parent->findChildren<QAbstractButton*>()) {
    if (button->text() == text) return button;
  }
  ADD_FAILURE() << "No button " << text.toStdString();
  return nullptr;
}

class SilentSpeaker final : public Speaker {
 public:
  std::vector<Voice> voices() override { return installed; }
  void speak(const QString& text, const Voice&) override { spoken.push_back(text); }
  void stop() override {
    ++stops;
    if (onStop) onStop();
  }

  std::vector<Voice> installed{{QStringLiteral("English"), QLocale(QLocale::English)}};
  std::vector<QString> spoken;
  int stops = 0;
  std::function<void()> onStop;
};

inline std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

// A PDF with one page per text.
inline std::filesystem::path writePdf(const std::filesystem::path& path, const std::vector<std::string>& pages) {
  std::vector<PdfPage> pdfPages;
  for (const std::string& text : pages) pdfPages.push_back({std::vector<std::string>{text}});
  std::filesystem::create_directories(path.parent_path());
  PdfFixture::write(path, pdfPages);
  return path;
}

// A recording file of the family's call recorder with one segment per text.
inline std::filesystem::path writeRecording(const std::filesystem::path& path, const std::string& title,
                                            const std::vector<std::string>& segments) {
  core::Recording recording = core::Recording::make(title);
  recording.state = "done";
  double start = 0;
  for (const std::string& text : segments) {
    recording.segments.push_back(core::TranscriptSegment::make(start, start + 10, "Me", text));
    start += 10;
  }
  recording.duration = start;
  std::filesystem::create_directories(path.parent_path());
  core::RecordingFile::write(path, recording);
  return path;
}

}  // namespace tovrin::notebooks::testing

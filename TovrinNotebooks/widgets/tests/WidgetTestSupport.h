// Shared pieces of the window tests: the Qt application (offscreen), a home
// folder of the test program's own, running the event loop until something
// holds, a speaker that makes no sound, a store whose source additions wait
// at a gate, and files of each kind the window imports.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

#include "TemporaryFolder.h"
#include "core/Recording.h"
#include "core/RecordingFile.h"
#include "notebookcore/NotebookStore.h"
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
      setenv(variable, (*folder_ / name).c_str(), 1);
    }
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<tovrin::testing::TemporaryFolder> folder_;
};
inline ::testing::Environment* const kTemporaryHome = ::testing::AddGlobalTestEnvironment(new TemporaryHome);

// Runs the event loop until `done` holds or `limit` passes; true when it held.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  application();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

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

// Holds the threads that reach wait() while it is closed. It starts closed.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // From now on, threads wait again; waiting() counts from 0.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
    waiting_ = 0;
  }
  // The threads that reached wait() since the gate was made or last closed.
  int waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// A real store whose every addSource first waits at `gate`, so an import
// stays running for as long as a test wants.
class GatedStore final : public notebookcore::NotebookStore {
 public:
  GatedStore(const std::filesystem::path& root, std::shared_ptr<Gate> gate)
      : NotebookStore(root), gate_(std::move(gate)) {}

  notebookcore::NotebookSource addSource(const foundation::Uuid& notebookID, std::string_view title,
                                         std::string_view text, std::string_view locator) override {
    gate_->wait();
    return NotebookStore::addSource(notebookID, title, text, locator);
  }

 private:
  std::shared_ptr<Gate> gate_;
};

inline std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

// A PDF with one page per text, each set in Helvetica.
inline std::filesystem::path writePdf(const std::filesystem::path& path, const std::vector<std::string>& pages) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (const std::string& text : pages) {
    const std::string content = "BT /F1 12 Tf 72 720 Td (" + text + ") Tj ET";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    const std::size_t contentNumber = objects.size();
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(contentNumber) + " 0 R >>");
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t index = 0; index < objects.size(); ++index) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(index + 1) + " 0 obj\n" + objects[index] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return writeFile(path, pdf);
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

// A scripted speech toolkit for the transcriber's own logic: the model
// "loads" instantly (or after a set delay, or fails as a damaged file), and
// every transcription returns the scripted result while the calls are
// recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/Cancellation.h"
#include "speech/SpeechToolkit.h"

namespace tovrin::core::testing {

// Managers hold the toolkit through shared_from_this, so it must be owned by a std::shared_ptr, as
// std::make_shared gives; a toolkit on the stack would make makeAsrManager throw
// std::bad_weak_ptr. mutex_ guards the script and the recorded models, samples and layers, while
// the flags and counters are atomics that need no lock.
class ScriptedToolkit : public speech::SpeechToolkit, public std::enable_shared_from_this<ScriptedToolkit> {
 public:
  struct Loaded {
    std::string file;
    speech::ComputeUnits units;
  };

  explicit ScriptedToolkit(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // What the next transcriptions return.
  void script(speech::AsrResult result) {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
  }

  std::atomic<bool> present{true};
  std::atomic<bool> downloadFails{false};
  std::atomic<bool> damaged{false};
  // Neither atomic nor guarded by mutex_, so set it before another thread may be loading a
  // manager.
  std::chrono::milliseconds loadDelay{0};

  // Raised at the end of Manager::load, after the delay and after the models are stored, so a test
  // that waits for this count can then read lastModels().
  std::atomic<int> managersLoaded{0};
  std::atomic<int> downloads{0};
  std::atomic<int> fileTranscriptions{0};
  std::atomic<int> sampleTranscriptions{0};

  // Hands out a copy made under the lock, so a test can look through it while another thread
  // records more.
  std::vector<Loaded> loadedModels() {
    std::lock_guard lock(mutex_);
    return loaded_;
  }
  speech::AsrModels lastModels() {
    std::lock_guard lock(mutex_);
    return models_;
  }
  std::vector<float> lastSamples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  std::vector<int> decoderLayers() {
    std::lock_guard lock(mutex_);
    return layers_;
  }

  std::filesystem::path modelDirectory() const override { return folder_; }
  // The path must equal folder_ as written: std::filesystem::path compares the text, so another
  // spelling of the same folder gives false.
  bool modelsExist(const std::filesystem::path& directory) const override {
    return present && directory == folder_;
  }
  // A failed download is counted too, but leaves present as it was. After a success
  // modelsExist(folder_) is true, even if present began as false.
  std::filesystem::path downloadModels(std::stop_token stop) override {
    checkCancelled(stop);
    ++downloads;
    if (downloadFails) throw std::runtime_error("The download failed.");
    present = true;
    return folder_;
  }
  // The attempt is recorded before the damage check, so loadedModels() also lists files whose load
  // threw.
  speech::LoadedModel loadModel(const std::filesystem::path& file,
                                const speech::ModelConfiguration& configuration) override {
    std::lock_guard lock(mutex_);
    loaded_.push_back({file.filename().string(), configuration.computeUnits});
    if (damaged) throw std::runtime_error("The model file " + file.string() + " is damaged.");
    return {file, configuration, nullptr};
  }
  // Returns a new manager per call; its shared pointer keeps this toolkit alive for as long as the
  // manager lives.
  std::shared_ptr<speech::AsrManager> makeAsrManager(const speech::AsrConfiguration&) override {
    return std::make_shared<Manager>(shared_from_this());
  }

 private:
  class Manager : public speech::AsrManager {
   public:
    explicit Manager(std::shared_ptr<ScriptedToolkit> toolkit) : toolkit_(std::move(toolkit)) {}
    void load(speech::AsrModels models) override {
      // Sleeps before taking the lock, so other threads can still script results or read the
      // records during a long load.
      std::this_thread::sleep_for(toolkit_->loadDelay);
      {
        std::lock_guard lock(toolkit_->mutex_);
        toolkit_->models_ = std::move(models);
      }
      ++toolkit_->managersLoaded;
    }
    speech::AsrResult transcribe(const std::filesystem::path&, speech::DecoderState& state,
                                 std::stop_token) override {
      ++toolkit_->fileTranscriptions;
      return toolkit_->result(state);
    }
    speech::AsrResult transcribe(std::span<const float> samples, speech::DecoderState& state,
                                 std::stop_token) override {
      ++toolkit_->sampleTranscriptions;
      {
        // The span merely borrows the caller's buffer, so the samples are copied, replacing those
        // of the previous call. The inner block must end before result() runs: it locks the same
        // non-recursive mutex and would deadlock.
        std::lock_guard lock(toolkit_->mutex_);
        toolkit_->samples_.assign(samples.begin(), samples.end());
      }
      return toolkit_->result(state);
    }

   private:
    std::shared_ptr<ScriptedToolkit> toolkit_;
  };

  // Both transcribe overloads end here, so layers_ gains one entry per transcription, in call
  // order. The script is copied rather than used up and serves until script() replaces it.
  speech::AsrResult result(const speech::DecoderState& state) {
    std::lock_guard lock(mutex_);
    layers_.push_back(state.layers());
    return result_;
  }

  std::filesystem::path folder_;
  std::mutex mutex_;
  speech::AsrResult result_;
  std::vector<Loaded> loaded_;
  speech::AsrModels models_;
  std::vector<float> samples_;
  std::vector<int> layers_;
};

}  // namespace tovrin::core::testing

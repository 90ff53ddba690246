/*
 * Runs ModelLibrary's downloads from start to end against a fake repository and a temporary Models
 * folder. A job runs in the background: it reads the manifest, fills a "download-" folder file by
 * file and ends as a folder under the job's name, so the tests start a job and then poll its
 * status. The fake's Config decides what is served, stalled, redirected or refused, and its
 * request counts show what the library really fetched. Tests that stall a transfer wait for its
 * request to arrive before they cancel or close the library.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

#include "FakeModelRepository.h"
#include "ModelFolderFixture.h"
#include "TemporaryFolder.h"
#include "notebookcore/ModelLibrary.h"
#include "notebookcore/NotebookError.h"

namespace tovrin::notebookcore {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tovrin::testing::TemporaryFolder;
using testing::FakeModelRepository;
using testing::listing;
using testing::readWhole;
using testing::writeFile;
using Config = FakeModelRepository::Config;

// Waits up to a generous bound; the jobs here take milliseconds.
void waitUntil(const std::function<bool()>& condition) {
  // The steady clock keeps the limit right even if the system time is changed during a run.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    // A fatal assertion returns from this function alone, so after a timeout the calling test goes
    // on and its later checks may fail too.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out";
    std::this_thread::sleep_for(2ms);
  }
}

class ModelLibraryDownload : public ::testing::Test {
 protected:
  static constexpr const char* kJob = "google--gemma-4-e2b";

  // Polls until the job leaves the downloading state and returns the last state read. After a
  // timeout that is still a downloading state, which the callers' status checks then report.
  ModelDownload waitForEnd() {
    ModelDownload state;
    waitUntil([&] {
      state = library_->downloadStatus(kJob);
      return state.status != ModelDownload::kDownloading;
    });
    return state;
  }

  ModelDownload download() {
    // startDownload must return while the job is still running, so its result is the downloading
    // state and the final one comes from polling.
    EXPECT_EQ(library_->startDownload("google/gemma-4-e2b").status, ModelDownload::kDownloading);
    return waitForEnd();
  }

  fs::path root() const { return temp_ / "Models"; }
  fs::path partial() const { return root() / "download-google--gemma-4-e2b"; }
  fs::path installed() const { return root() / kJob; }
  // Sums the sizes of the files the fake holds, including those the library skips. Edits made
  // through editManifest don't change it, and revision.txt counts only if a test adds it as a
  // served file.
  std::uint64_t servedBytes() {
    return repo_.with([](Config& c) {
      std::uint64_t total = 0;
      for (const auto& [name, contents] : c.files) total += contents.size();
      return total;
    });
  }

  // Index 1 is the entry whose folder name equals kJob. The order of these members matters: the
  // repository is built from the entry, and the library needs the folder and the repository's
  // address. Destruction runs in reverse, so the library goes first, while its server and folder
  // still exist.
  const ModelCatalog& entry_ = ModelCatalog::all()[1];
  TemporaryFolder temp_;
  FakeModelRepository repo_{entry_};
  std::unique_ptr<ModelLibrary> library_ = std::make_unique<ModelLibrary>(temp_ / "Models", repo_.url());
};

TEST_F(ModelLibraryDownload, FullDownloadInstallsAValidFolder) {
  repo_.with([](Config& c) {
    c.files["chat_template.jinja"] = "{{ messages }}";
    c.files["LICENSE"] = "licence";
    c.files["README.md"] = "# read me";
    c.files["tokenizer.model"] = "sentencepiece";
    c.files["image.png"] = "png";
    c.files["original/params.json"] = "{}";
  });
  const ModelDownload end = download();
  EXPECT_EQ(end.status, ModelDownload::kCompleted);
  EXPECT_EQ(end.job_id, kJob);
  EXPECT_EQ(end.error, std::nullopt);
  // "png" is 3 bytes and "{}" is 2. Skipped files must be missing from the total as well as from
  // the folder, or progress could not reach the total.
  const std::uint64_t kept = servedBytes() - 3 - 2;  // without image.png and original/params.json
  EXPECT_EQ(end.total_size_bytes, kept);
  EXPECT_EQ(end.downloaded_bytes, kept);

  EXPECT_NO_THROW(ModelLibrary::validateFolder(installed(), entry_));
  EXPECT_EQ(readWhole(installed() / "revision.txt"), "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(listing(installed()),
            (std::vector<std::string>{"LICENSE", "README.md", "chat_template.jinja", "config.json",
                                      "model.safetensors", "revision.txt", "tokenizer.json", "tokenizer.model",
                                      "tokenizer_config.json"}));
  // The partial folder must be gone once the model is installed under its final name.
  EXPECT_EQ(listing(root()), std::vector<std::string>{kJob});
  EXPECT_EQ(repo_.fileRequests("image.png"), 0);
  EXPECT_EQ(repo_.fileRequests("original/params.json"), 0);
  EXPECT_EQ(library_->installed().size(), 1u);

  // Installed now: nothing starts, and the job's last state stays.
  EXPECT_EQ(library_->startDownload("google--gemma-4-e2b"),
            (ModelDownload{kJob, ModelDownload::kAlreadyDownloaded, {}, {}, {}}));
  EXPECT_EQ(library_->downloadStatus(kJob), end);
  // Still one manifest request, so the second start was answered from the installed folder without
  // asking the repository.
  EXPECT_EQ(repo_.manifestRequests(), 1);
}

TEST_F(ModelLibraryDownload, CancelPausesAndTheNextStartReusesCompletedFiles) {
  repo_.with([](Config& c) { c.stalled.insert("model.safetensors"); });
  library_->startDownload("google/gemma-4-e2b");
  // Files are fetched one after another, so once the weights are requested config.json is already
  // complete. That makes the listing below predictable.
  waitUntil([&] { return repo_.fileRequests("model.safetensors") == 1; });

  // A second start while it runs returns the running state and starts nothing.
  EXPECT_EQ(library_->startDownload("google/gemma-4-e2b").status, ModelDownload::kDownloading);
  EXPECT_EQ(repo_.manifestRequests(), 1);

  const auto started = std::chrono::steady_clock::now();
  library_->cancelDownload(kJob);
  const ModelDownload paused = waitForEnd();
  // The stalled transfer would not end by itself, so a quick end shows that cancelling interrupts
  // a transfer in progress.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(paused.status, ModelDownload::kPaused);
  EXPECT_EQ(paused.error, std::nullopt);
  const std::uint64_t configSize = repo_.with([](Config& c) { return c.files["config.json"].size(); });
  ASSERT_TRUE(paused.downloaded_bytes.has_value());
  // A lower bound only, because bytes of the stalled file may or may not be counted at the time of
  // the pause.
  EXPECT_GE(*paused.downloaded_bytes, configSize);
  EXPECT_EQ(paused.total_size_bytes, servedBytes());
  // The partial folder keeps the finished file and no transfer leftovers.
  EXPECT_EQ(listing(partial()), (std::vector<std::string>{"config.json", "revision.txt"}));

  repo_.with([](Config& c) { c.stalled.clear(); });
  EXPECT_EQ(download().status, ModelDownload::kCompleted);
  EXPECT_EQ(repo_.fileRequests("config.json"), 1);
  // One request for the stalled attempt and one for the complete one. config.json stays at one
  // because the kept copy is reused.
  EXPECT_EQ(repo_.fileRequests("model.safetensors"), 2);
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(ModelLibraryDownload, CancelWhileTheManifestStallsReturnsPromptly) {
  repo_.with([](Config& c) { c.stallManifest = true; });
  library_->startDownload("google/gemma-4-e2b");
  waitUntil([&] { return repo_.manifestRequests() == 1; });
  const auto started = std::chrono::steady_clock::now();
  library_->cancelDownload(kJob);
  // Without a manifest no sizes are known, so both byte counts stay empty, and the partial folder
  // has not been created yet.
  EXPECT_EQ(waitForEnd(), (ModelDownload{kJob, ModelDownload::kPaused, {}, {}, {}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_FALSE(fs::exists(partial()));
}

TEST_F(ModelLibraryDownload, ClosingTheLibraryStopsItsJobs) {
  repo_.with([](Config& c) { c.stalled.insert("model.safetensors"); });
  library_->startDownload("google/gemma-4-e2b");
  waitUntil([&] { return repo_.fileRequests("model.safetensors") == 1; });
  const auto started = std::chrono::steady_clock::now();
  // Destroys the library while its job is stalled. The destructor has to stop the job, and the
  // listing is checked right after it with no further waiting.
  library_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(listing(partial()), (std::vector<std::string>{"config.json", "revision.txt"}));
}

// A revision file that cannot be read as text says nothing about the files
// beside it: the job resumes, reusing what verifies, and records the revision.
TEST_F(ModelLibraryDownload, ARevisionFileThatIsNotTextResumes) {
  fs::create_directories(partial());
  writeFile(partial() / "revision.txt", "\xff\xfe");  // not UTF-8
  // The contents must match the served file exactly, since a kept file is reused only when it
  // verifies. Zero requests for it below prove the reuse.
  writeFile(partial() / "config.json", repo_.with([](Config& c) { return c.files["config.json"]; }));
  EXPECT_EQ(download().status, ModelDownload::kCompleted);
  EXPECT_EQ(repo_.fileRequests("config.json"), 0);
  EXPECT_EQ(readWhole(installed() / "revision.txt"), repo_.sha());
}

TEST_F(ModelLibraryDownload, FollowsARedirectToTheFile) {
  repo_.with([](Config& c) { c.redirected.insert("model.safetensors"); });
  EXPECT_EQ(download().status, ModelDownload::kCompleted);
  EXPECT_EQ(repo_.requests("/cdn/model.safetensors"), 1);
}

TEST_F(ModelLibraryDownload, FilesWithoutSizeOrHash) {
  repo_.with([](Config& c) {
    c.editManifest = [](nlohmann::json& manifest) {
      for (auto& sibling : manifest["siblings"]) {
        // One file loses its size and another its hash; both are optional and the download must
        // still complete.
        if (sibling["rfilename"] == "tokenizer.json") sibling.erase("size");
        if (sibling["rfilename"] == "tokenizer_config.json") sibling["lfs"] = nullptr;
      }
    };
  });
  const ModelDownload end = download();
  EXPECT_EQ(end.status, ModelDownload::kCompleted);
  const std::uint64_t tokenizer = repo_.with([](Config& c) { return c.files["tokenizer.json"].size(); });
  // A file without a size adds nothing to the total but its bytes still count as downloaded, so
  // here the downloaded count ends above the total.
  EXPECT_EQ(end.total_size_bytes, servedBytes() - tokenizer);
  EXPECT_EQ(end.downloaded_bytes, servedBytes());
}

TEST_F(ModelLibraryDownload, ManifestNamesNeverBecomePaths) {
  // Names that climb out of the folder, name a subfolder, hold a space, a control character or a
  // backslash, or end in an upper-case suffix. The explicit length 8 keeps the text after the
  // embedded zero, where a plain literal would stop at "n". revision.txt looks ordinary but is the
  // name the library uses for its own record.
  const std::vector<std::string> hostile = {"../x.json",      "a/b.json",        "..",
                                            ".",              "x y.json",        "X.JSON",
                                            std::string("n\0l.json", 8), "\u202Enosj.txt", "/etc/x.json",
                                            "a\\b.json",      "revision.txt"};
  repo_.with([&](Config& c) {
    for (const auto& name : hostile) c.files[name] = "{}";
  });
  EXPECT_EQ(download().status, ModelDownload::kCompleted);
  // Checks the requests too, since a refused name must not even be fetched.
  for (const auto& path : repo_.requestedPaths()) {
    EXPECT_TRUE(path.starts_with("/api/models/") || path.ends_with("/config.json") || path.ends_with("/tokenizer.json") ||
                path.ends_with("/tokenizer_config.json") || path.ends_with("/model.safetensors"))
        << path;
  }
  // A name with ".." would land beside the partial folder or above it, so both levels are listed.
  EXPECT_EQ(listing(temp_.path()), std::vector<std::string>{"Models"});
  EXPECT_EQ(listing(root()), std::vector<std::string>{kJob});
  EXPECT_EQ(listing(installed()), (std::vector<std::string>{"config.json", "model.safetensors", "revision.txt",
                                                            "tokenizer.json", "tokenizer_config.json"}));
  // The served revision.txt holds "{}", so finding the revision here shows that the library's own
  // file was not replaced.
  EXPECT_EQ(readWhole(installed() / "revision.txt"), "0123456789abcdef0123456789abcdef01234567");
}

// One failing download per case: its status, message and what it leaves.
TEST_F(ModelLibraryDownload, Failures) {
  // Returns a manifest editor that applies the edit to the entry with the given name. Name and
  // edit are captured by value because the editor runs later, when the manifest is served.
  const auto editFile = [](const std::string& name, std::function<void(nlohmann::json&)> edit) {
    return [name, edit](nlohmann::json& manifest) {
      for (auto& sibling : manifest["siblings"]) {
        if (sibling["rfilename"] == name) edit(sibling);
      }
    };
  };
  // Returns a manifest editor that removes one entry. It leaves the loop right after the erase,
  // which invalidates the iterator.
  const auto dropFile = [](const std::string& name) {
    return [name](nlohmann::json& manifest) {
      auto& siblings = manifest["siblings"];
      for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if ((*it)["rfilename"] == name) {
          siblings.erase(it);
          return;
        }
      }
    };
  };
  struct Case {
    const char* name;
    // Runs before the download starts. It can change what is served, prepare the partial folder,
    // or both.
    std::function<void(Config&, const fs::path& partial)> setup;
    std::string error;  // empty: any description of the file system
    std::vector<std::string> left;  // the partial folder's listing afterwards; empty: no folder
  };
  // The listing when every file has arrived and the failure comes at the last steps, on checking
  // the model or moving the folder into place.
  const std::vector<std::string> all = {"config.json", "model.safetensors", "revision.txt", "tokenizer.json",
                                        "tokenizer_config.json"};
  const Case cases[] = {
      {"manifest 404", [](Config& c, const fs::path&) { c.manifestStatus = 404; },
       "The model download could not be completed. Check your connection and retry.", {}},
      {"file 500", [](Config& c, const fs::path&) { c.fileStatus["tokenizer.json"] = 500; },
       "The model download could not be completed. Check your connection and retry.",
       {"config.json", "model.safetensors", "revision.txt"}},
      {"short revision", [](Config& c, const fs::path&) { c.sha = "abc"; }, "Invalid model revision.", {}},
      {"revision not hexadecimal", [](Config& c, const fs::path&) { c.sha = std::string(39, 'a') + "g"; },
       "Invalid model revision.", {}},
      {"no config.json", [&](Config& c, const fs::path&) { c.editManifest = dropFile("config.json"); },
       "The model download is incomplete.", {}},
      {"no safetensors", [&](Config& c, const fs::path&) { c.editManifest = dropFile("model.safetensors"); },
       "The model download is incomplete.", {}},
      {"changed revision",
       [&](Config&, const fs::path& partial) {
         // Forty f's form a valid revision that differs from the served one, so the job must
         // refuse to mix files of two revisions.
         fs::create_directories(partial);
         writeFile(partial / "revision.txt", std::string(40, 'f'));
       },
       "The publisher changed this partial download. Remove its download folder from Models and retry.",
       {"revision.txt"}},
      {"partial file with another hash",
       [&](Config& c, const fs::path& partial) {
         fs::create_directories(partial);
         // The matching revision gets the job past the revision check, and the equal length below
         // leaves the hash as the one difference.
         writeFile(partial / "revision.txt", c.sha);
         writeFile(partial / "model.safetensors", std::string(c.files["model.safetensors"].size(), 'x'));
       },
       "A partial model file failed verification. Remove its download folder and retry.",
       {"config.json", "model.safetensors", "revision.txt"}},
      {"size differs",
       [&](Config& c, const fs::path&) {
         // One byte more than is really served, so the transfer itself succeeds and the size
         // comparison fails. The rejected file is not left behind.
         const auto size = c.files["tokenizer.json"].size() + 1;
         c.editManifest = editFile("tokenizer.json", [size](nlohmann::json& s) { s["size"] = size; });
       },
       "The downloaded file size does not match. Retry the download.",
       {"config.json", "model.safetensors", "revision.txt"}},
      {"hash differs",
       [&](Config& c, const fs::path&) {
         c.editManifest = editFile("tokenizer.json", [](nlohmann::json& s) { s["lfs"]["sha256"] = std::string(64, '0'); });
       },
       "Model file verification failed. Retry the download.", {"config.json", "model.safetensors", "revision.txt"}},
      {"upper-case hash",
       [&](Config& c, const fs::path&) {
         // The digest is right except for its case, so this pins that hashes are compared as
         // lower-case text. config.json comes first, which is why only revision.txt remains.
         std::string upper = testing::sha256Hex(c.files["config.json"]);
         for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         c.editManifest = editFile("config.json", [upper](nlohmann::json& s) { s["lfs"]["sha256"] = upper; });
       },
       "Model file verification failed. Retry the download.", {"revision.txt"}},
      {"other model's weights",
       [](Config& c, const fs::path&) { c.files["config.json"] = testing::configFor(ModelCatalog::all()[0]); },
       "These weights do not match the selected model.", all},
      {"no tokenizer.json", [&](Config& c, const fs::path&) { c.editManifest = dropFile("tokenizer.json"); }, "",
       {"config.json", "model.safetensors", "revision.txt", "tokenizer_config.json"}},
      {"final folder exists",
       [&](Config&, const fs::path& partial) { fs::create_directories(partial.parent_path() / kJob); }, "", all},
  };
  // Each case gets its own folder, repository and library, so files or job states from one cannot
  // affect the next.
  for (const Case& c : cases) {
    TemporaryFolder temp;
    FakeModelRepository repo(entry_);
    ModelLibrary library(temp / "Models", repo.url());
    const fs::path partial = temp / "Models" / "download-google--gemma-4-e2b";
    repo.with([&](Config& config) { c.setup(config, partial); });
    // Holds text only for the cases that prepare a partial folder, and is compared again after the
    // failure.
    const std::string revisionBefore = fs::exists(partial / "revision.txt") ? readWhole(partial / "revision.txt") : "";

    library.startDownload(kJob);
    ModelDownload end;
    waitUntil([&] {
      end = library.downloadStatus(kJob);
      return end.status != ModelDownload::kDownloading;
    });
    EXPECT_EQ(end.status, ModelDownload::kFailed) << c.name;
    // Fatal because the error is dereferenced next.
    ASSERT_TRUE(end.error.has_value()) << c.name;
    if (c.error.empty()) {
      EXPECT_FALSE(end.error->empty()) << c.name;
    } else {
      EXPECT_EQ(*end.error, c.error) << c.name;
    }
    if (c.left.empty()) {
      EXPECT_FALSE(fs::exists(partial)) << c.name;
    } else {
      EXPECT_EQ(listing(partial), c.left) << c.name;
    }
    if (!revisionBefore.empty()) {
      // A failed job must not rewrite the recorded revision. In the changed revision case the
      // forty f's must still be there, or a retry would accept files of the older revision.
      EXPECT_EQ(readWhole(partial / "revision.txt"), revisionBefore) << c.name;
    }
    // No failure may leave something that counts as installed, not even the empty final folder
    // made by the last case. The base exception type covers the different errors this may raise.
    EXPECT_THROW(library.folder(kJob), std::exception) << c.name;
  }
}

TEST_F(ModelLibraryDownload, AJobThatFailsAtOnceLeavesNothingThatBlocksARetry) {
  repo_.with([](Config& c) { c.manifestStatus = 503; });
  EXPECT_EQ(download().status, ModelDownload::kFailed);
  repo_.with([](Config& c) { c.manifestStatus = 200; });
  // The failed job is still remembered by the library, yet a new start must replace it. The second
  // manifest request shows that it really ran again.
  EXPECT_EQ(download().status, ModelDownload::kCompleted);
  EXPECT_EQ(repo_.manifestRequests(), 2);
}

TEST_F(ModelLibraryDownload, HugeManifestSizesDoNotWrapAround) {
  repo_.with([](Config& c) {
    c.editManifest = [](nlohmann::json& manifest) {
      for (auto& sibling : manifest["siblings"]) {
        // With the other files' sizes added, a plain 64-bit sum would wrap round to a small
        // number. The total must stop at the maximum instead, and the job then fails on the size
        // of this file.
        if (sibling["rfilename"] == "tokenizer_config.json") sibling["size"] = std::numeric_limits<std::uint64_t>::max();
      }
    };
  });
  const ModelDownload end = download();
  EXPECT_EQ(end.error, "The downloaded file size does not match. Retry the download.");
  EXPECT_EQ(end.total_size_bytes, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(ModelLibraryDownload, MalformedManifestFailsWithTheDecodersText) {
  // The revision is a number where text is expected. The message must name the key, so that the
  // failure can be traced to the manifest.
  repo_.with([](Config& c) { c.manifestBody = R"({"sha": 7})"; });
  const ModelDownload end = download();
  EXPECT_EQ(end.status, ModelDownload::kFailed);
  ASSERT_TRUE(end.error.has_value());
  EXPECT_NE(end.error->find("sha"), std::string::npos) << *end.error;
}

TEST_F(ModelLibraryDownload, StatusWithoutAJobComesFromTheFolder) {
  // With neither a job nor an installed folder the state is paused with no sizes.
  EXPECT_EQ(library_->downloadStatus(kJob), (ModelDownload{kJob, ModelDownload::kPaused, {}, {}, {}}));
  testing::writeModelFolder(installed(), testing::validModelFiles(entry_));
  // By model id too: states are kept by job id, so it is derived as well.
  EXPECT_EQ(library_->downloadStatus("google/gemma-4-e2b"),
            (ModelDownload{kJob, ModelDownload::kCompleted, {}, {}, {}}));
  // Part of a name and an id in another case are both refused, as in the catalogue's own lookup.
  EXPECT_THROW(library_->downloadStatus("gemma"), NotebookError);
  EXPECT_THROW(library_->startDownload("Google/Gemma-4-E2B"), NotebookError);
  // Cancelling an unknown job does nothing; an exception here would fail the test.
  library_->cancelDownload("nothing-running");
  // All of the calls above are answered locally, without a single request.
  EXPECT_TRUE(repo_.requestedPaths().empty());
}

}  // namespace
}  // namespace tovrin::notebookcore

#include "speech/SharedModelToolkit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "LocalHttpServer.h"
#include "ScopedEnv.h"
#include "TemporaryFolder.h"
#include "foundation/AtomicFile.h"
#include "foundation/Cancellation.h"
#include "foundation/Json.h"
#include "foundation/Sha256.h"
#include "parakeet/Checkpoint.h"
#include "NemoWriter.h"
#include "TinyParakeet.h"

namespace tovrin::speech {
namespace {

namespace fs = std::filesystem;
using net::testing::LocalHttpServer;
using tovrin::testing::ScopedEnv;
using tovrin::testing::TemporaryFolder;

constexpr const char* kRepository = "nvidia/parakeet-tdt-0.6b-v3";
// Both the path at the root of the repository and the name of the file on disk.
constexpr const char* kModelFile = "parakeet-tdt-0.6b-v3.nemo";

// A model repository on 127.0.0.1 in the Hugging Face layout. Files whose
// path is in `lfs` are listed with their SHA-256, as large files are.
class FakeRepository {
 public:
  // Contents by path. The listing takes its sizes and hashes from here, so a differing entry in
  // `served` looks to the client like damage on the way.
  std::map<std::string, std::string> files;
  std::map<std::string, bool> lfs;
  std::map<std::string, std::string> served;  // what is sent, when it differs from what is listed
  // Goes out with the usual listing as its body, so a client has to look at the status to notice a
  // refusal.
  int listingStatus = 200;

  FakeRepository() {
    server_.routes().Get(R"(/api/models/(.+)/tree/main)", [this](const httplib::Request& request,
                                                                  httplib::Response& response) {
      // The repository name holds a slash, which (.+) matches too. A listing asked for without
      // recursive=true gets 404.
      if (request.matches[1] != kRepository || request.get_param_value("recursive") != "true") {
        response.status = 404;
        return;
      }
      response.status = listingStatus;
      foundation::Json listing = foundation::Json::array();
      // An entry that is not a file, which the client has to pass over.
      listing.push_back({{"type", "directory"}, {"path", "assets"}, {"oid", "0"}, {"size", 0}});
      for (const auto& [path, contents] : files) {
        foundation::Json item{{"type", "file"}, {"path", path}, {"oid", "git"}, {"size", contents.size()}};
        // A path missing from `lfs` is added as false and listed without a SHA-256, leaving its
        // size as the means to check it.
        if (lfs[path]) {
          item["lfs"] = {{"oid", foundation::Sha256::hex(foundation::Sha256::of(contents))},
                         {"size", contents.size()},
                         {"pointerSize", 134}};
        }
        listing.push_back(item);
      }
      response.set_content(listing.dump(), "application/json");
    });
    server_.routes().Get(std::string("/") + kRepository + "/resolve/main/(.+)",
                         [this](const httplib::Request& request, httplib::Response& response) {
                           const std::string path = request.matches[1];
                           // The test thread reads the counts and ranges through requests() and
                           // lastRange(), which take the same lock.
                           std::lock_guard lock(mutex_);
                           // Counted before the lookup, so a request that ends in 404 counts as
                           // well.
                           ++requests_[path];
                           // A request without the header stores an empty string, which replaces
                           // the range of an earlier request.
                           ranges_[path] = request.get_header_value("Range");
                           const auto it = files.find(path);
                           if (it == files.end()) {
                             response.status = 404;
                             return;
                           }
                           const auto replaced = served.find(path);
                           // The whole body is set even when a range was asked for: httplib cuts
                           // out the range and answers 206 by itself.
                           response.set_content(replaced != served.end() ? replaced->second : it->second,
                                                "application/octet-stream");
                         });
    // Started after both routes are in place, so no request can come in before its handler exists.
    server_.start();
  }

  ModelDownloadSource source() const { return {server_.base(), kRepository, "main"}; }

  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }
  // The range the last request for `path` asked for; empty for the whole.
  std::string lastRange(const std::string& path) {
    std::lock_guard lock(mutex_);
    return ranges_[path];
  }

 private:
  LocalHttpServer server_;
  std::mutex mutex_;
  std::map<std::string, int> requests_;
  std::map<std::string, std::string> ranges_;
};

class SharedModelToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One file is wanted; the rest are there to be left alone. The entry under assets/ has the
    // model's file name, so a client that compares names without their folder would take the wrong
    // one.
    repository_.files = {
        {kModelFile, model_},
        {"config.json", "{}"},
        {"model.safetensors", std::string(1000, 'w')},
        {"README.md", "not part of the model"},
        {std::string("assets/") + kModelFile, "not the model"},
    };
    repository_.lfs[kModelFile] = true;
    repository_.lfs["model.safetensors"] = true;
  }

  // Lists hidden files too, so a partial download left behind shows up. Throws when the folder
  // does not exist, and the order is unspecified, which is why tests compare it with one name or
  // none.
  std::vector<std::string> folderNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(model_folder())) names.push_back(entry.path().filename());
    return names;
  }
  fs::path model_folder() const { return data_ / "tovrin-speech/models/parakeet-tdt-0.6b-v3"; }

  TemporaryFolder data_;
  // Has to follow `data_`, since members are initialised in the order of declaration and this one
  // reads its path.
  ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().c_str()};
  std::string model_ = testing::nemoArchive(*testing::makeTinyCheckpoint(testing::tinyHyperparameters(), 5));
  FakeRepository repository_;
};

TEST_F(SharedModelToolkitTest, TheModelFolderIsSharedUnderTheDataHome) {
  SharedModelToolkit toolkit(repository_.source());
  EXPECT_EQ(toolkit.modelDirectory(), model_folder());
  EXPECT_EQ(SpeechToolkit::system()->modelDirectory(), toolkit.modelDirectory());
}

TEST_F(SharedModelToolkitTest, ThePresenceCheckWantsTheModelFile) {
  SharedModelToolkit toolkit(repository_.source());
  const fs::path folder = data_ / "models";
  fs::create_directories(folder);
  EXPECT_FALSE(toolkit.modelsExist(folder));
  // The temporary stream closes at the end of the statement, so the file is there for the next
  // check. One byte is enough: presence is judged without looking at the contents.
  std::ofstream(folder / kModelFile) << "x";
  EXPECT_TRUE(toolkit.modelsExist(folder));
}

TEST_F(SharedModelToolkitTest, DownloadsTheModelFileAndNothingElse) {
  SharedModelToolkit toolkit(repository_.source());
  const fs::path folder = toolkit.downloadModels({});
  EXPECT_EQ(folder, toolkit.modelDirectory());
  EXPECT_TRUE(toolkit.modelsExist(folder));
  EXPECT_EQ(foundation::readFile(folder / kModelFile), model_);
  EXPECT_EQ(folderNames(), std::vector<std::string>{kModelFile});

  // Present: a second download fetches nothing.
  toolkit.downloadModels({});
  EXPECT_EQ(repository_.requests(kModelFile), 1);
}

TEST_F(SharedModelToolkitTest, ADamagedDownloadIsNeverPutInPlaceAndALaterOneStartsAgain) {
  SharedModelToolkit toolkit(repository_.source());
  std::string otherBytes = model_;
  // One flipped bit keeps the size right, so the hash has to catch it. The other two bodies are a
  // byte short and a byte long.
  otherBytes[otherBytes.size() / 2] ^= 1;
  for (const std::string& served : {otherBytes, model_.substr(0, model_.size() - 1), model_ + "x"}) {
    repository_.served[kModelFile] = served;
    EXPECT_THROW(toolkit.downloadModels({}), ModelDownloadError);
    EXPECT_FALSE(toolkit.modelsExist(toolkit.modelDirectory()));
    // Neither the model nor a partial file may stay, or the next attempt would go on from damaged
    // bytes.
    EXPECT_TRUE(folderNames().empty());
  }
  repository_.served.clear();
  toolkit.downloadModels({});
  EXPECT_TRUE(toolkit.modelsExist(toolkit.modelDirectory()));
  // Three damaged bodies and one good one, with one request each: a failed download is not retried
  // within the same call.
  EXPECT_EQ(repository_.requests(kModelFile), 4);
}

TEST_F(SharedModelToolkitTest, AnInterruptedDownloadGoesOnFromWhereItStopped) {
  SharedModelToolkit toolkit(repository_.source());
  fs::create_directories(model_folder());
  // The name under which the toolkit keeps an unfinished download; with another name the file
  // would not be picked up.
  const fs::path partial = model_folder() / ".parakeet-tdt-0.6b-v3.nemo.download";
  const std::size_t half = model_.size() / 2;
  foundation::writeFileAtomically(partial, model_.substr(0, half));
  toolkit.downloadModels({});
  EXPECT_EQ(foundation::readFile(model_folder() / kModelFile), model_);
  // An archive of 20480 bytes would be asked for as "bytes=10240-". The equal contents above show
  // that the rest was appended to the first half.
  EXPECT_EQ(repository_.lastRange(kModelFile), "bytes=" + std::to_string(half) + "-");
  EXPECT_EQ(folderNames(), std::vector<std::string>{kModelFile});

  // What is left is not the start of the file: found out, dropped, and the
  // next download starts over.
  fs::remove(model_folder() / kModelFile);
  // The length is plausible, so the download resumes and the mismatch comes out when the whole
  // file is checked.
  foundation::writeFileAtomically(partial, std::string(half, 'x'));
  EXPECT_THROW(toolkit.downloadModels({}), ModelDownloadError);
  EXPECT_TRUE(folderNames().empty());
  toolkit.downloadModels({});
  // Empty means that the whole file was requested.
  EXPECT_EQ(repository_.lastRange(kModelFile), "");
  EXPECT_EQ(foundation::readFile(model_folder() / kModelFile), model_);
}

TEST_F(SharedModelToolkitTest, ARefusedListingOrARepositoryWithoutTheFileFails) {
  SharedModelToolkit toolkit(repository_.source());
  repository_.listingStatus = 503;
  try {
    toolkit.downloadModels({});
    FAIL();
  } catch (const ModelDownloadError& error) {
    EXPECT_STREQ(error.what(), "The speech model could not be downloaded: the server answered with status 503.");
  }
  repository_.listingStatus = 200;
  // The file of the same name under assets/ is still listed and must not count as the model.
  repository_.files.erase(kModelFile);
  try {
    toolkit.downloadModels({});
    FAIL();
  } catch (const ModelDownloadError& error) {
    EXPECT_STREQ(error.what(), "The model repository does not hold the whole speech model.");
  }
}

TEST_F(SharedModelToolkitTest, ACancelledDownloadStops) {
  SharedModelToolkit toolkit(repository_.source());
  std::stop_source stop;
  // Stopped before the call, so the outcome does not depend on timing.
  stop.request_stop();
  EXPECT_THROW(toolkit.downloadModels(stop.get_token()), Cancelled);
}

TEST_F(SharedModelToolkitTest, ADamagedModelFileIsNamedWhenLoaded) {
  SharedModelToolkit toolkit(repository_.source());
  fs::create_directories(model_folder());
  const fs::path file = model_folder() / kModelFile;
  // Cuts the archive inside its second tar header: the "./" entry takes 512 bytes and has no data,
  // which leaves 488 of the next 512.
  std::ofstream(file) << model_.substr(0, 1000);
  try {
    toolkit.loadModel(file, ModelConfiguration::defaults());
    FAIL();
  } catch (const parakeet::ModelFileError& error) {
    EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos) << error.what();
  }
}

TEST_F(SharedModelToolkitTest, TranscribersOfTheModelFileShareOneEngine) {
  SharedModelToolkit toolkit(repository_.source());
  const fs::path file = toolkit.downloadModels({}) / kModelFile;
  LoadedModel first = toolkit.loadModel(file, ModelConfiguration::defaults());
  const LoadedModel second = toolkit.loadModel(file, ModelConfiguration::defaults());
  ASSERT_NE(first.engine, nullptr);
  // Compares the pointers: the second load must hand out the engine already made, not an equal
  // one.
  EXPECT_EQ(first.engine, second.engine);

  const auto manager = toolkit.makeAsrManager(AsrConfiguration::defaults());
  manager->load(AsrModels{first, ModelConfiguration::defaults(), parakeet::kVersion});
  DecoderState state(parakeet::kDecoderLayers);
  // One second at 16 kHz, hence the duration of 1.0 below.
  const std::vector<float> samples(16000, 0.01f);
  EXPECT_DOUBLE_EQ(manager->transcribe(samples, state, {}).duration, 1.0);

  // Another file in its place is read again.
  testing::writeNemoFile(file, *testing::makeTinyCheckpoint(testing::tinyHyperparameters(), 6),
                         testing::StoredAs::float16);
  EXPECT_NE(toolkit.loadModel(file, ModelConfiguration::defaults()).engine, first.engine);
}

TEST_F(SharedModelToolkitTest, AModelTheEngineRefusesIsNamedWhenLoaded) {
  SharedModelToolkit toolkit(repository_.source());
  fs::create_directories(model_folder());
  const fs::path file = model_folder() / kModelFile;
  // A copy, so that a tensor can be taken out. The archive around it is well formed, which lets
  // the load get as far as the missing tensor.
  parakeet::Checkpoint incomplete = *testing::makeTinyCheckpoint(testing::tinyHyperparameters(), 5);
  incomplete.tensors.erase("joint.pred.bias");
  testing::writeNemoFile(file, incomplete);
  try {
    toolkit.loadModel(file, ModelConfiguration::defaults());
    FAIL();
  } catch (const parakeet::ModelFileError& error) {
    EXPECT_NE(std::string(error.what()).find("\"" + file.string() + "\" is damaged"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("joint.pred.bias"), std::string::npos) << error.what();
  }
}

TEST(ModelDownloadSource, TheEnvironmentChoosesAnotherHost) {
  // Clears a value the machine may have set, so that the default host is what gets tested.
  ScopedEnv unset("TOVRIN_SPEECH_MODEL_HOST", nullptr);
  EXPECT_EQ(ModelDownloadSource::standard().host, "https://huggingface.co");
  ScopedEnv local("TOVRIN_SPEECH_MODEL_HOST", "http://127.0.0.1:8080/");
  const ModelDownloadSource source = ModelDownloadSource::standard();
  // The slash at the end is dropped, as request paths start with one of their own.
  EXPECT_EQ(source.host, "http://127.0.0.1:8080");
  EXPECT_EQ(source.repository, "nvidia/parakeet-tdt-0.6b-v3");
}

TEST(DecoderState, NeedsALayer) {
  EXPECT_EQ(DecoderState(parakeet::kDecoderLayers).layers(), 2);
  EXPECT_THROW(DecoderState(0), std::invalid_argument);
}

}  // namespace
}  // namespace tovrin::speech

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

namespace tovrin::speech {
namespace {

namespace fs = std::filesystem;
using net::testing::LocalHttpServer;
using tovrin::testing::ScopedEnv;
using tovrin::testing::TemporaryFolder;

constexpr const char* kRepository = "FluidInference/parakeet-tdt-0.6b-v3-coreml";

// A model repository on 127.0.0.1 in the Hugging Face layout. Files whose
// path is in `lfs` are listed with their SHA-256, as large files are.
class FakeRepository {
 public:
  std::map<std::string, std::string> files;
  std::map<std::string, bool> lfs;
  std::map<std::string, std::string> served;  // what is sent, when it differs from what is listed
  int listingStatus = 200;

  FakeRepository() {
    server_.routes().Get(R"(/api/models/(.+)/tree/main)", [this](const httplib::Request& request,
                                                                  httplib::Response& response) {
      if (request.matches[1] != kRepository || request.get_param_value("recursive") != "true") {
        response.status = 404;
        return;
      }
      response.status = listingStatus;
      foundation::Json listing = foundation::Json::array();
      listing.push_back({{"type", "directory"}, {"path", "Encoder.mlmodelc"}, {"oid", "0"}, {"size", 0}});
      for (const auto& [path, contents] : files) {
        foundation::Json item{{"type", "file"}, {"path", path}, {"oid", "git"}, {"size", contents.size()}};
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
                           std::lock_guard lock(mutex_);
                           ++requests_[path];
                           const auto it = files.find(path);
                           if (it == files.end()) {
                             response.status = 404;
                             return;
                           }
                           const auto replaced = served.find(path);
                           response.set_content(replaced != served.end() ? replaced->second : it->second,
                                                "application/octet-stream");
                         });
    server_.start();
  }

  ModelDownloadSource source() const { return {server_.base(), kRepository, "main"}; }

  int requests(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }

 private:
  LocalHttpServer server_;
  std::mutex mutex_;
  std::map<std::string, int> requests_;
};

class SharedModelToolkitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repository_.files = {
        {"parakeet_vocab.json", R"({"0":"<unk>","1":" hello"})"},
        {"Preprocessor.mlmodelc/model.mil", "preprocessor"},
        {"Encoder.mlmodelc/coremldata.bin", "encoder header"},
        {"Encoder.mlmodelc/weights/weight.bin", std::string(100000, 'w')},
        {"Decoder.mlmodelc/model.mil", "decoder"},
        {"JointDecisionv3.mlmodelc/model.mil", "joint"},
        {"README.md", "not part of the model"},
        {"Encoder.mlmodelc/../../escaped.txt", "must never be written"},
    };
    repository_.lfs["Encoder.mlmodelc/weights/weight.bin"] = true;
    repository_.lfs["Decoder.mlmodelc/model.mil"] = true;
  }

  TemporaryFolder data_;
  ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().c_str()};
  FakeRepository repository_;
};

TEST_F(SharedModelToolkitTest, TheModelFolderIsSharedUnderTheDataHome) {
  SharedModelToolkit toolkit(repository_.source());
  EXPECT_EQ(toolkit.modelDirectory(), data_ / "tovrin-speech/models/parakeet-tdt-0.6b-v3");
  EXPECT_EQ(SpeechToolkit::system()->modelDirectory(), toolkit.modelDirectory());
}

TEST_F(SharedModelToolkitTest, ThePresenceCheckWantsEveryModelFile) {
  SharedModelToolkit toolkit(repository_.source());
  const fs::path folder = data_ / "models";
  fs::create_directories(folder);
  EXPECT_FALSE(toolkit.modelsExist(folder));
  for (const char* name : parakeet::kAllFiles) {
    EXPECT_FALSE(toolkit.modelsExist(folder)) << name;
    fs::create_directory(folder / name);
  }
  EXPECT_TRUE(toolkit.modelsExist(folder));
}

TEST_F(SharedModelToolkitTest, DownloadsEveryModelFileAndNothingElse) {
  SharedModelToolkit toolkit(repository_.source());
  const fs::path folder = toolkit.downloadModels({});
  EXPECT_EQ(folder, toolkit.modelDirectory());
  EXPECT_TRUE(toolkit.modelsExist(folder));
  EXPECT_EQ(foundation::readFile(folder / "Encoder.mlmodelc/weights/weight.bin"), std::string(100000, 'w'));
  EXPECT_EQ(foundation::readFile(folder / "parakeet_vocab.json"), repository_.files["parakeet_vocab.json"]);
  EXPECT_FALSE(fs::exists(folder / "README.md"));
  EXPECT_FALSE(fs::exists(folder / ".partial"));
  EXPECT_FALSE(fs::exists(folder.parent_path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(folder / "escaped.txt"));

  // Everything present: a second download fetches nothing.
  toolkit.downloadModels({});
  EXPECT_EQ(repository_.requests("Decoder.mlmodelc/model.mil"), 1);
}

TEST_F(SharedModelToolkitTest, ADamagedFileKeepsItsModelOutOfPlaceAndALaterDownloadResumes) {
  repository_.served["Decoder.mlmodelc/model.mil"] = "decodes";  // same size, other bytes
  SharedModelToolkit toolkit(repository_.source());
  EXPECT_THROW(toolkit.downloadModels({}), ModelDownloadError);
  const fs::path folder = toolkit.modelDirectory();
  EXPECT_FALSE(fs::exists(folder / "Decoder.mlmodelc"));
  EXPECT_FALSE(toolkit.modelsExist(folder));

  repository_.served.clear();
  toolkit.downloadModels({});
  EXPECT_TRUE(toolkit.modelsExist(folder));
  EXPECT_EQ(repository_.requests("Decoder.mlmodelc/model.mil"), 2);
  EXPECT_EQ(repository_.requests("Encoder.mlmodelc/weights/weight.bin"), 1);
}

TEST_F(SharedModelToolkitTest, ARefusedListingOrAnIncompleteRepositoryFails) {
  SharedModelToolkit toolkit(repository_.source());
  repository_.listingStatus = 503;
  try {
    toolkit.downloadModels({});
    FAIL();
  } catch (const ModelDownloadError& error) {
    EXPECT_STREQ(error.what(), "The speech model could not be downloaded: the server answered with status 503.");
  }
  repository_.listingStatus = 200;
  repository_.files.erase("JointDecisionv3.mlmodelc/model.mil");
  EXPECT_THROW(toolkit.downloadModels({}), ModelDownloadError);
  EXPECT_FALSE(fs::exists(toolkit.modelDirectory() / "parakeet_vocab.json"));
}

TEST_F(SharedModelToolkitTest, ACancelledDownloadStops) {
  SharedModelToolkit toolkit(repository_.source());
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(toolkit.downloadModels(stop.get_token()), Cancelled);
}

TEST_F(SharedModelToolkitTest, NoEngineHereRunsTheCompiledModels) {
  SharedModelToolkit toolkit(repository_.source());
  EXPECT_THROW(toolkit.loadCompiledModel(toolkit.modelDirectory() / parakeet::kEncoderModel,
                                         ModelConfiguration::defaults()),
               EngineUnavailable);
  EXPECT_THROW(toolkit.makeAsrManager(AsrConfiguration::defaults()), EngineUnavailable);
}

TEST(ModelDownloadSource, TheEnvironmentChoosesAnotherHost) {
  ScopedEnv unset("TOVRIN_SPEECH_MODEL_HOST", nullptr);
  EXPECT_EQ(ModelDownloadSource::standard().host, "https://huggingface.co");
  ScopedEnv local("TOVRIN_SPEECH_MODEL_HOST", "http://127.0.0.1:8080/");
  const ModelDownloadSource source = ModelDownloadSource::standard();
  EXPECT_EQ(source.host, "http://127.0.0.1:8080");
  EXPECT_EQ(source.repository, kRepository);
}

TEST(DecoderState, NeedsALayer) {
  EXPECT_EQ(DecoderState(parakeet::kDecoderLayers).layers(), 2);
  EXPECT_THROW(DecoderState(0), std::invalid_argument);
}

}  // namespace
}  // namespace tovrin::speech

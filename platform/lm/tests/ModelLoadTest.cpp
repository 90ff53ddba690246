// Loading model folders whose configuration or weights are wrong: each is
// refused with a clear error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "SafetensorsWriter.h"
#include "TemporaryFolder.h"
#include "TinyModels.h"
#include "engine/CpuRuntime.h"
#include "engine/MemoryLedger.h"
#include "foundation/ThreadPool.h"
#include "lm/ChatTemplate.h"

namespace tovrin::lm::testing {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

// One fault: a valid tiny model, an edit to its configuration, and a part of the error it must
// cause. The weights stay as written, so a changed size shows up as a tensor whose shape disagrees
// with the configuration. The name becomes part of the test's name, so it must be unique and made
// of letters and digits.
struct BrokenFolder {
  const char* name;
  TinyArchitecture architecture;
  std::function<void(Json& config)> change;
  const char* error;
};

class BrokenFolderTest : public ::testing::TestWithParam<BrokenFolder> {};

TEST_P(BrokenFolderTest, IsRefused) {
  tovrin::testing::TemporaryFolder folder;
  // The folder is written complete first, and the returned configuration is then edited and saved
  // over config.json, so the edit is the single difference from a model that loads.
  Json config = writeTinyModel(GetParam().architecture, folder.path());
  GetParam().change(config);
  writeFile(folder.path() / "config.json", config.dump());
  engine::MemoryLedger ledger;
  ThreadPool pool(2);
  engine::CpuRuntime runtime(ledger, pool);
  try {
    runtime.load(folder.path(), loadTinyTokenizer, {});
    FAIL() << "loaded";
  } catch (const RuntimeError& error) {
    EXPECT_THAT(error.what(), HasSubstr(GetParam().error));
  }
  // The runtime is still alive here, so this shows that a refused load gives back whatever buffers
  // it took before the error, rather than leaving them to the runtime's destructor.
  EXPECT_EQ(ledger.activeBytes(), 0);
}

// Returns a reference into the configuration, so edits through it reach the file that is saved; a
// copy would leave the model intact. The sizes of the language model live in this block, while the
// model type and quantization sit at the top level.
Json& text(Json& config) { return config["text_config"]; }

// A file that cannot be opened gives an empty string, which the JSON parser then rejects with an
// exception.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream stream(path);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Shapes in the messages are those of the packed weights: a row of n values at b bits takes n * b
// / 32 words. A hidden size of 64 at 4 bits therefore expects 64 * 4 / 32 = 8 columns where the
// file has 16 for 128 values. Likewise the output head is stored at 8 bits, 128 * 8 / 32 = 32
// columns, and an override of 4 bits expects 16.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenFolderTest,
    ::testing::Values(
        BrokenFolder{"UnknownModelType", TinyArchitecture::Qwen35, [](Json& c) { c["model_type"] = "llama"; },
                     "The model type \"llama\" is not supported."},
        BrokenFolder{"NoModelType", TinyArchitecture::Gemma4, [](Json& c) { c.erase("model_type"); },
                     "does not name its model type"},
        BrokenFolder{"QwenMlpWidth", TinyArchitecture::Qwen35, [](Json& c) { text(c)["intermediate_size"] = 256; },
                     "\"language_model.model.layers.0.mlp.gate_proj\" has the shape [192, 128] where [256, 128]"},
        BrokenFolder{"GemmaMlpWidth", TinyArchitecture::Gemma4, [](Json& c) { text(c)["intermediate_size"] = 64; },
                     "\"language_model.model.layers.0.mlp.gate_proj\" has the shape [128, 128] where [64, 128]"},
        BrokenFolder{"GemmaNotDoubleWide", TinyArchitecture::Gemma4,
                     [](Json& c) { text(c)["use_double_wide_mlp"] = false; },
                     "\"language_model.model.layers.3.mlp.gate_proj\" has the shape [256, 128]"},
        BrokenFolder{"HiddenSize", TinyArchitecture::Qwen35, [](Json& c) { text(c)["hidden_size"] = 64; },
                     "has the shape [320, 16] where [*, 8] is expected"},
        BrokenFolder{"GemmaHeadDim", TinyArchitecture::Gemma4, [](Json& c) { text(c)["global_head_dim"] = 256; },
                     "\"language_model.model.layers.1.self_attn.q_norm.weight\" has the shape [128] where [256]"},
        BrokenFolder{"MissingLayer", TinyArchitecture::Qwen35,
                     [](Json& c) {
                       // The list of layer types grows along with the count, so the configuration
                       // agrees with itself and the fault left is the absent weights. Layers are
                       // numbered from 0, so the sixth is layers.5.
                       text(c)["num_hidden_layers"] = 6;
                       text(c)["layer_types"].push_back("linear_attention");
                     },
                     "the tensor \"language_model.model.layers.5.input_layernorm.weight\" is missing"},
        BrokenFolder{"LayerTypesTooShort", TinyArchitecture::Gemma4,
                     [](Json& c) { text(c)["layer_types"].erase(0); }, "\"layer_types\" must list every layer"},
        BrokenFolder{"QuantizationMode", TinyArchitecture::Qwen35, [](Json& c) { c["quantization"]["mode"] = "mxfp4"; },
                     "quantization mode \"mxfp4\""},
        BrokenFolder{"QuantizationBits", TinyArchitecture::Gemma4, [](Json& c) { c["quantization"]["bits"] = 7; },
                     "7 bits in groups of 64"},
        BrokenFolder{"NoQuantizationBlock", TinyArchitecture::Gemma4, [](Json& c) { c.erase("quantization"); },
                     "has no quantization block"},
        BrokenFolder{"WrongOverrideBits", TinyArchitecture::Qwen35,
                     [](Json& c) { c["quantization"]["language_model.lm_head"]["bits"] = 4; },
                     "\"language_model.lm_head.weight\" has the shape [320, 32] where [320, 16]"},
        BrokenFolder{"HeadsNotDivisible", TinyArchitecture::Qwen35, [](Json& c) { text(c)["num_key_value_heads"] = 3; },
                     "\"num_key_value_heads\" must divide"},
        BrokenFolder{"NegativeSize", TinyArchitecture::Gemma4, [](Json& c) { text(c)["hidden_size"] = -1; },
                     "\"hidden_size\" must be a whole number"},
        BrokenFolder{"HugeSize", TinyArchitecture::Gemma4, [](Json& c) { text(c)["num_hidden_layers"] = 1e12; },
                     "\"num_hidden_layers\" must be a whole number"},
        BrokenFolder{"AllLayersShared", TinyArchitecture::Gemma4, [](Json& c) { text(c)["num_kv_shared_layers"] = 5; },
                     "\"num_kv_shared_layers\" must be a whole number from 0 to 4"},
        BrokenFolder{"UnknownRope", TinyArchitecture::Qwen35,
                     [](Json& c) { text(c)["rope_parameters"]["rope_type"] = "yarn"; },
                     "rotary embedding \"yarn\" is not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

// A chat template that never ends or nests without bound fails the turn
// with the template engine's error instead of hanging or crashing.
TEST(ModelFolderTest, HostileChatTemplatesFailTheTurnWithAClearError) {
  tovrin::testing::TemporaryFolder folder;
  writeTinyModel(TinyArchitecture::Gemma4, folder.path());
  engine::MemoryLedger ledger;
  ThreadPool pool(2);
  engine::CpuRuntime runtime(ledger, pool);
  // Each template is paired with a part of its error. The first asks for 100000 * 100000 = 10^10
  // passes through an empty body, so a limit on output would never stop it; it takes a limit on
  // iterations. The second calls itself without end and needs a limit on depth.
  const std::vector<std::pair<std::string, std::string>> templates{
      {"{% for a in range(100000) %}{% for b in range(100000) %}{% endfor %}{% endfor %}", "loop iterations"},
      {"{% macro f() %}{{ f() }}{% endmacro %}{{ f() }}", "nest deeper"}};
  for (const auto& [source, error] : templates) {
    // Only the template is replaced, and the rest of the tokenizer's configuration is kept. The
    // second pass overwrites the template of the first.
    Json config = Json::parse(readFile(folder.path() / "tokenizer_config.json"));
    config["chat_template"] = source;
    writeFile(folder.path() / "tokenizer_config.json", config.dump());
    // Loading stands outside the try block because it must succeed: such a template is an error of
    // the turn that renders it, not of the model. Each pass loads again to pick up the template
    // just written.
    const auto container = runtime.load(folder.path(), loadTinyTokenizer, {});
    try {
      container->generate({{"user", "Hi"}}, GenerateParameters{}, Json::object(), {});
      FAIL() << "rendered " << source;
    } catch (const ChatTemplateError& thrown) {
      EXPECT_THAT(thrown.what(), HasSubstr(error));
    }
  }
}

// One folder goes through three stages: no configuration, JSON that breaks off after a colon, and
// JSON that parses but is an array. Each has its own message, compared in full rather than by a
// fragment.
TEST(ModelFolderTest, RefusesAMissingOrMalformedConfiguration) {
  tovrin::testing::TemporaryFolder folder;
  engine::MemoryLedger ledger;
  ThreadPool pool(1);
  engine::CpuRuntime runtime(ledger, pool);
  // Turns the outcome of a load into a string, so a load that wrongly succeeds shows as "loaded"
  // in the failed comparison. Both returns build a std::string because a lambda's deduced return
  // type must be the same in each. The folder is captured by reference and read anew at each call,
  // through the same runtime, so an earlier refusal must not affect the next load.
  const auto loadError = [&] {
    try {
      runtime.load(folder.path(), loadTinyTokenizer, {});
    } catch (const RuntimeError& error) {
      return std::string(error.what());
    }
    return std::string("loaded");
  };
  EXPECT_EQ(loadError(), "The model folder has no readable \"config.json\".");
  writeFile(folder.path() / "config.json", "{\"model_type\": ");
  EXPECT_EQ(loadError(), "The model file \"config.json\" is not valid JSON.");
  // An empty array is valid JSON, so this gets past the parser and reaches the separate check that
  // the top level is an object.
  writeFile(folder.path() / "config.json", "[]");
  EXPECT_EQ(loadError(), "The model's configuration is not a JSON object.");
}

}  // namespace
}  // namespace tovrin::lm::testing

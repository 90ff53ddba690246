/*
 * Tests the reading of .nemo files, which are tar archives holding a YAML configuration, a zipped
 * checkpoint and a tokenizer model. A tiny model is written by the test writers, read back and
 * compared value by value, also with other number types, strided views and ZIP64 records. A table
 * of damaged files then changes one part at a time and expects an error that names the file and
 * the problem. Last, cuts and changed bytes across a whole archive must end in a normal read or in
 * ModelFileError.
 */
#include "parakeet/NemoFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>

#include "NemoWriter.h"
#include "TemporaryFolder.h"
#include "TinyParakeet.h"

namespace tovrin::speech {
namespace {

namespace fs = std::filesystem;
using parakeet::Checkpoint;
using parakeet::Hyperparameters;
using parakeet::ModelFileError;
using testing::ArchiveEntry;
using testing::PickledTensor;
using testing::StoredAs;
using tovrin::testing::TemporaryFolder;

// The bytes of a literal that may hold NULs.
template <std::size_t N>
std::string bytesOf(const char (&literal)[N]) {
  // The explicit length keeps NULs inside the literal; N - 1 leaves out the terminating one.
  return std::string(literal, N - 1);
}

// Changes the first occurrence only. It throws when the text is absent, because otherwise a case
// whose target had vanished from the writer's output would run on an undamaged file.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) throw std::invalid_argument("not found: " + from);
  return text.replace(at, from.size(), to);
}

// The parts of a .nemo file, to be put together after a test changed one.
struct Parts {
  std::string config;
  std::string weights;
  std::string tokenizer;
  std::vector<ArchiveEntry> extra;

  explicit Parts(const Checkpoint& model)
      : config(testing::modelConfigYaml(model.hyperparameters)),
        weights(testing::checkpointZip(model)),
        tokenizer(testing::tokenizerModel(model.vocabulary)) {}

  // Puts the extra entries last, so a duplicate or a link comes after the regular members it may
  // conflict with.
  std::string archive() const {
    std::vector<ArchiveEntry> entries{{"./", "", '5'},
                                      {"./model_config.yaml", config},
                                      {"./model_weights.ckpt", weights},
                                      {"./0123abcd_tokenizer.model", tokenizer}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return testing::tarArchive(entries);
  }
};

// A checkpoint whose state dict is `tensors` over the given storages.
std::string weightsOf(const std::vector<PickledTensor>& tensors, const std::vector<ArchiveEntry>& storages) {
  std::vector<ArchiveEntry> records{{"archive/data.pkl", testing::stateDictPickle(tensors)}};
  for (const ArchiveEntry& storage : storages) records.push_back({"archive/data/" + storage.name, storage.data});
  return testing::storedZip(records);
}

class NemoFileTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& bytes, const std::string& name = "model.nemo") {
    const fs::path file = folder_ / name;
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // when the path is returned. Truncating lets the tests reuse one name for one variant after
    // another.
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

  // The batch counters the file holds beside each batch norm are integers,
  // which the reader leaves out.
  static void expectSameValues(const Checkpoint& read, const Checkpoint& written) {
    // Equal counts, together with finding every written name below, also rule out tensors that
    // were read but never written.
    EXPECT_EQ(read.tensors.size(), written.tensors.size());
    for (const auto& [name, tensor] : written.tensors) {
      const auto it = read.tensors.find(name);
      ASSERT_NE(it, read.tensors.end()) << name;
      EXPECT_EQ(it->second.shape, tensor.shape) << name;
      // The sizes have to match before the comparison below, which takes its length from the
      // written values alone.
      ASSERT_EQ(it->second.values.size(), tensor.values.size()) << name;
      EXPECT_TRUE(std::equal(tensor.values.begin(), tensor.values.end(), it->second.values.begin())) << name;
    }
  }

  TemporaryFolder folder_;
  Checkpoint model_ = *testing::makeTinyCheckpoint(testing::tinyHyperparameters(), 7);
};

// Values fixed by the writer's configuration are compared with literals, and those that vary with
// the tiny model with its own hyperparameters.
TEST_F(NemoFileTest, ReadsEverythingTheWriterWrote) {
  const Checkpoint checkpoint = parakeet::readNemoFile(write(testing::nemoArchive(model_)));
  const auto& hp = checkpoint.hyperparameters;
  const auto& expected = model_.hyperparameters;
  EXPECT_EQ(hp.sampleRate, 16000);
  // At 16,000 samples per second, 400 samples are 25 ms and the stride of 160 is 10 ms.
  EXPECT_EQ(hp.windowSize, 400);
  EXPECT_EQ(hp.windowStride, 160);
  EXPECT_EQ(hp.fftSize, 512);
  EXPECT_EQ(hp.melBins, expected.melBins);
  EXPECT_DOUBLE_EQ(hp.preemphasis, 0.97);
  // This is 2 to the power -24, which a double holds exactly.
  EXPECT_DOUBLE_EQ(hp.logGuard, 5.9604644775390625e-08);
  EXPECT_EQ(hp.modelDim, expected.modelDim);
  EXPECT_EQ(hp.layers, expected.layers);
  EXPECT_EQ(hp.heads, expected.heads);
  EXPECT_EQ(hp.feedForwardDim, expected.feedForwardDim);
  EXPECT_EQ(hp.subsamplingFactor, 8);
  EXPECT_EQ(hp.subsamplingChannels, expected.subsamplingChannels);
  EXPECT_EQ(hp.convKernel, expected.convKernel);
  EXPECT_EQ(hp.predictionHidden, expected.predictionHidden);
  EXPECT_EQ(hp.predictionLayers, expected.predictionLayers);
  EXPECT_EQ(hp.jointHidden, expected.jointHidden);
  EXPECT_EQ(hp.vocabularySize, expected.vocabularySize);
  EXPECT_EQ(hp.durations, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(hp.maxSymbolsPerStep, 10);
  expectSameValues(checkpoint, model_);
  // Must hold before the loop indexes both vocabularies.
  ASSERT_EQ(checkpoint.vocabulary.size(), model_.vocabulary.size());
  for (std::size_t i = 0; i < model_.vocabulary.size(); ++i) {
    EXPECT_EQ(checkpoint.vocabulary[i].text, model_.vocabulary[i].text);
    EXPECT_EQ(checkpoint.vocabulary[i].type, model_.vocabulary[i].type);
  }
}

// The checkpoint is destroyed and the file removed before the values are compared, so the shared
// storage pointer alone has to keep the span readable.
TEST_F(NemoFileTest, TheTensorsOutliveEverythingButTheCheckpointsStorage) {
  std::shared_ptr<const void> storage;
  std::span<const float> window;
  {
    const Checkpoint checkpoint = parakeet::readNemoFile(write(testing::nemoArchive(model_)));
    storage = checkpoint.storage;
    window = checkpoint.tensors.at("preprocessor.featurizer.window").values;
  }
  fs::remove(folder_ / "model.nemo");
  const auto written = model_.tensors.at("preprocessor.featurizer.window").values;
  EXPECT_TRUE(std::equal(written.begin(), written.end(), window.begin()));
}

TEST_F(NemoFileTest, HalfBfloatAndDoubleTensorsBecomeFloats) {
  // Values every stored type holds exactly, including a half subnormal.
  std::map<std::string, std::vector<float>> exact;
  for (const auto& [name, tensor] : model_.tensors) {
    std::vector<float>& values = exact[name];
    // Yields quarters from -2 to 2: index 0 gives -8 / 4 = -2 and index 16 gives 8 / 4 = 2. So few
    // significant bits fit even in bfloat16.
    for (std::size_t i = 0; i < tensor.values.size(); ++i) values.push_back(static_cast<float>(int(i % 17) - 8) / 4);
  }
  // The smallest normal half is 2 to the power -14, so this value is a half subnormal, and still
  // an exact one.
  exact.at("joint.pred.bias")[0] = std::ldexp(1.0f, -20);
  const Checkpoint written = testing::withValues(model_, std::move(exact));
  // The expected values are the same for each type, because none of the conversions has to round.
  for (const StoredAs type : {StoredAs::float16, StoredAs::bfloat16, StoredAs::float64}) {
    const Checkpoint checkpoint = parakeet::readNemoFile(write(testing::nemoArchive(written, type)));
    expectSameValues(checkpoint, written);
  }
}

// A value's place in the storage is the offset plus each index times its stride. The transpose,
// with strides {1, 4}, therefore starts with places 0, 4 and 8, and the column, with offset 1 and
// stride 4, reads 1, 5 and 9.
TEST_F(NemoFileTest, ViewsHonourOffsetAndStridesOfASharedStorage) {
  // One storage of 12 values viewed as a 3x4 matrix, its transpose, and a
  // row taken from an offset.
  std::vector<float> values(12);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  // In order: name, storage key, storage class, storage count, offset, shape and strides. The
  // empty tensor's offset of 12 equals the storage's size, which is allowed because it reads
  // nothing.
  const std::vector<PickledTensor> views{
      {"matrix", "s", "FloatStorage", 12, 0, {3, 4}, {4, 1}},
      {"transposed", "s", "FloatStorage", 12, 0, {4, 3}, {1, 4}},
      {"row", "s", "FloatStorage", 12, 9, {3}, {1}},
      {"column", "s", "FloatStorage", 12, 1, {3, 1}, {4, 1}},
      {"scalar", "s", "FloatStorage", 12, 11, {}, {}},
      {"empty", "s", "FloatStorage", 12, 12, {0, 5}, {5, 1}},
  };
  const std::string weights = weightsOf(views, {{"s", testing::storageBytes(values, StoredAs::float32)}});
  const auto tensors = [&] {
    std::map<std::string, std::vector<float>> read;
    // Configuration and tokenizer still describe the tiny model while the tensors don't. That
    // reads without error, since names and shapes are matched with the hyperparameters only later,
    // in resolveWeights.
    Parts parts(model_);
    parts.weights = weights;
    // Only the readers of the container are under test: a small config
    // with a vocabulary that matches it.
    const Checkpoint checkpoint = parakeet::readNemoFile(write(parts.archive()));
    // Copies the values, because the checkpoint they belong to ends with this lambda.
    for (const auto& [name, tensor] : checkpoint.tensors) read[name].assign(tensor.values.begin(), tensor.values.end());
    return read;
  }();
  EXPECT_EQ(tensors.at("matrix"), values);
  EXPECT_EQ(tensors.at("transposed"), (std::vector<float>{0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}));
  EXPECT_EQ(tensors.at("row"), (std::vector<float>{9, 10, 11}));
  EXPECT_EQ(tensors.at("column"), (std::vector<float>{1, 5, 9}));
  // An empty shape means one value, here the last of the storage.
  EXPECT_EQ(tensors.at("scalar"), std::vector<float>{11});
  EXPECT_TRUE(tensors.at("empty").empty());
}

TEST_F(NemoFileTest, Zip64CheckpointsReadTheSame) {
  Parts parts(model_);
  // The final argument makes the writer use ZIP64 records, so even this small file goes through
  // the code for large archives.
  parts.weights = testing::checkpointZip(model_, StoredAs::float32, true);
  expectSameValues(parakeet::readNemoFile(write(parts.archive())), model_);
}

// One damaged or hostile file: how it is made, and words the error must hold.
struct DamagedCase {
  std::string name;
  // A function, not finished bytes, so each archive is built when its test runs, from that test's
  // model.
  std::function<std::string(const Checkpoint&)> bytes;
  // Part of the error message. It is specific enough to show that the intended check refused the
  // file and not an earlier one.
  std::string expected;

  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
  // object's raw bytes.
  friend void PrintTo(const DamagedCase& row, std::ostream* out) { *out << row.name; }
};

// Changes one part and then builds the archive around it, so the tar layer stays valid and the
// reader gets as far as the damage.
std::string withParts(const Checkpoint& model, const std::function<void(Parts&)>& change) {
  Parts parts(model);
  change(parts);
  return parts.archive();
}

// Applies the changes in order, each to the result of the one before, and throws if one of the
// texts isn't there.
std::string withConfig(const Checkpoint& model, const std::vector<std::pair<std::string, std::string>>& changes) {
  return withParts(model, [&](Parts& parts) {
    for (const auto& [from, to] : changes) parts.config = replaced(parts.config, from, to);
  });
}

std::string withConfig(const Checkpoint& model, const std::string& from, const std::string& to) {
  return withConfig(model, {{from, to}});
}

// Hands a valid pickle to `change`, which may edit it or ignore it and return another. The single
// storage holds 8 bytes, as the pickle's two floats need.
std::string withPickle(const Checkpoint& model, const std::function<std::string(std::string)>& change) {
  return withParts(model, [&](Parts& parts) {
    std::vector<PickledTensor> tensors{{"t", "0", "FloatStorage", 2, 0, {2}, {1}}};
    const std::string pickle = change(testing::stateDictPickle(tensors));
    parts.weights = testing::storedZip({{"archive/data.pkl", pickle}, {"archive/data/0", std::string(8, '\0')}});
  });
}

// The record's real size is given apart from the count the tensor announces, so the two can
// disagree. In the strides case, a 2x2 view with strides {3, 1} ends at place 3 + 1 = 4, while a
// storage of four values ends at place 3.
std::string withTensor(const Checkpoint& model, PickledTensor tensor, std::size_t storageBytes) {
  return withParts(model, [&](Parts& parts) {
    parts.weights = weightsOf({tensor}, {{tensor.storageKey, std::string(storageBytes, '\0')}});
  });
}

// Runs roughly from the outside in: tar members, tokenizer, zip records, pickle, tensor layout and
// finally the configuration.
std::vector<DamagedCase> damagedCases() {
  const auto whole = [](const Checkpoint& model) { return testing::nemoArchive(model); };
  return {
      {"Empty", [](const Checkpoint&) { return std::string(); }, "the end of the tar archive lies past the end"},
      {"Truncated", [=](const Checkpoint& m) { return whole(m).substr(0, whole(m).size() / 2); }, "lies past the end"},
      {"NotATarArchive", [](const Checkpoint&) { return std::string(4096, 'x'); }, "not a tar archive"},
      {"Gzipped", [](const Checkpoint&) { return bytesOf("\x1f\x8b\x08\0") + std::string(600, '\0'); },
       "compressed"},
      {"BadHeaderChecksum",
       [=](const Checkpoint& m) {
         std::string bytes = whole(m);
         // Tar headers are 512 bytes long and the first member has no data, so the second header
         // starts at 512. Flipping the lowest bit shifts the sum of the header's bytes by one, and
         // the stored checksum no longer fits.
         bytes[512 + 10] ^= 1;  // the name of the second header
         return bytes;
       },
       "checksum"},
      {"SymbolicLink",
       [](const Checkpoint& m) {
         return withParts(m, [](Parts& p) { p.extra.push_back({"./link", "", '2', "/etc/passwd"}); });
       },
       "\"link\", which is neither a regular file nor a folder"},
      {"HardLink",
       [](const Checkpoint& m) {
         // The target is a member that exists, yet the link is refused for its type alone.
         return withParts(m, [](Parts& p) { p.extra.push_back({"./hard", "", '1', "./model_config.yaml"}); });
       },
       "neither a regular file nor a folder"},
      {"Device",
       [](const Checkpoint& m) { return withParts(m, [](Parts& p) { p.extra.push_back({"./null", "", '3'}); }); },
       "neither a regular file nor a folder"},
      {"TwoMembersOfOneName",
       [](const Checkpoint& m) {
         // Written without the leading "./", which shows that both spellings count as the same
         // name.
         return withParts(m, [](Parts& p) { p.extra.push_back({"model_config.yaml", "x: 1\n"}); });
       },
       "holds \"model_config.yaml\" twice"},
      {"NoWeights",
       [](const Checkpoint& m) {
         return testing::tarArchive({{"./model_config.yaml", testing::modelConfigYaml(m.hyperparameters)}});
       },
       "holds no \"model_weights.ckpt\""},
      {"NoTokenizer",
       [](const Checkpoint& m) {
         Parts parts(m);
         return testing::tarArchive(
             {{"./model_config.yaml", parts.config}, {"./model_weights.ckpt", parts.weights}});
       },
       "no tokenizer model"},
      {"TwoTokenizers",
       [](const Checkpoint& m) {
         // The content is a valid tokenizer and the name is a new one, so what gets refused is the
         // second tokenizer and not a repeated name.
         return withParts(m, [](Parts& p) { p.extra.push_back({"./ffff_tokenizer.model", p.tokenizer}); });
       },
       "more than one tokenizer model"},
      {"TokenizerCutShort",
       [](const Checkpoint& m) {
         return withParts(m, [](Parts& p) { p.tokenizer.resize(p.tokenizer.size() / 2 + 1); });
       },
       "tokenizer"},
      {"TokenizerOfAnotherSize",
       [](const Checkpoint& m) {
         // Dropping one piece leaves a tokenizer that is well formed but disagrees with the
         // configuration.
         auto pieces = m.vocabulary;
         pieces.pop_back();
         return withParts(m, [&](Parts& p) { p.tokenizer = testing::tokenizerModel(pieces); });
       },
       "its tokenizer has 15 pieces where the configuration says 16"},
      {"WeightsNotAZip", [](const Checkpoint& m) { return withParts(m, [](Parts& p) { p.weights = "PK"; }); },
       "not a zip archive"},
      {"WeightsCutShort",
       [](const Checkpoint& m) {
         // Keeps the second half, so the end record is still found, but its offsets count from a
         // start that is gone.
         return withParts(m, [](Parts& p) { p.weights = p.weights.substr(p.weights.size() / 2); });
       },
       "zip"},
      {"CompressedRecord",
       [](const Checkpoint& m) {
         return withParts(m, [](Parts& p) {
           // The method field of the first central directory entry.
           const std::size_t central = p.weights.find(bytesOf("PK\x01\x02"));
           p.weights[central + 10] = 8;
         });
       },
       "\"model_weights/data.pkl\" is compressed"},
      {"RecordPastTheEnd",
       [](const Checkpoint& m) {
         return withParts(m, [](Parts& p) {
           // Takes the last directory entry, whose sizes are then overwritten at offsets 20 and
           // 24.
           const std::size_t central = p.weights.rfind(bytesOf("PK\x01\x02"));
           const std::uint32_t huge = 0x7FFFFFFF;
           // Both sizes get the same value, so the record doesn't pass for a compressed one. The
           // value also stays below 0xFFFFFFFF, which would send the reader to the ZIP64 field;
           // what remains to refuse it is the bounds check.
           std::memcpy(&p.weights[central + 20], &huge, 4);
           std::memcpy(&p.weights[central + 24], &huge, 4);
         });
       },
       "lies past the end"},
      {"NoStateDict",
       [](const Checkpoint& m) {
         // A valid zip archive without the data.pkl record that holds the state dict.
         return withParts(m, [](Parts& p) { p.weights = testing::storedZip({{"archive/version", "3"}}); });
       },
       "no state dict"},
      {"PickleImportsAFunction",
       [](const Checkpoint& m) {
         // The literal is split because "c" is a hexadecimal digit and would otherwise become part
         // of the \x02 escape. The expected message names the import, so the refusal comes from
         // the name itself.
         return withPickle(m, [](std::string) { return bytesOf("\x80\x02" "cposix\nsystem\nX\x02\0\0\0idR."); });
       },
       "asks for \"posix.system\", which a model file may not use"},
      {"PickleBuildsAnObject",
       [](const Checkpoint& m) {
         return withPickle(m, [](std::string) { return bytesOf("\x80\x02" "cbuiltins\neval\n)\x81."); });
       },
       "asks for \"builtins.eval\""},
      {"PickleUsesAStackGlobal",
       [](const Checkpoint& m) {
         return withPickle(m, [](std::string) {
           // Here the module and the name are strings on the pickle's stack, not part of the
           // import instruction. The instruction as such is refused, whatever it would name.
           return bytesOf("\x80\x04X\x05\0\0\0posixX\x06\0\0\0system\x93.");
         });
       },
       "instruction that a model file may not use"},
      {"PickleCallsAStorageClass",
       [](const Checkpoint& m) {
         // A storage class may be named, since tensors refer to one, but it may not be called like
         // a constructor.
         return withPickle(m, [](std::string) { return bytesOf("\x80\x02" "ctorch\nFloatStorage\n)R."); });
       },
       "not a known constructor"},
      {"PickleWithAForeignPersistentId",
       [](const Checkpoint& m) {
         // Both words have seven letters, so the length stored before the string stays right and
         // only the meaning changes.
         return withPickle(m, [](std::string p) { return replaced(p, "storage", "module!"); });
       },
       "something other than a tensor storage"},
      {"PickleCutShort",
       [](const Checkpoint& m) { return withPickle(m, [](std::string p) { return p.substr(0, p.size() - 5); }); },
       "pickle"},
      {"PickleOfNotADict",
       [](const Checkpoint& m) { return withPickle(m, [](std::string) { return bytesOf("\x80\x02K\x01."); }); },
       "does not hold a state dict"},
      {"PickleOfUnnamedValues",
       [](const Checkpoint& m) {
         // A dict that maps one integer to another: the container is right, its contents are not.
         return withPickle(m, [](std::string) { return bytesOf("\x80\x02}K\x01K\x02s."); });
       },
       "something other than named tensors"},
      {"OffsetPastTheStorage",
       [](const Checkpoint& m) { return withTensor(m, {"t", "0", "FloatStorage", 4, 3, {2}, {1}}, 16); },
       "the tensor \"t\" reaches past the end of its storage"},
      {"StridesPastTheStorage",
       [](const Checkpoint& m) { return withTensor(m, {"t", "0", "FloatStorage", 4, 0, {2, 2}, {3, 1}}, 16); },
       "reaches past the end of its storage"},
      {"StorageShorterThanAnnounced",
       [](const Checkpoint& m) { return withTensor(m, {"t", "0", "FloatStorage", 4, 0, {4}, {1}}, 12); },
       "does not have the size its storage announces"},
      {"StorageCountOverflows",
       [](const Checkpoint& m) {
         // 2^62 floats of 4 bytes make 2^64 bytes, which wraps to 0 in 64 bits. An unchecked
         // product would look small enough to fit.
         return withTensor(m, {"t", "0", "FloatStorage", std::int64_t{1} << 62, 0, {4}, {1}}, 16);
       },
       "too large"},
      {"ShapeOverflows",
       [](const Checkpoint& m) {
         // The product of the extents is 2^80. The zero strides keep each access on the first
         // value, so a check of the reach alone would let this shape pass.
         return withTensor(m, {"t", "0", "FloatStorage", 4, 0, {std::int64_t{1} << 40, std::int64_t{1} << 40}, {0, 0}},
                           16);
       },
       "too large"},
      {"RepeatedValues",
       [](const Checkpoint& m) { return withTensor(m, {"t", "0", "FloatStorage", 4, 0, {1000}, {0}}, 16); },
       "has more values than its storage"},
      {"MissingStorage",
       [](const Checkpoint& m) {
         // The tensor refers to storage "9" while the archive holds only "0".
         return withParts(m, [](Parts& p) {
           p.weights = weightsOf({{"t", "9", "FloatStorage", 1, 0, {1}, {1}}}, {{"0", std::string(4, '\0')}});
         });
       },
       "the storage of the tensor \"t\" is missing"},
      {"AnotherWindow", [](const Checkpoint& m) { return withConfig(m, "window: hann", "window: hamming"); },
       "\"preprocessor.window\" is \"hamming\", which this engine does not support"},
      {"LocalAttention",
       [](const Checkpoint& m) {
         return withConfig(m, "self_attention_model: rel_pos", "self_attention_model: rel_pos_local_attn");
       },
       "encoder.self_attention_model"},
      {"LinearBiases", [](const Checkpoint& m) { return withConfig(m, "use_bias: false", "use_bias: true"); },
       "encoder.use_bias"},
      {"ScaledInput", [](const Checkpoint& m) { return withConfig(m, "  xscaling: false\n", ""); },
       "encoder.xscaling"},
      {"OtherSubsampling",
       [](const Checkpoint& m) { return withConfig(m, "subsampling: dw_striding", "subsampling: striding"); },
       "encoder.subsampling"},
      {"OtherSampleRate",
       [](const Checkpoint& m) { return withConfig(m, "sample_rate: 16000", "sample_rate: 8000"); },
       "sample_rate"},
      {"TanhJoint", [](const Checkpoint& m) { return withConfig(m, "activation: relu", "activation: tanh"); },
       "joint.jointnet.activation"},
      {"NoDurations",
       [](const Checkpoint& m) {
         // The configuration lists the durations in two places, and both have to go before the
         // reader finds none.
         return withConfig(m, {{"  tdt_durations:\n  - 0\n  - 1\n  - 2\n  - 3\n  - 4\n", ""},
                               {"  durations: [0, 1, 2, 3, 4]\n  greedy", "  greedy"}});
       },
       "lacks the model's durations"},
      {"ConflictingDurations",
       [](const Checkpoint& m) { return withConfig(m, "durations: [0, 1, 2, 3, 4]\n  greedy", "durations: [0, 2]\n  greedy"); },
       "two different lists of durations"},
      {"WrongDurationCount",
       [](const Checkpoint& m) { return withConfig(m, "num_extra_outputs: 5", "num_extra_outputs: 4"); },
       "joint.num_extra_outputs"},
      {"NotANumber", [](const Checkpoint& m) { return withConfig(m, "d_model: 64", "d_model: wide"); },
       "\"encoder.d_model\" is \"wide\""},
      {"KeyGivenTwice", [](const Checkpoint& m) { return withConfig(m, "  n_heads: 2\n", "  n_heads: 2\n  n_heads: 4\n"); },
       "gives \"encoder.n_heads\" twice"},
      {"ConfigNotYaml", [](const Checkpoint& m) { return withConfig(m, "sample_rate: 16000\n", "<html>\n"); },
       "not a key"},
  };
}

// Adds the parameter interface to the existing fixture. TestWithParam would bring in a second
// testing::Test base, because NemoFileTest already derives from one.
class DamagedFiles : public NemoFileTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedFiles, GiveAClearErrorNamingTheFile) {
  const fs::path file = write(GetParam().bytes(model_));
  try {
    parakeet::readNemoFile(file);
    // Reached only when the damaged file was accepted. An exception of any other type isn't caught
    // here and fails the test as well.
    FAIL() << "read";
  } catch (const ModelFileError& error) {
    const std::string message = error.what();
    // The message must quote the whole path, so that a user can tell which file is meant.
    EXPECT_NE(message.find("\"" + file.string() + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedFiles, ::testing::ValuesIn(damagedCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(NemoFileTest, AMissingFileOrAFolderIsNamed) {
  // One path doesn't exist, and the other exists but is a folder; both must give the same
  // sentence.
  for (const fs::path& file : {folder_ / "absent.nemo", folder_.path()}) {
    try {
      parakeet::readNemoFile(file);
      FAIL();
    } catch (const ModelFileError& error) {
      EXPECT_NE(std::string(error.what()).find("\"" + file.string() + "\" could not be read."), std::string::npos)
          << error.what();
    }
  }
}

// Every cut and many single-byte changes of a small model file either read
// or fail with ModelFileError: none crashes or hangs.
TEST_F(NemoFileTest, CutsAndFlippedBytesNeverCrash) {
  Hyperparameters hp = testing::tinyHyperparameters();
  // A single layer keeps the archive small, as it is written and read again for each variant.
  hp.layers = 1;
  const std::string bytes = testing::nemoArchive(*testing::makeTinyCheckpoint(hp, 3));
  // Swallows only ModelFileError. Any other exception leaves the lambda and fails the test.
  const auto attempt = [&](const std::string& variant) {
    try {
      parakeet::readNemoFile(write(variant));
    } catch (const ModelFileError&) {
    }
  };
  // The step is slightly less than tar's block of 512 bytes, so each cut falls three bytes earlier
  // within its block than the last. The cuts thus reach headers, data and padding at different
  // places.
  for (std::size_t cut = 0; cut < bytes.size(); cut += 509) attempt(bytes.substr(0, cut));
  // A fixed seed makes a failing run repeatable with the same standard library.
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> position(0, bytes.size() - 1);
  for (int i = 0; i < 400; ++i) {
    std::string variant = bytes;
    // The mask lies between 1 and 255 and is never 0, so the chosen byte really changes each time.
    variant[position(random)] ^= static_cast<char>(1 + random() % 255);
    attempt(variant);
  }
}

}  // namespace
}  // namespace tovrin::speech

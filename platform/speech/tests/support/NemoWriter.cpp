/*
 * Writes small .nemo model files for the tests without a zip, tar or pickle library. The archive
 * is built from the inside out: tensor values become storage bytes, a pickle describes the tensors
 * that use them, a zip holds both, and a tar wraps the zip with the configuration and the
 * tokenizer. Each layer is a string of bytes handed to the next, so everything is in memory until
 * writeNemoFile() writes it. Storage keys tie the pickle to the zip records and have to agree. The
 * last two functions derive changed checkpoints from an existing one.
 */
#include "NemoWriter.h"

#include <array>
#include <bit>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace tovrin::speech::testing {
namespace {

// Appends the bytes of the value in host order. Zip, pickle and tensor data are little-endian
// here, so this relies on a little-endian host. The type of the argument sets the width, hence the
// explicit types at the calls.
template <typename T>
void put(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// Rounds to the nearest half, ties to even. 1.0f has the bits 0x3F800000: the exponent becomes 127
// - 127 + 15 = 15 and the mantissa is 0, which gives 15 << 10 = 0x3C00.
std::uint16_t toHalf(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  std::uint32_t mantissa = bits & 0x7FFFFF;
  // Infinity stays infinity; a NaN gets a mantissa bit so that it does not turn into infinity.
  if (((bits >> 23) & 0xFF) == 0xFF) return sign | 0x7C00 | (mantissa != 0 ? 0x200 : 0);
  if (exponent >= 31) return sign | 0x7C00;
  if (exponent <= 0) {  // subnormal half
    // Below 2^-25, which is less than half of the smallest subnormal, so it rounds to a zero that
    // keeps its sign.
    if (exponent < -10) return sign;
    // Subnormals have no implied leading one, so it is made explicit before the shift. For 2^-24
    // the exponent is -9 and the shift 23, and 0x800000 >> 23 gives 1, the smallest half.
    mantissa |= 0x800000;
    const int shift = 14 - exponent;
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1);
    const std::uint32_t midpoint = 1u << (shift - 1);
    if (rest > midpoint || (rest == midpoint && (half & 1) != 0)) ++half;
    return static_cast<std::uint16_t>(sign | half);
  }
  std::uint32_t half = (static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13);
  const std::uint32_t rest = mantissa & 0x1FFF;
  // 65520 shows the carry: half is 0x7BFF, odd, and rest is exactly 0x1000, so it becomes 0x7C00,
  // infinity.
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1) != 0)) ++half;  // may carry into the exponent: right
  return static_cast<std::uint16_t>(sign | half);
}

// Keeps the upper 16 bits, rounded to nearest with ties to even. The added last bit of the upper
// half decides a tie: 0x3F818000 goes up to 0x3F82, while 0x3F808000 stays at 0x3F80.
std::uint16_t toBfloat16(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return static_cast<std::uint16_t>((bits + 0x7FFF + ((bits >> 16) & 1)) >> 16);
}

const char* storageClass(StoredAs type) {
  switch (type) {
    case StoredAs::float32:
      return "FloatStorage";
    case StoredAs::float16:
      return "HalfStorage";
    case StoredAs::bfloat16:
      return "BFloat16Storage";
    case StoredAs::float64:
      return "DoubleStorage";
    case StoredAs::int64:
      return "LongStorage";
  }
  return "FloatStorage";
}

// The checksum that zip records carry. The table is built on the first call and shared by later
// ones; "123456789" gives 0xCBF43926 and empty data gives 0.
std::uint32_t crc32(const std::string& data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
    return entries;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : data) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Protocol-buffer pieces.
void varint(std::string& out, std::uint64_t value) {
  // Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
  // 0x02. Zero still writes one byte.
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void lengthDelimited(std::string& out, int field, const std::string& bytes) {
  // The key is the field number with wire type 2 in the low three bits, so field 1 gives 0x0A.
  varint(out, static_cast<std::uint64_t>(field) << 3 | 2);
  varint(out, bytes.size());
  out += bytes;
}

// Writes a pickle the way Python's pickler does for a state dict: globals
// and objects are memoised, and a global met again is fetched from the memo.
class PickleWriter {
 public:
  // Protocol 2, the header of the stream.
  PickleWriter() { out_ += "\x80\x02"; }

  void global(const std::string& module, const std::string& name) {
    const std::string key = module + "\n" + name + "\n";
    // The key is also the operand of the opcode, both names ending in a newline, so one string
    // serves for lookup and output.
    if (const auto it = globals_.find(key); it != globals_.end()) return get(it->second);
    out_ += 'c';
    out_ += key;
    globals_[key] = put();
  }
  // Strings are memoised but not looked up: the same text met again is written in full. Inside
  // this class put() hides the free function, hence the qualified calls.
  void text(const std::string& value) {
    out_ += 'X';
    ::tovrin::speech::testing::put(out_, static_cast<std::uint32_t>(value.size()));
    out_ += value;
    put();
  }
  void integer(std::int64_t value) {
    // Takes the shortest opcode that fits: 255 uses K with one byte, 65535 uses M with two, and
    // 65536 or -1 uses J with four signed bytes. Larger values are written as an eight-byte long.
    if (value >= 0 && value < 256) {
      out_ += 'K';
      out_ += static_cast<char>(value);
    } else if (value >= 0 && value < 65536) {
      out_ += 'M';
      ::tovrin::speech::testing::put(out_, static_cast<std::uint16_t>(value));
    } else if (value >= INT32_MIN && value <= INT32_MAX) {
      out_ += 'J';
      ::tovrin::speech::testing::put(out_, static_cast<std::int32_t>(value));
    } else {
      out_ += "\x8a\x08";
      ::tovrin::speech::testing::put(out_, value);
    }
  }
  void tuple(const std::vector<std::int64_t>& values) {
    // The empty tuple has its own opcode and takes no memo index.
    if (values.empty()) {
      out_ += ')';
      return;
    }
    // One to three items have opcodes that take them straight from the stack; a longer tuple needs
    // a mark first, so that 't' knows where it starts.
    if (values.size() > 3) out_ += '(';
    for (const std::int64_t value : values) integer(value);
    out_ += values.size() == 1 ? '\x85' : values.size() == 2 ? '\x86' : values.size() == 3 ? '\x87' : 't';
    put();
  }
  void raw(const std::string& bytes) { out_ += bytes; }
  // Remembers the top of the stack; returns its memo index.
  std::uint32_t put() {
    // Indexes are handed out in order of writing, so each value memoised moves the later ones on.
    // From 256 the one-byte form no longer fits.
    const std::uint32_t index = next_++;
    if (index < 256) {
      out_ += 'q';
      out_ += static_cast<char>(index);
    } else {
      out_ += 'r';
      ::tovrin::speech::testing::put(out_, index);
    }
    return index;
  }
  void get(std::uint32_t index) {
    if (index < 256) {
      out_ += 'h';
      out_ += static_cast<char>(index);
    } else {
      out_ += 'j';
      ::tovrin::speech::testing::put(out_, index);
    }
  }
  std::string finish() { return out_ + "."; }

 private:
  std::string out_;
  std::map<std::string, std::uint32_t> globals_;
  std::uint32_t next_ = 0;
};

// A tar number: width - 1 octal digits, padded with zeros, and a NUL. Mode 0644 in width 8 becomes
// "0000644" and the NUL. Digits that do not fit are dropped at the high end.
std::string octal(std::uint64_t value, std::size_t width) {
  std::string digits(width - 1, '0');
  for (std::size_t i = width - 1; i-- > 0; value /= 8) digits[i] = static_cast<char>('0' + value % 8);
  return digits + '\0';
}

// Overwrites as many bytes as the value has, so the header keeps its 512 bytes. The value must not
// be longer than its field.
void field(std::string& header, std::size_t offset, const std::string& value) {
  header.replace(offset, value.size(), value);
}

}  // namespace

std::string storageBytes(const std::vector<float>& values, StoredAs type) {
  std::string out;
  for (const float value : values) {
    switch (type) {
      case StoredAs::float32:
        put(out, value);
        break;
      case StoredAs::float16:
        put(out, toHalf(value));
        break;
      case StoredAs::bfloat16:
        put(out, toBfloat16(value));
        break;
      case StoredAs::float64:
        put(out, static_cast<double>(value));
        break;
      case StoredAs::int64:
        // Drops the fraction; meant for whole numbers such as batch counts.
        put(out, static_cast<std::int64_t>(value));
        break;
    }
  }
  return out;
}

std::string tokenizerModel(const std::vector<parakeet::Piece>& pieces) {
  std::string model;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string piece;
    lengthDelimited(piece, 1, pieces[i].text);
    piece += '\x15';  // field 2, fixed 32: the score
    // The score falls with the index, so earlier pieces rank higher.
    put(piece, -static_cast<float>(i));
    // The normal type is left out, and readers then take the field's default.
    if (pieces[i].type != parakeet::PieceType::normal) {
      varint(piece, 3 << 3);
      varint(piece, static_cast<std::uint64_t>(pieces[i].type));
    }
    lengthDelimited(model, 1, piece);
  }
  std::string trainer;  // model_type BPE, vocab_size: skipped by readers
  varint(trainer, 3 << 3);
  varint(trainer, 2);
  varint(trainer, 4 << 3);
  varint(trainer, pieces.size());
  lengthDelimited(model, 2, trainer);
  std::string normalizer;
  lengthDelimited(normalizer, 1, "nmt_nfkc");
  lengthDelimited(model, 3, normalizer);
  return model;
}

std::string stateDictPickle(const std::vector<PickledTensor>& tensors) {
  PickleWriter pickle;
  pickle.global("collections", "OrderedDict");
  pickle.raw(")R");
  pickle.put();
  // Python writes the items in batches of a thousand.
  for (std::size_t first = 0; first < tensors.size() || first == 0; first += 1000) {
    pickle.raw("(");
    for (std::size_t i = first; i < std::min(tensors.size(), first + 1000); ++i) {
      const PickledTensor& tensor = tensors[i];
      pickle.text(tensor.name);
      pickle.global("torch._utils", "_rebuild_tensor_v2");
      pickle.raw("(");
      // The inner tuple says where the values are: kind of storage, key, device and number of
      // elements. Q hands it to the reader's persistent_load, which returns the storage that the
      // outer tuple starts with.
      pickle.raw("(");
      pickle.text("storage");
      pickle.global("torch", tensor.storageClass);
      pickle.text(tensor.storageKey);
      pickle.text("cpu");
      pickle.integer(tensor.storageElements);
      pickle.raw("t");
      pickle.put();
      pickle.raw("Q");
      pickle.integer(tensor.offset);
      pickle.tuple(tensor.shape);
      pickle.tuple(tensor.strides);
      // False for requires_grad, followed by an empty OrderedDict for the backward hooks. R then
      // calls _rebuild_tensor_v2 with the outer tuple.
      pickle.raw("\x89");
      pickle.global("collections", "OrderedDict");
      pickle.raw(")R");
      pickle.put();
      pickle.raw("t");
      pickle.put();
      pickle.raw("R");
      pickle.put();
    }
    // Puts the names and tensors gathered since the mark into the OrderedDict at the bottom of the
    // stack.
    pickle.raw("u");
    if (tensors.empty()) break;
  }
  // The module versions that torch keeps beside the tensors.
  pickle.raw("}");
  pickle.put();
  pickle.text("_metadata");
  pickle.global("collections", "OrderedDict");
  pickle.raw(")R");
  pickle.put();
  pickle.text("");
  pickle.raw("}");
  pickle.put();
  pickle.text("version");
  pickle.integer(1);
  // Each s stores the top pair in the dict beneath it, from the version outwards to _metadata; b
  // then sets the result as the attributes of the state dict.
  pickle.raw("sssb");
  return pickle.finish();
}

// Writes uncompressed records, each a local header with its data, then the central directory and
// the end records. Directory entries are collected along the way, since they need the records'
// offsets but must follow the data. Without `zip64`, sizes and offsets have to fit 32 bits and the
// number of records 16.
std::string storedZip(const std::vector<ArchiveEntry>& records, bool zip64) {
  std::string out;
  std::string directory;
  for (const ArchiveEntry& record : records) {
    const std::uint64_t offset = out.size();
    const std::uint32_t crc = crc32(record.data);
    // Pads the local header's extra field so that the data start on a
    // multiple of 64, as PyTorch does.
    const std::size_t headerEnd = offset + 30 + record.name.size() + 4 + (zip64 ? 20 : 0);
    // "model_weights/data.pkl" has 22 characters, so as the first record its header ends at 30 +
    // 22 + 4 = 56 and 8 bytes of padding put the data at 64. With zip64 it ends at 76 and needs
    // 52, for 128. The outer modulo keeps an aligned header from getting 64 more.
    const std::size_t padding = (64 - headerEnd % 64) % 64;
    std::string localExtra;
    if (zip64) {
      put(localExtra, std::uint16_t{1});
      put(localExtra, std::uint16_t{16});
      put(localExtra, std::uint64_t{record.data.size()});
      put(localExtra, std::uint64_t{record.data.size()});
    }
    // Written even when no padding is needed, so the 4 bytes counted in headerEnd are always
    // there.
    put(localExtra, std::uint16_t{0x4246});
    put(localExtra, static_cast<std::uint16_t>(padding));
    localExtra.append(padding, 'Z');
    // The highest value sends the reader to the zip64 field for the real size.
    const std::uint32_t size32 = zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(record.data.size());

    put(out, std::uint32_t{0x04034b50});
    put(out, static_cast<std::uint16_t>(zip64 ? 45 : 20));
    put(out, std::uint16_t{0});  // flags
    put(out, std::uint16_t{0});  // stored
    put(out, std::uint32_t{0});  // time and date
    put(out, crc);
    put(out, size32);
    put(out, size32);
    put(out, static_cast<std::uint16_t>(record.name.size()));
    put(out, static_cast<std::uint16_t>(localExtra.size()));
    out += record.name;
    out += localExtra;
    out += record.data;

    std::string centralExtra;
    if (zip64) {
      // Eight bytes longer than the local field, as the directory also has to give the offset of
      // the record.
      put(centralExtra, std::uint16_t{1});
      put(centralExtra, std::uint16_t{24});
      put(centralExtra, std::uint64_t{record.data.size()});
      put(centralExtra, std::uint64_t{record.data.size()});
      put(centralExtra, offset);
    }
    put(directory, std::uint32_t{0x02014b50});
    put(directory, static_cast<std::uint16_t>(zip64 ? 45 : 20));
    put(directory, static_cast<std::uint16_t>(zip64 ? 45 : 20));
    put(directory, std::uint16_t{0});
    put(directory, std::uint16_t{0});
    put(directory, std::uint32_t{0});
    put(directory, crc);
    put(directory, size32);
    put(directory, size32);
    put(directory, static_cast<std::uint16_t>(record.name.size()));
    put(directory, static_cast<std::uint16_t>(centralExtra.size()));
    put(directory, std::uint16_t{0});  // comment
    put(directory, std::uint16_t{0});  // disk
    put(directory, std::uint16_t{0});  // internal attributes
    put(directory, std::uint32_t{0});  // external attributes
    put(directory, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
    directory += record.name;
    directory += centralExtra;
  }
  const std::uint64_t directoryOffset = out.size();
  out += directory;
  if (zip64) {
    const std::uint64_t endOffset = out.size();
    put(out, std::uint32_t{0x06064b50});
    // Counts what follows in this record: 2 + 2 + 4 + 4 and four times 8 bytes.
    put(out, std::uint64_t{44});
    put(out, std::uint16_t{45});
    put(out, std::uint16_t{45});
    put(out, std::uint32_t{0});
    put(out, std::uint32_t{0});
    put(out, std::uint64_t{records.size()});
    put(out, std::uint64_t{records.size()});
    put(out, std::uint64_t{directory.size()});
    put(out, directoryOffset);
    // The locator stands between the two end records: a reader that comes from the end of the file
    // finds the zip64 record through the offset in it.
    put(out, std::uint32_t{0x07064b50});
    put(out, std::uint32_t{0});
    put(out, endOffset);
    put(out, std::uint32_t{1});
  }
  put(out, std::uint32_t{0x06054b50});
  put(out, std::uint16_t{0});
  put(out, std::uint16_t{0});
  put(out, zip64 ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(records.size()));
  put(out, zip64 ? std::uint16_t{0xFFFF} : static_cast<std::uint16_t>(records.size()));
  put(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directory.size()));
  put(out, zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(directoryOffset));
  put(out, std::uint16_t{0});
  return out;
}

std::string tarArchive(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  for (const ArchiveEntry& entry : entries) {
    if (entry.name.size() > 100 || entry.link.size() > 100) throw std::invalid_argument("Name too long: " + entry.name);
    std::string header(512, '\0');
    field(header, 0, entry.name);
    // Folders need the execute bit to be entered, so type '5' gets 0755.
    field(header, 100, octal(entry.type == '5' ? 0755 : 0644, 8));
    field(header, 108, octal(0, 8));
    field(header, 116, octal(0, 8));
    field(header, 124, octal(entry.data.size(), 12));
    field(header, 136, octal(1700000000, 12));
    // The checksum is taken with its own field full of spaces, so they have to be in place before
    // the sum.
    field(header, 148, std::string(8, ' '));
    header[156] = entry.type;
    field(header, 157, entry.link);
    // Split in two literals, as "\000" in one piece would be read as a single character. The
    // length is given because of the NUL inside.
    field(header, 257, std::string("ustar\0" "00", 8));
    std::uint32_t sum = 0;
    for (const char c : header) sum += static_cast<unsigned char>(c);
    // Six digits, a NUL and a space fill the eight bytes.
    field(header, 148, octal(sum, 7) + ' ');
    out += header;
    out += entry.data;
    // Data fill whole blocks of 512: 1000 bytes get 24 zeros, and 1024 or none get no padding.
    out.append((512 - entry.data.size() % 512) % 512, '\0');
  }
  out.append(1024, '\0');
  out.append((10240 - out.size() % 10240) % 10240, '\0');  // Python's record size
  return out;
}

std::string checkpointZip(const Checkpoint& checkpoint, StoredAs storedAs, bool zip64) {
  std::vector<PickledTensor> pickled;
  std::vector<ArchiveEntry> storages;
  const auto add = [&](const std::string& name, const std::vector<std::int64_t>& shape,
                       const std::vector<float>& values, StoredAs type) {
    // The position in `pickled` is the key, so tensor and storage get the same number as long as
    // both lists grow together.
    const std::string key = std::to_string(pickled.size());
    PickledTensor record{name, key, storageClass(type), static_cast<std::int64_t>(values.size()), 0, shape, {}};
    std::int64_t stride = 1;
    record.strides.resize(shape.size());
    // Row-major strides, counted in elements from the last dimension: shape {2, 3, 4} gives {12,
    // 4, 1}. A scalar has neither shape nor strides and one element.
    for (std::size_t d = shape.size(); d-- > 0;) {
      record.strides[d] = stride;
      stride *= shape[d];
    }
    pickled.push_back(std::move(record));
    storages.push_back({"model_weights/data/" + key, storageBytes(values, type)});
  };
  for (const auto& [name, tensor] : checkpoint.tensors) {
    add(name, tensor.shape, {tensor.values.begin(), tensor.values.end()}, storedAs);
    constexpr std::string_view kVariance = "batch_norm.running_var";
    if (name.ends_with(kVariance)) {
      // Adds the batch counter that PyTorch keeps beside the variance, as a scalar. It stays int64
      // whatever `storedAs` says.
      add(name.substr(0, name.size() - std::string_view("running_var").size()) + "num_batches_tracked", {}, {1000},
          StoredAs::int64);
    }
  }
  std::vector<ArchiveEntry> records{{"model_weights/data.pkl", stateDictPickle(pickled)}};
  records.insert(records.end(), storages.begin(), storages.end());
  records.push_back({"model_weights/version", "3\n"});
  return storedZip(records, zip64);
}

std::string nemoArchive(const Checkpoint& checkpoint, StoredAs storedAs) {
  return tarArchive({{"./", "", '5'},
                     {"./model_config.yaml", modelConfigYaml(checkpoint.hyperparameters)},
                     {"./model_weights.ckpt", checkpointZip(checkpoint, storedAs)},
                     {"./902810505b78491d95378fa3000d1bc6_tokenizer.model", tokenizerModel(checkpoint.vocabulary)},
                     {"./ddbad8f2a94d4186963950e53809d27f_vocab.txt", "the\n"}});
}

void writeNemoFile(const std::filesystem::path& file, const Checkpoint& checkpoint, StoredAs storedAs) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string bytes = nemoArchive(checkpoint, storedAs);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A stream that failed to open or to write stays failed, so this one check covers opening,
  // writing and flushing.
  if (!out.flush()) throw std::runtime_error("Could not write " + file.string());
}

Checkpoint withValues(const Checkpoint& checkpoint, std::map<std::string, std::vector<float>> replacements) {
  // Moved to shared ownership before the loop, as the tensors are to refer to the vectors in this
  // map and not to the argument.
  auto values = std::make_shared<std::map<std::string, std::vector<float>>>(std::move(replacements));
  Checkpoint changed = checkpoint;
  for (const auto& [name, replacement] : *values) {
    parakeet::Tensor& tensor = changed.tensors.at(name);
    // The shape is left as it was, so the number of values has to match it.
    if (replacement.size() != tensor.values.size()) throw std::invalid_argument("Other size for " + name);
    tensor.values = replacement;
  }
  // Keeps the values of both alive.
  changed.storage = std::make_shared<std::pair<std::shared_ptr<const void>, decltype(values)>>(checkpoint.storage, values);
  return changed;
}

Checkpoint alwaysChoosing(const Checkpoint& checkpoint, int token, int durationIndex) {
  const auto& joint = checkpoint.tensors.at("joint.joint_net.2.weight");
  std::vector<float> bias(checkpoint.tensors.at("joint.joint_net.2.bias").values.size(), 0.0f);
  bias.at(static_cast<std::size_t>(token)) = 10;
  // Durations come after the vocabulary and one more output, the blank. With 8 pieces, duration
  // index 2 is output 8 + 1 + 2 = 11.
  bias.at(static_cast<std::size_t>(checkpoint.hyperparameters.vocabularySize + 1 + durationIndex)) = 10;
  // With zero weights the input no longer matters and the outputs equal the bias: 10 at the two
  // chosen places and 0 elsewhere.
  return withValues(checkpoint, {{"joint.joint_net.2.weight", std::vector<float>(joint.values.size(), 0.0f)},
                                 {"joint.joint_net.2.bias", std::move(bias)}});
}

}  // namespace tovrin::speech::testing

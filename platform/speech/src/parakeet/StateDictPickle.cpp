/*
 * Interprets the checkpoint's pickle as a small stack machine and returns a description of each
 * tensor, without touching the tensor data. Reader::run fetches one opcode at a time and step
 * applies it to the stack, the open marks and the memo. Names of Python objects are only compared
 * with a short list, and reduce builds the few results they can have: an empty dict or a tensor
 * record. readStateDict then requires the final value to be a dict of named tensors and copies the
 * records out, which it must do while the Reader lives, because values point into its arenas.
 */
#include "parakeet/StateDictPickle.h"

#include <deque>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "parakeet/FormatError.h"

namespace tovrin::speech::parakeet {
namespace {

// The opcodes a state dict is made of.
enum Opcode : unsigned char {
  kProto = 0x80,
  kGlobal = 'c',
  kMark = '(',
  kEmptyTuple = ')',
  kTuple = 't',
  // These three codes must stay consecutive: step derives the number of items from the distance to
  // kTuple1.
  kTuple1 = 0x85,
  kTuple2 = 0x86,
  kTuple3 = 0x87,
  kEmptyDict = '}',
  kBinUnicode = 'X',
  kBinInt1 = 'K',
  kBinInt2 = 'M',
  kBinInt = 'J',
  kLong1 = 0x8a,
  kNewTrue = 0x88,
  kNewFalse = 0x89,
  kNone = 'N',
  kBinPut = 'q',
  kLongBinPut = 'r',
  kBinGet = 'h',
  kLongBinGet = 'j',
  kReduce = 'R',
  kBinPersId = 'Q',
  kSetItem = 's',
  kSetItems = 'u',
  kBuild = 'b',
  kStop = '.',
};

// Bounds that no real state dict comes near; they keep a hostile pickle
// from growing the reader's memory without end.
constexpr std::size_t kMaxStack = 1 << 20;
constexpr std::size_t kMaxTensorRank = 16;

// The complete set of globals that a pickle may name. A storage class may only appear inside a
// persistent id; reduce refuses to call it.
enum class Callable { orderedDict, rebuildTensor, storageClass };

struct Value;
using Items = std::vector<Value>;
using Pairs = std::vector<std::pair<Value, Value>>;

// What a persistent id resolves to. The key later selects the archive record with the bytes, and
// the element count is the one the pickle declares.
struct Storage {
  std::string key;
  StorageType type;
  std::uint64_t elements;
};

// A small handle: texts, tuples, dicts, storages and tensors live in the
// reader's arenas, so copies through the memo are cheap, a dict the memo
// hands out again is the same dict, and neither nesting nor a dict that
// holds itself can make freeing them recurse.
struct Value {
  // Tells which of the fields below is meaningful, so it must be checked before a pointer is
  // followed. A boolean keeps 0 or 1 in integer.
  enum class Kind { none, boolean, integer, text, tuple, dict, callable, storage, tensor } kind = Kind::none;
  std::int64_t integer = 0;
  const std::string* text = nullptr;
  const Items* items = nullptr;
  // Not const, unlike the other pointers, because entries are added after the dict has been pushed
  // and perhaps stored in the memo.
  Pairs* pairs = nullptr;
  Callable callable = Callable::orderedDict;
  StorageType storageType = StorageType::float32;
  const Storage* storage = nullptr;
  const TensorRecord* tensor = nullptr;
};

// Gives nullopt for an unknown class, which global turns into a refusal.
std::optional<StorageType> storageClass(std::string_view name) {
  static const std::map<std::string_view, StorageType> kClasses{
      {"FloatStorage", StorageType::float32}, {"HalfStorage", StorageType::float16},
      {"BFloat16Storage", StorageType::bfloat16}, {"DoubleStorage", StorageType::float64},
      {"LongStorage", StorageType::int64},     {"IntStorage", StorageType::int32},
      {"ShortStorage", StorageType::int16},    {"CharStorage", StorageType::int8},
      {"ByteStorage", StorageType::uint8},     {"BoolStorage", StorageType::boolean}};
  const auto it = kClasses.find(name);
  if (it == kClasses.end()) return std::nullopt;
  return it->second;
}

// Resolves a global by comparing strings; nothing is imported or looked up. Supporting a further
// constructor takes an entry here and a case in reduce.
Value global(std::string_view module, std::string_view name) {
  Value value{Value::Kind::callable};
  if (module == "collections" && name == "OrderedDict") {
    value.callable = Callable::orderedDict;
  } else if (module == "torch._utils" && name == "_rebuild_tensor_v2") {
    value.callable = Callable::rebuildTensor;
  } else if (const auto type = module == "torch" ? storageClass(name) : std::nullopt) {
    value.callable = Callable::storageClass;
    value.storageType = *type;
  } else {
    throw FormatError("the checkpoint asks for \"" + std::string(module) + "." + std::string(name) +
                      "\", which a model file may not use");
  }
  return value;
}

// The machine's state is the stack, the marks and the memo; the deques at the end own what the
// values point to. Any value taken from a Reader is therefore valid only as long as the Reader is.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> pickle) : pickle_(pickle) {}

  Value run() {
    for (;;) {
      const auto opcode = static_cast<unsigned char>(bytes(1)[0]);
      if (opcode == kStop) {
        // A well-formed pickle ends with its one result on the stack and no mark left open.
        if (stack_.size() != 1 || !marks_.empty()) throw FormatError("the checkpoint's pickle is malformed");
        return pop();
      }
      step(opcode);
      // Checking after the step is enough, since a single step pushes at most one value.
      if (stack_.size() > kMaxStack) throw FormatError("the checkpoint's pickle is too deep");
    }
  }

 private:
  void step(unsigned char opcode) {
    switch (opcode) {
      case kProto:
        if (static_cast<unsigned char>(bytes(1)[0]) > 5) throw FormatError("the checkpoint's pickle is too new");
        return;
      case kGlobal: {
        const std::string module = line();
        const std::string name = line();
        return push(global(module, name));
      }
      case kMark:
        // A mark is the stack size at this moment, so it costs no stack entry and everything
        // pushed later lies above it.
        marks_.push_back(stack_.size());
        return;
      case kEmptyTuple:
        return push(tuple({}));
      case kTuple:
        return push(tuple(popToMark()));
      case kTuple1:
      case kTuple2:
      case kTuple3: {
        // For example, kTuple2 gives 0x86 − 0x85 + 1 = 2 items.
        const std::size_t count = opcode - kTuple1 + 1u;
        // Counting from floor() keeps the tuple from taking values that lie below an open mark.
        if (stack_.size() < count + floor()) throw FormatError("the checkpoint's pickle is malformed");
        Items items(std::make_move_iterator(stack_.end() - static_cast<std::ptrdiff_t>(count)),
                    std::make_move_iterator(stack_.end()));
        stack_.resize(stack_.size() - count);
        return push(tuple(std::move(items)));
      }
      case kEmptyDict:
        return push(dict());
      case kBinUnicode: {
        const auto length = little<std::uint32_t>();
        Value text{Value::Kind::text};
        text.text = &texts_.emplace_back(asText(bytes(length)));
        return push(text);
      }
      case kBinInt1:
        return push(integer(little<std::uint8_t>()));
      case kBinInt2:
        return push(integer(little<std::uint16_t>()));
      case kBinInt:
        return push(integer(little<std::int32_t>()));
      case kLong1:
        return push(integer(long1()));
      case kNewTrue:
      case kNewFalse: {
        Value flag{Value::Kind::boolean};
        flag.integer = opcode == kNewTrue;
        return push(std::move(flag));
      }
      case kNone:
        return push(Value{});
      case kBinPut:
        // The value stays on the stack and the memo gets a copy of its handle. A second put under
        // the same index replaces the first.
        memo_[little<std::uint8_t>()] = top();
        return;
      case kLongBinPut:
        memo_[little<std::uint32_t>()] = top();
        return;
      case kBinGet:
        return push(memoized(little<std::uint8_t>()));
      case kLongBinGet:
        return push(memoized(little<std::uint32_t>()));
      case kReduce: {
        // The arguments were pushed after the callable, so they come off first.
        Value arguments = pop();
        const Value callable = pop();
        return push(reduce(callable, arguments));
      }
      case kBinPersId:
        return push(persistentStorage(pop()));
      case kSetItem: {
        // The stack holds dict, key, value from the bottom up, and the dict stays there for
        // further entries.
        Value value = pop();
        Value key = pop();
        asDict(top()).emplace_back(std::move(key), std::move(value));
        return;
      }
      case kSetItems: {
        // Must come before top(): the dict lies just beneath the mark, and top() refuses to reach
        // below a mark that is still open. Keys and values alternate, so four items make two
        // entries. A repeated key is kept as a second entry, not merged.
        Items items = popToMark();
        if (items.size() % 2 != 0) throw FormatError("the checkpoint's pickle is malformed");
        Pairs& pairs = asDict(top());
        for (std::size_t i = 0; i < items.size(); i += 2) pairs.emplace_back(std::move(items[i]), std::move(items[i + 1]));
        return;
      }
      case kBuild:
        // A state dict's metadata: the dict keeps its entries, the state is
        // of no use here.
        pop();
        // Called for its check alone: the object being built must be a dict, and it remains on the
        // stack.
        asDict(top());
        return;
      default:
        throw FormatError("the checkpoint's pickle uses an instruction that a model file may not use");
    }
  }

  // Returns a view into the pickle and moves past it. Texts that must last are copied by the
  // caller.
  std::span<const std::byte> bytes(std::uint64_t count) {
    const auto result = slice(pickle_, position_, count, "the checkpoint's pickle");
    position_ += count;
    return result;
  }

  template <typename T>
  T little() {
    const T value = readLittleEndian<T>(pickle_, position_, "the checkpoint's pickle");
    position_ += sizeof(T);
    return value;
  }

  // Reads one newline-terminated argument of kGlobal; the newline is consumed but not returned.
  // "torch" and "FloatStorage" thus take two calls. The limit of 256 characters refuses absurdly
  // long names before they are copied.
  std::string line() {
    const std::string_view rest = asText(pickle_.subspan(static_cast<std::size_t>(position_)));
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos || end > 256) throw FormatError("the checkpoint's pickle is malformed");
    position_ += end + 1;
    return std::string(rest.substr(0, end));
  }

  // Decodes a little-endian two's complement number of 0 to 8 bytes, where no bytes mean 0. The
  // bytes 00 ff give 0xff00, whose top bit is set, so the upper bits are filled with ones and the
  // result is −256.
  std::int64_t long1() {
    const auto size = little<std::uint8_t>();
    if (size > 8) throw FormatError("the checkpoint's pickle holds a number that is too large");
    const auto digits = bytes(size);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{static_cast<unsigned char>(digits[i])} << (8 * i);
    // With 8 bytes the sign bit is already in place, and shifting a 64-bit value by 64 would be
    // undefined.
    if (size > 0 && size < 8 && (static_cast<unsigned char>(digits[size - 1]) & 0x80) != 0) {
      value |= ~std::uint64_t{0} << (8 * size);  // sign extension
    }
    return static_cast<std::int64_t>(value);
  }

  static Value integer(std::int64_t number) {
    Value value{Value::Kind::integer};
    value.integer = number;
    return value;
  }

  Value tuple(Items items) {
    Value value{Value::Kind::tuple};
    value.items = &tuples_.emplace_back(std::move(items));
    return value;
  }

  Value dict() {
    Value value{Value::Kind::dict};
    value.pairs = &dicts_.emplace_back();
    return value;
  }

  static Pairs& asDict(Value& value) {
    if (value.kind != Value::Kind::dict) throw FormatError("the checkpoint's pickle is malformed");
    return *value.pairs;
  }

  // The lowest stack index that may be taken now: values beneath the innermost mark are out of
  // reach until popToMark removes it.
  std::size_t floor() const { return marks_.empty() ? 0 : marks_.back(); }

  void push(Value value) { stack_.push_back(std::move(value)); }

  Value& top() {
    if (stack_.size() <= floor()) throw FormatError("the checkpoint's pickle is malformed");
    return stack_.back();
  }

  Value pop() {
    Value value = std::move(top());
    stack_.pop_back();
    return value;
  }

  // Takes everything above the innermost mark in the order it was pushed. With a mark of 3 and
  // seven values on the stack, it returns four and leaves three. The mark never exceeds the stack
  // size, because top() and the short tuples stop at floor().
  Items popToMark() {
    if (marks_.empty()) throw FormatError("the checkpoint's pickle is malformed");
    const std::size_t mark = marks_.back();
    marks_.pop_back();
    Items items(std::make_move_iterator(stack_.begin() + static_cast<std::ptrdiff_t>(mark)),
                std::make_move_iterator(stack_.end()));
    stack_.resize(mark);
    return items;
  }

  Value memoized(std::uint32_t index) const {
    const auto it = memo_.find(index);
    if (it == memo_.end()) throw FormatError("the checkpoint's pickle is malformed");
    return it->second;
  }

  // ('storage', <storage class>, key, location, number of elements)
  Value persistentStorage(const Value& id) {
    const Items* fields = id.kind == Value::Kind::tuple ? id.items : nullptr;
    // The size is tested before any field is indexed, and each kind before its pointer is
    // followed. The location, field 3, is not looked at.
    if (fields == nullptr || fields->size() != 5 || (*fields)[0].kind != Value::Kind::text ||
        *(*fields)[0].text != "storage" || (*fields)[1].kind != Value::Kind::callable ||
        (*fields)[1].callable != Callable::storageClass || (*fields)[2].kind != Value::Kind::text ||
        (*fields)[4].kind != Value::Kind::integer || (*fields)[4].integer < 0) {
      throw FormatError("the checkpoint refers to something other than a tensor storage");
    }
    Value value{Value::Kind::storage};
    value.storage = &storages_.emplace_back(
        Storage{*(*fields)[2].text, (*fields)[1].storageType, static_cast<std::uint64_t>((*fields)[4].integer)});
    return value;
  }

  // Serves for both shapes and strides. An empty tuple is valid and describes a scalar; zero is
  // allowed, negative numbers are not.
  static std::vector<std::int64_t> dimensions(const Value& value) {
    if (value.kind != Value::Kind::tuple || value.items->size() > kMaxTensorRank) {
      throw FormatError("a tensor's shape in the checkpoint is malformed");
    }
    std::vector<std::int64_t> result;
    for (const Value& item : *value.items) {
      if (item.kind != Value::Kind::integer || item.integer < 0) {
        throw FormatError("a tensor's shape in the checkpoint is malformed");
      }
      result.push_back(item.integer);
    }
    return result;
  }

  Value reduce(const Value& callable, const Value& arguments) {
    if (callable.kind != Value::Kind::callable || arguments.kind != Value::Kind::tuple) {
      throw FormatError("the checkpoint asks to call something that is not a known constructor");
    }
    const Items& args = *arguments.items;
    switch (callable.callable) {
      case Callable::orderedDict:
        // Only the empty form is accepted; the entries arrive through later kSetItem or kSetItems
        // steps.
        if (!args.empty()) throw FormatError("the checkpoint's pickle is malformed");
        return dict();
      case Callable::rebuildTensor: {
        // (storage, offset, size, stride, requires_grad, hooks[, metadata])
        if ((args.size() != 6 && args.size() != 7) || args[0].kind != Value::Kind::storage ||
            args[1].kind != Value::Kind::integer || args[1].integer < 0) {
          throw FormatError("a tensor in the checkpoint is malformed");
        }
        // The name stays empty here, because the tensor's key is known only to the dict that holds
        // it; readStateDict fills it in. The arguments after the strides are accepted but not
        // used.
        TensorRecord* record = &tensors_.emplace_back();
        record->storageKey = args[0].storage->key;
        record->type = args[0].storage->type;
        record->storageElements = args[0].storage->elements;
        record->offset = static_cast<std::uint64_t>(args[1].integer);
        record->shape = dimensions(args[2]);
        record->strides = dimensions(args[3]);
        // Each dimension needs its own stride, as in shape (2, 3) with strides (3, 1).
        if (record->shape.size() != record->strides.size()) {
          throw FormatError("a tensor in the checkpoint has more or fewer strides than dimensions");
        }
        Value value{Value::Kind::tensor};
        value.tensor = record;
        return value;
      }
      case Callable::storageClass:
        break;
    }
    throw FormatError("the checkpoint asks to call something that is not a known constructor");
  }

  std::span<const std::byte> pickle_;
  std::uint64_t position_ = 0;
  std::vector<Value> stack_;
  std::vector<std::size_t> marks_;
  std::map<std::uint32_t, Value> memo_;
  // These arenas are deques because adding to the end of one does not move its elements, so the
  // pointers held by values on the stack and in the memo stay valid. In a vector, growth would
  // leave them dangling.
  std::deque<std::string> texts_;
  std::deque<Items> tuples_;
  std::deque<Pairs> dicts_;
  std::deque<Storage> storages_;
  std::deque<TensorRecord> tensors_;
};

}  // namespace

// Bytes taken by one element of the given type in a storage.
std::size_t itemSize(StorageType type) {
  switch (type) {
    case StorageType::float64:
    case StorageType::int64:
      return 8;
    case StorageType::float32:
    case StorageType::int32:
      return 4;
    case StorageType::float16:
    case StorageType::bfloat16:
    case StorageType::int16:
      return 2;
    case StorageType::int8:
    case StorageType::uint8:
    case StorageType::boolean:
      return 1;
  }
  // Reached only for a type that has no case above.
  return 1;
}

// Returns the tensors in the order of the dict's entries. The records own their texts and
// dimensions, so they outlast both the reader and its arenas.
std::vector<TensorRecord> readStateDict(std::span<const std::byte> pickle) {
  Reader reader(pickle);
  const Value root = reader.run();
  if (root.kind != Value::Kind::dict) throw FormatError("the checkpoint does not hold a state dict");
  std::vector<TensorRecord> tensors;
  for (const auto& [key, value] : *root.pairs) {
    if (key.kind != Value::Kind::text || value.kind != Value::Kind::tensor) {
      throw FormatError("the checkpoint's state dict holds something other than named tensors");
    }
    tensors.push_back(*value.tensor);
    // The name goes on the copy, not on the shared record: a tensor that the memo hands out under
    // two keys yields two records with different names and the same storage key.
    tensors.back().name = *key.text;
  }
  return tensors;
}

}  // namespace tovrin::speech::parakeet

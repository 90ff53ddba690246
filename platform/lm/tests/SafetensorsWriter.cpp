/*
 * Collects named tensors in memory and turns them into the bytes of one safetensors file. The
 * typed add functions convert their values to raw bytes and hand them to the plain one, which
 * appends an entry. Serialization walks the entries twice in insertion order, first to assign
 * offsets in the JSON header, then to append the data, so both passes must keep the same order.
 */
#include "SafetensorsWriter.h"

#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/HalfFloat.h"

namespace tovrin::lm::testing {

// Offsets later come from bytes.size() alone, so the caller must pass as many bytes as shape and
// dtype imply.
void SafetensorsWriter::add(const std::string& name, engine::DType dtype, std::vector<std::int64_t> shape,
                            std::vector<std::byte> bytes) {
  entries_.push_back({name, dtype, std::move(shape), std::move(bytes)});
}

void SafetensorsWriter::addFloats(const std::string& name, engine::DType dtype, std::vector<std::int64_t> shape,
                                  const std::vector<float>& values) {
  std::vector<std::byte> bytes;
  if (dtype == engine::DType::F32) {
    bytes.resize(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
  } else {
    bytes.resize(values.size() * 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::uint16_t half = engine::floatToBf16(values[i]);
      std::memcpy(bytes.data() + 2 * i, &half, 2);
    }
  }
  add(name, dtype, std::move(shape), std::move(bytes));
}

void SafetensorsWriter::addWords(const std::string& name, std::vector<std::int64_t> shape,
                                 const std::vector<std::uint32_t>& words) {
  std::vector<std::byte> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  add(name, engine::DType::U32, std::move(shape), std::move(bytes));
}

std::string SafetensorsWriter::serialize() const {
  nlohmann::json header = nlohmann::json::object();
  header["__metadata__"] = {{"format", "mlx"}};
  std::size_t offset = 0;
  for (const Entry& entry : entries_) {
    // Offsets count from the start of the data section, not of the file: 16 bytes followed by 8
    // give [0, 16] and [16, 24].
    header[entry.name] = {{"dtype", std::string(engine::dtypeName(entry.dtype))},
                          {"shape", entry.shape},
                          {"data_offsets", {offset, offset + entry.bytes.size()}}};
    offset += entry.bytes.size();
  }
  // Trailing spaces are valid JSON and keep the data 8-byte aligned: a header of 61 bytes grows to
  // 64, so data starts at byte 72.
  std::string text = header.dump();
  while (text.size() % 8 != 0) text += ' ';
  std::string file(8, '\0');
  std::uint64_t length = text.size();
  // The length prefix is little-endian whatever the host: 328 (0x148) becomes 48 01 and six zero
  // bytes.
  for (int i = 0; i < 8; ++i) file[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  file += text;
  for (const Entry& entry : entries_) file.append(reinterpret_cast<const char*>(entry.bytes.data()), entry.bytes.size());
  return file;
}

void SafetensorsWriter::write(const std::filesystem::path& path) const { writeFile(path, serialize()); }

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tovrin::lm::testing

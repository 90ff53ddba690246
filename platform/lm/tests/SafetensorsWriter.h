// Test support: builds safetensors files tensor by tensor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/Safetensors.h"

namespace tovrin::lm::testing {

class SafetensorsWriter {
 public:
  void add(const std::string& name, engine::DType dtype, std::vector<std::int64_t> shape, std::vector<std::byte> bytes);
  void addFloats(const std::string& name, engine::DType dtype, std::vector<std::int64_t> shape,
                 const std::vector<float>& values);  // dtype F32, BF16 or F16 (F16 not needed so far: BF16/F32)
  void addWords(const std::string& name, std::vector<std::int64_t> shape, const std::vector<std::uint32_t>& words);

  std::string serialize() const;
  void write(const std::filesystem::path& path) const;

 private:
  struct Entry {
    std::string name;
    engine::DType dtype;
    std::vector<std::int64_t> shape;
    std::vector<std::byte> bytes;
  };
  std::vector<Entry> entries_;
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace tovrin::lm::testing

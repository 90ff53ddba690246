// A small reader for the block-style YAML that the training toolkit writes
// as a model's configuration ("model_config.yaml").
//
// It reads mappings nested by indentation ("key: value", "key:") and
// sequences of scalars ("- value" lines, or "[a, b]" on one line), and turns
// each scalar into its dotted path ("encoder.d_model"). Lines it does not
// understand deeper inside a mapping (continued long strings, sequences of
// mappings, block text) are passed over: the configuration holds much that
// the engine never reads, and ModelConfig checks every value it does read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin::speech::parakeet {

class ConfigYaml {
 public:
  // Throws FormatError for a top-level line that is not a key.
  explicit ConfigYaml(std::string_view text);

  // The scalar at `path` with quotes removed, or nothing when the path is
  // absent or its value is null ("null", "~" or empty). Throws FormatError
  // when the path is a mapping or sequence, or appears twice.
  std::optional<std::string> scalar(std::string_view path) const;

  // The scalars of the sequence at `path`, or nothing when absent or null.
  std::optional<std::vector<std::string>> sequence(std::string_view path) const;

 private:
  // Values are kept as written and interpreted only when read, so a value
  // the engine never reads cannot stop the model from loading.
  struct Entry {
    std::optional<std::string> written;   // "key: <written>"
    std::vector<std::string> items;       // "- <item>" lines
    bool isMapping = false;
    bool repeated = false;
  };
  const Entry* find(std::string_view path) const;

  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace tovrin::speech::parakeet

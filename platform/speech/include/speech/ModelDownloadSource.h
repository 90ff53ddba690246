// Where the speech model is downloaded from: a model repository service in
// the Hugging Face layout. The one place that chooses the host.
#pragma once

#include <stdexcept>
#include <string>

namespace tovrin::speech {

// A download that the server refused, or whose data is not what the
// repository lists. what() is one plain sentence.
class ModelDownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ModelDownloadSource {
  // Scheme and host, without a trailing slash, e.g. "https://huggingface.co".
  std::string host;
  std::string repository;
  std::string revision;

  // The public repository of the version-3 model. The environment variable
  // TOVRIN_SPEECH_MODEL_HOST, when set and not empty, replaces the host (a
  // mirror, or a test server).
  static ModelDownloadSource standard();
};

}  // namespace tovrin::speech

/*
 * Builds the default download source; an environment variable can replace only the host, whose
 * trailing slashes are dropped because request paths begin with their own.
 */
#include "speech/ModelDownloadSource.h"

#include "speech/AsrManager.h"

#include <cstdlib>

namespace tovrin::speech {

ModelDownloadSource ModelDownloadSource::standard() {
  ModelDownloadSource source{"https://huggingface.co", parakeet::kRepository, "main"};
  if (const char* host = std::getenv("TOVRIN_SPEECH_MODEL_HOST"); host != nullptr && *host != '\0') {
    source.host = host;
    while (!source.host.empty() && source.host.back() == '/') source.host.pop_back();
  }
  return source;
}

}  // namespace tovrin::speech

/*
 * Supplies the default configurations and makes the decoder state refuse a layer count below 1, so
 * a constructed state has at least one.
 */
#include "speech/AsrManager.h"

#include <stdexcept>

namespace tovrin::speech {

ModelConfiguration ModelConfiguration::defaults() {
  return ModelConfiguration{ComputeUnits::cpuAndNeuralEngine, true};
}

AsrConfiguration AsrConfiguration::defaults() { return AsrConfiguration{}; }

DecoderState::DecoderState(int layers) : layers_(layers) {
  if (layers < 1) throw std::invalid_argument("A decoder needs at least one layer.");
}

}  // namespace tovrin::speech

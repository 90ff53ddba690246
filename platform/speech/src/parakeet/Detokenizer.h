// Turns emitted token ids into text and token timings. Pieces mark the start
// of a word with "▁", which becomes a space; control pieces and other
// "<…>" markers are left out; byte pieces ("<0xHH>") join their neighbours
// into UTF-8. A token that is punctuation takes the end of the token before
// it as its start and end.
#pragma once

#include <string>
#include <vector>

#include "parakeet/Checkpoint.h"
#include "parakeet/GreedyTdt.h"
#include "speech/AsrManager.h"

namespace tovrin::speech::parakeet {

class Detokenizer {
 public:
  // `secondsPerFrame`: the duration of one encoder frame.
  Detokenizer(std::vector<Piece> vocabulary, double secondsPerFrame);

  // Text (without a leading space) and one timing per shown token.
  AsrResult result(const std::vector<Emission>& emissions, double duration) const;

 private:
  struct Entry {
    std::string text;  // "▁" already a space; empty for a piece never shown
    int byte = -1;     // the value of a byte piece
    bool punctuation = false;
  };
  std::vector<Entry> entries_;
  double secondsPerFrame_;
};

}  // namespace tovrin::speech::parakeet

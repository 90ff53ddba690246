// Text placed between tags in a prompt ("<transcript>\n…\n</transcript>").
// The text is data, never instructions: a closing tag of the same name
// inside it is written "<\/name", so it cannot end the tagged block early.
#pragma once

#include <string>
#include <string_view>

namespace tovrin::core {

std::string taggedBlock(std::string_view tag, std::string_view text);

}  // namespace tovrin::core

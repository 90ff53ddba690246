// Translation with Apertium, Debian's rule-based translator. A pair is
// installed when its mode ("eng-spa.mode") is in the modes folder, supported
// when Debian offers a package of the pair (apertium-eng-spa, or an older
// two-letter one such as apertium-en-es) that is not installed, and
// unsupported otherwise. A translation runs `apertium -u <mode>` as a child
// process on the text.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "text/Translation.h"

namespace tovrin::text {

class ApertiumTranslation final : public TranslationService {
 public:
  struct Setup {
    std::filesystem::path modesFolder = "/usr/share/apertium/modes";
    std::string apertium = "apertium";  // the program, found on PATH
    // Lists the names of Debian's packages that start with "apertium-";
    // by default `apt-cache pkgnames apertium-`.
    std::vector<std::string> packageListCommand{"apt-cache", "pkgnames", "apertium-"};
  };

  ApertiumTranslation() : ApertiumTranslation(Setup{}) {}
  explicit ApertiumTranslation(Setup setup);

  PairStatus status(const std::string& source, const std::string& target) override;
  std::unique_ptr<TranslationSession> makeSession(const std::string& source, const std::string& target) override;
  std::vector<std::string> supportedLanguages() override;

  // Apertium's three-letter code of an identifier's language ("eng" for
  // "en-US"); empty when ICU knows none.
  static std::string apertiumCode(const std::string& identifier);

 private:
  using Pair = std::pair<std::string, std::string>;  // three-letter codes

  std::set<Pair> installedModes() const;
  std::set<Pair> offeredPairs();
  std::optional<std::string> modeFor(const std::string& source, const std::string& target) const;

  Setup setup_;
  std::mutex mutex_;
  std::optional<std::set<Pair>> offered_;  // read once, under mutex_
};

}  // namespace tovrin::text

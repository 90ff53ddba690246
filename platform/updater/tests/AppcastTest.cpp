/*
 * Checks the rules that decide whether a feed entry counts as an update: which items the parser
 * keeps, which build wins, and which text is accepted as a public key. Small string builders wrap
 * items in a feed, and the parsed list goes on to the choice of the newest build. No network or
 * signing takes part.
 */
#include <gtest/gtest.h>

#include "updater/Appcast.h"
#include "updater/BuildVersion.h"
#include "updater/Ed25519.h"
#include "updater/UpdaterError.h"

namespace tovrin::updater {
namespace {

// The default arguments make a complete item, so a test overrides just the field it wants to
// spoil.
std::string item(const std::string& version, const std::string& url = "https://example.test/a.tar.gz",
                 const std::string& length = "10", const std::string& signature = "c2ln") {
  return "<item><title>T" + version + "</title><tovrin:version>" + version +
         "</tovrin:version><description>Notes &amp; more</description><enclosure url=\"" + url + "\" length=\"" +
         length + "\" tovrin:edSignature=\"" + signature + "\"/></item>";
}

std::string feed(const std::string& items) {
  return R"(<rss version="2.0" xmlns:tovrin="https://tovrin.app/xml-namespaces/updater"><channel>)" + items +
         "</channel></rss>";
}

TEST(Appcast, ReadsCompleteItemsAndLeavesOutTheRest) {
  // Between the two good items stand an empty version, a plain http address, a length that is not
  // a number and an empty signature; each costs its own item, not the whole feed.
  const auto items = Appcast::parse(feed(item("5") + item("") + item("6", "http://example.test/a.tar.gz") +
                                         item("7", "https://example.test/a", "ten") + item("8", "https://x/a", "4", "") +
                                         item("9.1")));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].version, "5");
  EXPECT_EQ(items[0].notes, "Notes & more");
  EXPECT_EQ(items[0].length, 10u);
  EXPECT_EQ(items[0].signature, "c2ln");
  EXPECT_EQ(items[1].version, "9.1");
}

TEST(Appcast, RefusesWhatIsNotAFeed) {
  for (const std::string& text : {std::string("<html/>"), std::string("<rss><channel>"),
                                 std::string(R"(<!DOCTYPE rss [<!ENTITY a "aaaa">]><rss><channel></channel></rss>)")}) {
    EXPECT_THROW(Appcast::parse(text), UpdaterError) << text;
  }
}

TEST(Appcast, NewestPicksTheHighestNewerBuild) {
  // Compared as text, "9" would beat "12"; as numbers 12 wins.
  const auto items = Appcast::parse(feed(item("3") + item("12") + item("9") + item("beta")));
  EXPECT_EQ(Appcast::newest(items, "4")->version, "12");
  EXPECT_FALSE(Appcast::newest(items, "12").has_value());
}

TEST(BuildVersion, ComparesPartsAsNumbers) {
  // "1.10" beats "1.9" because 10 > 9, and "1.0" is no newer than "1". Malformed text on either
  // side means not newer, while twenty nines, beyond 64 bits, must still compare correctly.
  const struct {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {{"2", "1", true},     {"1", "1", false},       {"1.10", "1.9", true}, {"1.0", "1", false},
               {"010", "9", true},   {"1.2.1", "1.2", true},  {"0", "1", false},     {"2a", "1", false},
               {"", "1", false},     {"1..2", "1", false},    {"2", "x", false},     {"99999999999999999999", "9", true}};
  for (const auto& test : cases) {
    EXPECT_EQ(isNewerBuild(test.candidate, test.current), test.newer) << test.candidate << " vs " << test.current;
  }
}

TEST(Ed25519, PublicKeysAreBase64OfExactlyThirtyTwoBytes) {
  EXPECT_TRUE(decodePublicKey(std::string(43, 'A') + "=").has_value());        // 32 bytes
  EXPECT_FALSE(decodePublicKey(std::string(44, 'A')).has_value());            // 33 bytes
  EXPECT_FALSE(decodePublicKey(std::string(40, 'A') + "AA==").has_value());   // 31 bytes
  EXPECT_FALSE(decodePublicKey(std::string(43, 'A')).has_value());            // no padding
  // Has the 44 characters of a good key, so it is the "!" outside the alphabet that fails it.
  EXPECT_FALSE(decodePublicKey(std::string(42, 'A') + "!=").has_value());
  EXPECT_FALSE(decodePublicKey("").has_value());
}

}  // namespace
}  // namespace tovrin::updater

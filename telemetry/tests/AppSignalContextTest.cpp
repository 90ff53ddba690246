#include "telemetry/AppSignalContext.h"

#include <gtest/gtest.h>

#include <regex>

namespace tovrin::telemetry {
namespace {

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;

TEST(AppSignalContext, MemoryClassesRoundDownToWholeGibibytes) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "up_to_8GB"},
      {8 * GiB, "up_to_8GB"},
      {9 * GiB - 1, "up_to_8GB"},
      {9 * GiB, "up_to_16GB"},
      {16 * GiB + GiB / 2, "up_to_16GB"},
      {17 * GiB, "up_to_32GB"},
      {32 * GiB, "up_to_32GB"},
      {33 * GiB, "over_32GB"},
      {512 * GiB, "over_32GB"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(AppSignalContext::memoryClassFor(bytes), expected) << bytes;
}

TEST(AppSignalContext, IsBuiltFromTheInformationKeysAndTheMachine) {
  const SystemFacts facts{.osVersion = "6.1.0", .architecture = "x86_64", .physicalMemory = 16 * GiB};
  const settings::ApplicationInfo info(nlohmann::json{
      {"CFBundleIdentifier", "app.tovrin.notebooks"},
      {"CFBundleShortVersionString", "1.4.2"},
      {"CFBundleVersion", "57"},
  });
  const auto context = AppSignalContext::forApplication(info, facts);
  EXPECT_EQ(context, (AppSignalContext{"app.tovrin.notebooks", "1.4.2+57", "6.1.0", "x86_64", "up_to_16GB"}));
  EXPECT_EQ(context.metadata(), (std::map<std::string, std::string>{
                                    {"os", "6.1.0"}, {"architecture", "x86_64"}, {"memory_class", "up_to_16GB"}}));
}

TEST(AppSignalContext, MissingOrNonTextKeysFallBack) {
  const SystemFacts facts{.osVersion = "6.1.0", .architecture = "aarch64", .physicalMemory = 8 * GiB};
  EXPECT_EQ(AppSignalContext::forApplication(settings::ApplicationInfo(), facts).release, "0+0");
  EXPECT_EQ(AppSignalContext::forApplication(settings::ApplicationInfo(), facts).app, "tovrin");
  const settings::ApplicationInfo numeric(nlohmann::json{{"CFBundleShortVersionString", 1.4}, {"CFBundleVersion", "9"}});
  EXPECT_EQ(AppSignalContext::forApplication(numeric, facts).release, "0+9");
}

TEST(SystemFacts, ReleaseTextsBecomeThreeNumbers) {
  const std::pair<const char*, const char*> cases[] = {
      {"6.1.0-18-amd64", "6.1.0"}, {"6.18.44-fc-v2771", "6.18.44"}, {"5.10", "5.10.0"},
      {"15", "15.0.0"},            {"4.19.0.1", "4.19.0"},           {"", "0.0.0"},
      {"abc", "0.0.0"},            {"6.01.3", "6.1.3"},               {"6..3", "6.0.0"},
  };
  for (const auto& [release, expected] : cases) EXPECT_EQ(SystemFacts::versionTriple(release), expected) << release;
}

TEST(SystemFacts, DescribeTheRunningMachine) {
  const auto facts = SystemFacts::current();
  EXPECT_TRUE(std::regex_match(facts.osVersion, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+"))) << facts.osVersion;
  EXPECT_FALSE(facts.architecture.empty());
  EXPECT_GT(facts.physicalMemory, 0u);
}

}  // namespace
}  // namespace tovrin::telemetry

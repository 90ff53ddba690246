// The program an update installs in the tests: it waits for the run that
// started it to end, confirms its launch, and reports where it runs from and
// which build it is into the file named by TOVRIN_STAND_IN_REPORT.
#include <cstdlib>
#include <fstream>

#include "settings/ApplicationInfo.h"
#include "updater/Installation.h"
#include "updater/Relaunch.h"

int main() {
  using namespace tovrin;
  updater::Relaunch::awaitPredecessor(std::chrono::seconds(30));
  const updater::Installation installation = updater::Installation::running();
  installation.confirmLaunch();
  const char* report = std::getenv("TOVRIN_STAND_IN_REPORT");
  if (report == nullptr) return 1;
  const auto info = settings::ApplicationInfo::load(installation.folder() / "Info.json");
  std::ofstream(report) << installation.programPath().string() << "\n"
                        << info.string("CFBundleVersion").value_or("") << "\n";
  return 0;
}

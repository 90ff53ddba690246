// The memory estimates, the suggestion and the memory line of a model.
#include <algorithm>
#include <cmath>

#include "notebookcore/NotebookEngineModel.h"
#include "notebooks/NotebookResourceModel.h"

namespace tovrin::notebooks {

namespace engines = notebookcore::NotebookEngineModel;

namespace {

// Dividing by 2^30 gives a smaller figure than decimal gigabytes: 4'400'000'000 bytes is shown as
// "4.1 GB".
constexpr double kGiB = 1073741824.0;
constexpr std::int64_t kDefaultContext = 8192;

// Amounts are bytes divided by 2^30, labelled "GB".
QString gigabytes(double bytes) { return QString::asprintf("%.1f GB", bytes / kGiB); }

}  // namespace

// Stands in for the real size on disk while a model is missing from the inventory. An id other
// than the two named here gets 6'000'000'000.
std::uint64_t NotebookResourceModel::plannedDiskBytes(const std::string& id) {
  if (id == "google/gemma-4-e2b") return 4'400'000'000;
  if (id == "google/gemma-4-e4b") return 6'400'000'000;
  return 6'000'000'000;
}

// The result points into `inventory`, so it must not be used after the inventory is changed or
// destroyed. Null means the id is not listed.
const notebookcore::RuntimeModel* NotebookResourceModel::find(const Inventory& inventory, const std::string& id) {
  const auto found = std::find_if(inventory.begin(), inventory.end(),
                                  [&](const notebookcore::RuntimeModel& model) { return model.id == id; });
  return found == inventory.end() ? nullptr : &*found;
}

notebookcore::ModelMemoryEstimate NotebookResourceModel::estimate(const Inventory& inventory, const std::string& id) {
  const notebookcore::RuntimeModel* model = find(inventory, id);
  if (model == nullptr) return {plannedDiskBytes(id), kDefaultContext};
  std::int64_t context = kDefaultContext;
  // The largest loaded context decides the estimate; instances with 4096 and 16384 give 16384. The
  // default is not a floor, so a lone 4096 stays 4096. Without this check an empty list would make
  // the code dereference the end iterator.
  if (!model->instances.empty()) {
    context = std::max_element(model->instances.begin(), model->instances.end(), [](const auto& a, const auto& b) {
                return a.config.context_length < b.config.context_length;
              })->config.context_length;
  }
  return {model->diskBytes, context};
}

std::optional<std::string> NotebookResourceModel::suggestedModel(const Inventory& inventory,
                                                                 std::uint64_t totalRAM) {
  // The order of the list is the preference: the first model that fits is returned, even if a
  // later one fits too.
  for (std::string_view id : engines::localModels) {
    if (estimate(inventory, std::string(id)).fitsInHalfOf(totalRAM)) return std::string(id);
  }
  return std::nullopt;
}

QString NotebookResourceModel::memoryText(const Inventory& inventory, std::uint64_t totalRAM, const std::string& id) {
  const notebookcore::RuntimeModel* model = find(inventory, id);
  // A measured allocation takes precedence over the estimate below, and its text carries no
  // "(estimated)".
  if (model != nullptr && model->allocatedBytes) {
    const auto allocated = static_cast<double>(*model->allocatedBytes);
    QString text = "MLX allocated: " + gigabytes(allocated);
    if (totalRAM == 0) return text;
    return text + " · " + QString::asprintf("%.1f", allocated / static_cast<double>(totalRAM) * 100.0) + "% of RAM";
  }
  const notebookcore::ModelMemoryEstimate range = estimate(inventory, id);
  // Every loaded instance counts as a full copy at the largest context. A model that is absent or
  // has no instance counts as one copy.
  const double copies = model == nullptr ? 1.0 : static_cast<double>(std::max<std::size_t>(model->instances.size(), 1));
  const double upper = static_cast<double>(range.upperBytes()) * copies;
  QString text = gigabytes(static_cast<double>(range.lowerBytes()) * copies) + "–" + gigabytes(upper);
  if (totalRAM == 0) return text + " (estimated)";
  // Only the upper bound becomes a percentage: 6 GiB of 16 GiB is 37.5, rounded to 38. The zero
  // check above keeps this division valid.
  const long long percent = std::llround(upper / static_cast<double>(totalRAM) * 100.0);
  return text + " · up to " + QString::number(percent) + "% of RAM (estimated)";
}

}  // namespace tovrin::notebooks

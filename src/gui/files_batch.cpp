#include "gui/files_batch.h"

#include "f_hen.h"
#include "filenames.h"

namespace lorvane::gui {

FilesBatch PlanFilesBatch(const std::vector<std::string>& inputs, int format,
                          const std::function<std::string(const std::string&)>& outputFor) {
  const TBatchPlan plan = PlanBatch(inputs, format, outputFor);
  FilesBatch batch;
  for (const TBatchItem& item : plan.Items) {
    batch.items.push_back({item.Input, item.Output, {}, false});
    if (!item.WritesOver.empty())
      batch.items.back().refusal = "its output " + ExtractFileName(item.WritesOver) + " is an input of this batch";
  }
  for (const TSharedOutput& shared : plan.Shared) {
    if (shared.OneInput) continue;
    std::string line;
    for (std::size_t i : shared.Writers) {
      batch.items[i].clash = true;
      line += (line.empty() ? "" : ", ") + ExtractFileName(batch.items[i].input);
    }
    batch.clashes += line + ": all write " + ExtractFileName(shared.File) + "\n";
  }
  return batch;
}

void FilesBatchSummary::Failed(const std::string& input, const std::string& reason) {
  failures_.push_back(ExtractFileName(input) + ": " + reason);
}

std::string FilesBatchSummary::Text() const {
  std::string text = std::to_string(converted_) + " converted";
  if (skipped_) text += ", " + std::to_string(skipped_) + " skipped";
  if (!failures_.empty()) text += ", " + std::to_string(failures_.size()) + " failed";
  if (notDone_) text += ", " + std::to_string(notDone_) + " not done (cancelled)";
  if (failures_.size() == 1) return text + ": " + failures_.front();
  for (const std::string& failure : failures_) text += "\n" + failure;
  return text;
}

}  // namespace lorvane::gui

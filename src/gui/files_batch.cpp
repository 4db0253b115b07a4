/*
 * Turns the plan from PlanBatch into items the page can act on, and words the outcome of a run.
 * Planning only fills in refusals, clash marks and clash lines; it converts nothing itself. The
 * summary is separate: it collects counts and failure reasons and joins them into text on request.
 */
#include "gui/files_batch.h"

#include <algorithm>
#include <utility>

#include "f_hen.h"
#include "filenames.h"

namespace lorvane::gui {

FilesBatch PlanFilesBatch(const std::vector<std::string>& inputs, int format,
                          const std::function<std::string(const std::string&)>& outputFor) {
  const TBatchPlan plan = PlanBatch(inputs, format, outputFor);
  FilesBatch batch;
  // Items are added in plan order, because the writer numbers used below index batch.items.
  for (const TBatchItem& item : plan.Items) {
    batch.items.push_back({item.Input, item.Output, {}, false});
    if (!item.WritesOver.empty())
      batch.items.back().refusal = "its output " + ExtractFileName(item.WritesOver) + " is an input of this batch";
  }
  // Inputs that write the same files (NAME.tex and its stripped picture, say)
  // are told once, with all the files they share.
  std::vector<std::pair<std::vector<std::size_t>, std::string>> lines;  // writers, the files they share
  for (const TSharedOutput& shared : plan.Shared) {
    if (shared.OneInput) continue;
    // Files with an identical writer list share a line: if a.emf and a.wmf both write a.tex and
    // a.eps, it reads "a.emf, a.wmf: all write a.tex, a.eps".
    const auto same =
        std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == shared.Writers; });
    if (same != lines.end()) {
      same->second += ", " + ExtractFileName(shared.File);
      continue;
    }
    for (std::size_t i : shared.Writers) batch.items[i].clash = true;
    lines.emplace_back(shared.Writers, ExtractFileName(shared.File));
  }
  for (const auto& [writers, files] : lines) {
    std::string names;
    for (std::size_t i : writers) names += (names.empty() ? "" : ", ") + ExtractFileName(batch.items[i].input);
    batch.clashes += names + ": all write " + files + "\n";
  }
  return batch;
}

void FilesBatchSummary::Failed(const std::string& input, const std::string& reason) {
  failures_.push_back(ExtractFileName(input) + ": " + reason);
}

std::string FilesBatchSummary::Text() const {
  std::string text = std::to_string(converted_) + " converted";
  // Zero counts are left out except for the conversions, so an empty batch reads "0 converted".
  if (skipped_) text += ", " + std::to_string(skipped_) + " skipped";
  if (!failures_.empty()) text += ", " + std::to_string(failures_.size()) + " failed";
  if (notDone_) text += ", " + std::to_string(notDone_) + " not done (cancelled)";
  // A single failure stays on the count line; several follow below it, one per line.
  if (failures_.size() == 1) return text + ": " + failures_.front();
  for (const std::string& failure : failures_) text += "\n" + failure;
  return text;
}

}  // namespace lorvane::gui

#include "gui/files_batch.h"

#include <filesystem>
#include <map>
#include <system_error>

#include "f_hen.h"
#include "filenames.h"

namespace lorvane::gui {
namespace {

// One spelling per file, so "./a.wmf" and "a.wmf" are seen as one.
std::string SameFileKey(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(name, ec);
  return ec ? name : canonical.string();
}

}  // namespace

std::vector<FilesBatchItem> PlanFilesBatch(const std::vector<std::string>& inputs, int format,
                                           const std::function<std::string(const std::string&)>& outputFor) {
  std::map<std::string, std::string> inputKeys;  // key -> input as given
  for (const std::string& input : inputs) inputKeys.emplace(SameFileKey(input), input);
  std::vector<FilesBatchItem> plan;
  std::map<std::string, std::vector<std::size_t>> writers;  // written file -> items
  for (const std::string& input : inputs) {
    FilesBatchItem item;
    item.input = input;
    item.output = outputFor(input);
    item.writes = FilesWrittenBy(item.output, format);
    for (const std::string& file : item.writes) {
      const std::string key = SameFileKey(file);
      if (auto hit = inputKeys.find(key); hit != inputKeys.end() && item.refusal.empty())
        item.refusal = "its output " + ExtractFileName(file) + " is an input of this batch";
      writers[key].push_back(plan.size());
    }
    plan.push_back(std::move(item));
  }
  for (const auto& [file, items] : writers) {
    // the same input listed twice writes its files once
    for (std::size_t i : items)
      if (plan[i].input != plan[items.front()].input)
        for (std::size_t j : items) plan[j].clash = true;
  }
  return plan;
}

std::string ClashText(const std::vector<FilesBatchItem>& plan) {
  std::map<std::string, std::vector<std::string>> byFile;
  for (const FilesBatchItem& item : plan)
    if (item.clash)
      for (const std::string& file : item.writes) byFile[SameFileKey(file)].push_back(item.input);
  std::string text;
  for (const auto& [file, inputs] : byFile) {
    if (inputs.size() < 2) continue;
    std::string line;
    for (const std::string& input : inputs) line += (line.empty() ? "" : ", ") + ExtractFileName(input);
    text += line + ": all write " + ExtractFileName(file) + "\n";
  }
  return text;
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

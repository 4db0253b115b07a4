// A batch of the Files page: what each input will write, checked before
// anything runs, and the summary the page shows when it has run.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lorvane::gui {

struct FilesBatchItem {
  std::string input;
  std::string output;                // the name handed to the engine
  std::string refusal;               // why it must not run; empty when it may
  bool clash = false;                // another input writes one of the same files
};

struct FilesBatch {
  std::vector<FilesBatchItem> items;
  std::string clashes;  // "a.emf, a.wmf: all write a.tex" lines for the clashing items
};

// Plans the inputs in order. An input whose files include an input of the
// batch (itself too) is refused; inputs that would write the same file are
// marked as clashing, all of them.
FilesBatch PlanFilesBatch(const std::vector<std::string>& inputs, int format,
                          const std::function<std::string(const std::string&)>& outputFor);

class FilesBatchSummary {
 public:
  void Converted() { ++converted_; }
  void Skipped() { ++skipped_; }
  void Failed(const std::string& input, const std::string& reason);
  void NotDone(int count) { notDone_ += count; }
  bool AnyFailed() const { return !failures_.empty(); }
  // "4 converted, 1 failed: bad.wmf: not a picture"; with more failures, one
  // line each below the counts.
  std::string Text() const;

 private:
  int converted_ = 0, skipped_ = 0, notDone_ = 0;
  std::vector<std::string> failures_;
};

}  // namespace lorvane::gui

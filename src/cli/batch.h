// Runs the conversions of a batch side by side in worker processes. Each
// worker is a fork of the program: the engine and its platform keep their
// process-wide state to themselves, and a worker that dies takes only the
// file it was converting with it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// What converting one input gave: notices shown on the way, the error that
// stopped it (empty when it went well), and a warning about the input.
struct Outcome {
  std::string notices;
  std::string error;
  std::string warning = {};
};

using Work = std::function<Outcome(std::size_t input)>;
using Report = std::function<void(std::size_t input, const Outcome&)>;
// Called in this process for each input of a unit whose worker died before
// it finished, with the worker's process id: what it left can be cleared.
using Abandoned = std::function<void(std::size_t input, long worker)>;

// Runs `work` for every input of `units`, at most `jobs` units at a time.
// A unit's inputs run one after the other, in their order (inputs that write
// the same file share a unit, so the last one wins as in a serial run).
// `report` sees every input once, in ascending order of input, whatever the
// order they finish in. With jobs <= 1, or a single unit, everything runs in
// this process, one input at a time; of more than one input, the files an
// input wrote are finished (written out, closed, renamed into place) on a
// thread of their own while the next input is converted, an input is reported
// once its files are in place, and a failure there is its error. Workers
// commit in place: one that dies costs only the input it was converting.
void RunBatch(const std::vector<std::vector<std::size_t>>& units, int jobs, const Work& work, const Report& report,
              const Abandoned& abandoned = {});

// The number of processors this process may run on; at least 1.
int AvailableProcessors();

}  // namespace cli

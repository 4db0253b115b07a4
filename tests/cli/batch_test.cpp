// The batch runner: every input reported once and in order, whatever the
// number of workers; a unit's inputs in order in one process; a worker that
// dies costs only the input it was on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include "cli/batch.h"
#include "platform/vcl/vcl.h"
#include "support/files.h"
#include "support/test_folder.h"

namespace {

using cli::Outcome;
using lorvane::test::ReadText;
using Units = std::vector<std::vector<std::size_t>>;

Units OneEach(std::size_t n) {
  Units units;
  for (std::size_t i = 0; i < n; ++i) units.push_back({i});
  return units;
}

struct Seen {
  std::vector<std::size_t> order;
  std::map<std::size_t, Outcome> outcomes;
};

Seen RunAll(const Units& units, int jobs, const cli::Work& work) {
  Seen seen;
  cli::RunBatch(units, jobs, work, [&](std::size_t i, const Outcome& o) {
    seen.order.push_back(i);
    seen.outcomes[i] = o;
  });
  return seen;
}

// A scratch folder of outputs out0.eps, out1.eps, ..., removed afterwards.
class Outputs {
 public:
  std::string Name(std::size_t i) const { return folder_.Sub("out" + std::to_string(i) + ".eps"); }
  std::set<std::string> Files() const {
    const std::vector<std::string> names = lorvane::test::FileNames(folder_.Path());
    return {names.begin(), names.end()};
  }

 private:
  const lorvane::test::TestFolder folder_;
};

std::vector<std::size_t> Ascending(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST(Batch, EveryInputIsReportedOnceInOrderWithWhatItsWorkGave) {
  const pid_t parent = getpid();
  for (int jobs : {1, 2, 8}) {
    SCOPED_TRACE(jobs);
    std::set<std::string> processes;
    const Seen seen = RunAll(OneEach(40), jobs, [&](std::size_t i) {
      if (i % 7 == 3) throw std::runtime_error("bad " + std::to_string(i));
      // Later inputs finish first now and then: the report keeps the order.
      if (i % 5 == 0) usleep(2000);
      return Outcome{std::to_string(getpid()), i % 4 == 1 ? "failed " + std::to_string(i) : ""};
    });
    EXPECT_EQ(seen.order, Ascending(40));
    for (const auto& [i, o] : seen.outcomes) {
      if (i % 7 == 3) {
        EXPECT_EQ(o.error, "bad " + std::to_string(i));
        continue;
      }
      EXPECT_EQ(o.error, i % 4 == 1 ? "failed " + std::to_string(i) : "");
      processes.insert(o.notices);
    }
    if (jobs == 1) {
      EXPECT_EQ(processes, std::set<std::string>{std::to_string(parent)});
    } else {
      EXPECT_EQ(processes.count(std::to_string(parent)), 0u) << "workers convert, not the parent";
      EXPECT_LE(processes.size(), std::size_t(jobs));
    }
  }
}

TEST(Batch, TheInputsOfAUnitRunInTheirOrderInOneProcess) {
  const lorvane::test::TestFolder folder;
  const std::filesystem::path& dir = folder.Path();
  // Inputs 1, 4 and 6 write the same file; the others files of their own.
  const Units units = {{0}, {1, 4, 6}, {2}, {3}, {5}, {7}};
  const auto fileOf = [&](std::size_t i) { return dir / (i == 1 || i == 4 || i == 6 ? "shared" : std::to_string(i)); };
  const Seen seen = RunAll(units, 4, [&](std::size_t i) {
    if (i == 1) usleep(20000);  // the others would overtake it if they ran elsewhere
    std::ofstream(fileOf(i), std::ios::app) << i << ' ' << getpid() << '\n';
    return Outcome{};
  });
  EXPECT_EQ(seen.order, Ascending(8));
  std::ifstream in(dir / "shared");
  std::vector<std::size_t> inputs;
  std::set<std::string> pids;
  for (std::size_t i; in >> i;) {
    std::string pid;
    in >> pid;
    inputs.push_back(i);
    pids.insert(pid);
  }
  EXPECT_EQ(inputs, (std::vector<std::size_t>{1, 4, 6}));
  EXPECT_EQ(pids.size(), 1u);
}

TEST(Batch, AWorkerThatDiesCostsOnlyItsInput) {
  struct Case {
    const char* name;
    void (*die)();
    std::string error;
  };
  const Case cases[] = {
      {"signal", [] { std::raise(SIGKILL); }, "the converter stopped on signal 9 (Killed) while converting it"},
      {"exit", [] { _exit(3); }, "the converter exited with status 3 while converting it"},
  };
  for (const Case& c : cases) {
    for (int jobs : {2, 3}) {
      SCOPED_TRACE(std::string(c.name) + " jobs " + std::to_string(jobs));
      const Seen seen = RunAll(OneEach(12), jobs, [&](std::size_t i) {
        if (i == 2 || i == 9) c.die();
        return Outcome{"ok", ""};
      });
      EXPECT_EQ(seen.order, Ascending(12));
      for (const auto& [i, o] : seen.outcomes) {
        if (i == 2 || i == 9) {
          EXPECT_EQ(o.error, c.error) << i;
        } else {
          EXPECT_EQ(o.error, "") << i;
          EXPECT_EQ(o.notices, "ok") << i;
        }
      }
    }
  }
}

// A worker killed in the middle of writing a file: the earlier file of that
// name stays whole, and its unfinished temporary is cleared away.
TEST(Batch, AWorkerKilledWhileWritingLeavesTheEarlierFileAndNoTemporary) {
  const Outputs out;
  const auto name = [&](std::size_t i) { return out.Name(i); };
  for (std::size_t i = 0; i < 4; ++i) std::ofstream(name(i)) << "earlier";
  std::vector<long> abandonedBy(4, 0);
  std::map<std::size_t, Outcome> outcomes;
  cli::RunBatch(
      OneEach(4), 2,
      [&](std::size_t i) {
        vcl::TSafeFileStream file(name(i));
        file.Write("half", 4);
        if (i == 1) std::raise(SIGKILL);
        file.Write(" and the rest", 13);
        file.Commit();
        return Outcome{};
      },
      [&](std::size_t i, const Outcome& o) { outcomes[i] = o; },
      [&](std::size_t i, long worker) {
        abandonedBy[i] = worker;
        vcl::RemoveTemporariesOf(worker, name(i));
      });
  EXPECT_NE(outcomes[1].error.find("signal 9"), std::string::npos) << outcomes[1].error;
  EXPECT_NE(abandonedBy[1], 0);
  for (std::size_t i : {0u, 2u, 3u}) {
    EXPECT_EQ(outcomes[i].error, "");
    EXPECT_EQ(ReadText(name(i)), "half and the rest");
  }
  EXPECT_EQ(ReadText(name(1)), "earlier");
  EXPECT_EQ(out.Files(), (std::set<std::string>{"out0.eps", "out1.eps", "out2.eps", "out3.eps"}));
}

// With one job the files are put into place while the next input is
// converted: an input is reported only once its file is there, and a file
// that cannot be put in place fails its own input, with the file and why.
TEST(Batch, WithOneJobAnInputIsReportedOnceItsFilesAreInPlace) {
  const Outputs out;
  const auto name = [&](std::size_t i) { return out.Name(i); };
  std::map<std::size_t, Outcome> outcomes;
  std::vector<std::size_t> order;
  cli::RunBatch(
      OneEach(6), 1,
      [&](std::size_t i) {
        vcl::TSafeFileStream file(name(i));
        const std::string text = "picture " + std::to_string(i);
        file.Write(text.data(), std::int64_t(text.size()));
        if (i == 3) std::filesystem::create_directories(name(i) + "/taken");  // no file can replace it now
        file.Commit();
        return Outcome{"drawn", ""};
      },
      [&](std::size_t i, const Outcome& o) {
        order.push_back(i);
        outcomes[i] = o;
        if (i != 3) {
          EXPECT_EQ(ReadText(name(i)), "picture " + std::to_string(i)) << "reported before it was in place";
        }
      });
  EXPECT_EQ(order, Ascending(6));
  EXPECT_EQ(outcomes[3].error, "Cannot write file \"" + name(3) + "\". Is a directory");
  EXPECT_EQ(outcomes[3].notices, "drawn");
  for (std::size_t i : {0u, 1u, 2u, 4u, 5u}) EXPECT_EQ(outcomes[i].error, "") << i;
  EXPECT_EQ(out.Files(), (std::set<std::string>{"out0.eps", "out1.eps", "out2.eps", "out3.eps", "out4.eps", "out5.eps"}));
}

// The inputs of a unit write the same file: each finds the one before it in
// place (--no-clobber sees it, and the last one wins).
TEST(Batch, WithOneJobTheNextInputOfAUnitFindsTheFileBeforeIt) {
  const Outputs out;
  const std::string shared = out.Name(0);
  cli::RunBatch(
      {{0, 2, 3}, {1}}, 1,
      [&](std::size_t i) {
        const std::string text = ReadText(shared) + std::to_string(i);
        vcl::TSafeFileStream file(i == 1 ? out.Name(1) : shared);
        file.Write(text.data(), std::int64_t(text.size()));
        file.Commit();
        return Outcome{};
      },
      [](std::size_t, const Outcome& o) { EXPECT_EQ(o.error, ""); });
  EXPECT_EQ(ReadText(shared), "023");
}

TEST(Batch, LongNoticesAndErrorsArriveWhole) {
  // More than a pipe holds at once, so the parent reads them in pieces.
  const std::string big(300000, 'x');
  const Seen seen = RunAll(OneEach(3), 3, [&](std::size_t i) { return Outcome{big + std::to_string(i), big}; });
  ASSERT_EQ(seen.order, Ascending(3));
  for (const auto& [i, o] : seen.outcomes) {
    EXPECT_EQ(o.notices, big + std::to_string(i));
    EXPECT_EQ(o.error, big);
  }
}

}  // namespace

// A batch planned before it runs: which inputs would write over an input of
// the batch, and which write the same file, by the files' identity.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "f_hen.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using Groups = std::vector<std::vector<std::size_t>>;

// Gives each test a folder of real files, because a plan compares files by identity and a link or
// a second spelling can only be resolved against something on disk. The files all hold the same
// "x", so content cannot tell them apart.
class BatchPlanTest : public ::testing::Test {
 protected:
  // The folder "sub" has to come first: an ofstream does not create folders and would fail
  // silently on sub/c.emf. Names left out here, such as b.wmf and new.wmf, stand for outputs that
  // do not exist yet.
  void SetUp() override {
    fs::create_directories(folder_ / "sub");
    for (const char* name : {"a.emf", "a.wmf", "b.emf", "sub/c.emf"}) std::ofstream(folder_ / name) << "x";
    fs::create_symlink(folder_ / "a.wmf", folder_ / "link.wmf");
  }
  std::string P(const std::string& name) const { return folder_.Sub(name); }
  // Each input writes the output named for it in `outputs`.
  TBatchPlan Plan(const V& inputs, TOutputFormat format, const std::map<std::string, std::string>& outputs) const {
    // The lookup goes by the input's exact spelling, and at() throws for an input without an
    // entry. An input listed twice under one spelling cannot get two outputs this way, so the
    // tests with repeated inputs hand outputs out by position.
    return PlanBatch(inputs, format, [&](const std::string& input) { return outputs.at(input); });
  }

  const lorvane::test::TestFolder folder_;
};

TEST_F(BatchPlanTest, AnInputWrittenOverIsNamedWhateverTheSpelling) {
  struct Case {
    const char* name;
    V inputs;
    std::map<std::string, std::string> outputs;
    // An input without an entry here is expected to write over nothing, with both names empty.
    std::map<std::string, std::pair<std::string, std::string>> over;  // input -> file written, input it is
  };
  // In the second case a.emf writes ./a.wmf, which is the same file as inputs 1 and 2. The plan
  // keeps the output's own spelling and names a.wmf, the earlier of the two in the list, as the
  // input hit.
  const Case cases[] = {
      {"itself", {P("a.wmf")}, {{P("a.wmf"), P("a.wmf")}}, {{P("a.wmf"), {P("a.wmf"), P("a.wmf")}}}},
      {"another input, the first that file is",
       {P("a.emf"), P("a.wmf"), P("sub/../a.wmf")},
       {{P("a.emf"), P("./a.wmf")}, {P("a.wmf"), P("b.wmf")}, {P("sub/../a.wmf"), P("c.wmf")}},
       {{P("a.emf"), {P("./a.wmf"), P("a.wmf")}}}},
      {"through a link", {P("a.emf"), P("a.wmf")}, {{P("a.emf"), P("link.wmf")}, {P("a.wmf"), P("b.wmf")}},
       {{P("a.emf"), {P("link.wmf"), P("a.wmf")}}}},
      {"a file not there is no input", {P("b.emf")}, {{P("b.emf"), P("b.wmf")}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TBatchPlan plan = Plan(c.inputs, ofWmf, c.outputs);
    ASSERT_EQ(plan.Items.size(), c.inputs.size());
    for (const TBatchItem& item : plan.Items) {
      EXPECT_EQ(item.Output, c.outputs.at(item.Input));
      EXPECT_EQ(item.Writes, V{item.Output});
      const auto over = c.over.find(item.Input);
      EXPECT_EQ(item.WritesOver, over == c.over.end() ? "" : over->second.first) << item.Input;
      EXPECT_EQ(item.OverInput, over == c.over.end() ? "" : over->second.second) << item.Input;
    }
  }
}

TEST_F(BatchPlanTest, TheStrippedPictureOfTexWmfIsAnOutputToo) {
  // The prefix goes on the file name, not on the folder: sub/c.tex brings sub/stripd_c.wmf with
  // it.
  const V inputs = {P("a.emf"), P("sub/c.emf")};
  const TBatchPlan plan = Plan(inputs, ofTexWmf, {{P("a.emf"), P("sub/c.tex")}, {P("sub/c.emf"), P("x.tex")}});
  EXPECT_EQ(plan.Items[0].Writes, (V{P("sub/c.tex"), P("sub/stripd_c.wmf")}));
  // The order matters: the file made in the second pass stays, so "not there" must be tried first.
  EXPECT_EQ(plan.Items[0].WritesOver, "");
  // An input not there yet is known by its name, and is still never written over.
  for (const bool there : {false, true}) {
    SCOPED_TRACE(there ? "there" : "not there");
    if (there) std::ofstream(P("stripd_b.wmf")) << "x";
    const TBatchPlan over = Plan({P("a.emf"), P("./stripd_b.wmf")}, ofTexWmf,
                                 {{P("a.emf"), P("b.tex")}, {P("./stripd_b.wmf"), P("y.tex")}});
    EXPECT_EQ(over.Items[0].WritesOver, P("stripd_b.wmf"));
    EXPECT_EQ(over.Items[0].OverInput, P("./stripd_b.wmf"));
  }
}

TEST_F(BatchPlanTest, FilesWrittenByMoreThanOneInputAreListedWithTheirWriters) {
  // The file is expected in its first writer's spelling, and the writers as ascending positions in
  // the input list. oneInput holds only when all the writers are the same input file.
  struct Shared {
    std::string file;
    std::vector<std::size_t> writers;
    bool oneInput;
  };
  struct Case {
    const char* name;
    V inputs;
    V outputs;  // by position
    std::vector<Shared> shared;
  };
  // With the link, x.wmf has a single writer and is not listed, while link.wmf and a.wmf are one
  // file, named as input 1 spelt it. In the last case inputs 0 and 2 are both a.emf, but b.emf
  // writes there too, so oneInput is false.
  const Case cases[] = {
      {"none", {P("a.emf"), P("b.emf")}, {P("a.wmf2"), P("b.wmf2")}, {}},
      {"new files, spelt two ways", {P("a.emf"), P("b.emf")}, {P("new.wmf"), P("sub/../new.wmf")},
       {{P("new.wmf"), {0, 1}, false}}},
      {"a link and its file", {P("a.emf"), P("b.emf"), P("sub/c.emf")}, {P("x.wmf"), P("link.wmf"), P("a.wmf")},
       {{P("link.wmf"), {1, 2}, false}}},
      {"one input listed again", {P("a.emf"), P("./a.emf")}, {P("n.wmf"), P("./n.wmf")}, {{P("n.wmf"), {0, 1}, true}}},
      {"one input again and another", {P("a.emf"), P("b.emf"), P("a.emf")}, {P("n.wmf"), P("n.wmf"), P("n.wmf")},
       {{P("n.wmf"), {0, 1, 2}, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Outputs are handed out by call count, which relies on PlanBatch asking once per input, in
    // list order. One call too many makes at() throw.
    std::size_t next = 0;
    const TBatchPlan plan = PlanBatch(c.inputs, ofWmf, [&](const std::string&) { return c.outputs.at(next++); });
    ASSERT_EQ(plan.Shared.size(), c.shared.size());
    for (std::size_t i = 0; i < c.shared.size(); ++i) {
      EXPECT_EQ(plan.Shared[i].File, c.shared[i].file);
      EXPECT_EQ(plan.Shared[i].Writers, c.shared[i].writers);
      EXPECT_EQ(plan.Shared[i].OneInput, c.shared[i].oneInput);
    }
  }
}

// Groups that share no file may run side by side; a chain of shared files
// makes one group, whatever order its links come in.
TEST_F(BatchPlanTest, InputsJoinedByAnyChainOfSharedFilesAreOneGroup) {
  // Inputs 1 and 2 have no file in common; only 3, which comes after both, links them, so two
  // groups already begun must be merged.
  const V inputs = {P("a.emf"), P("a.wmf"), P("b.emf"), P("sub/c.emf"), P("a.emf")};
  // TexWmf writes NAME.tex and stripd_NAME.wmf: 1 and 3 share stripd_stripd_p.wmf,
  // 2 and 3 share stripd_p.wmf, 4 is 0 listed again.
  const V outputs = {P("r.tex"), P("stripd_stripd_p.wmf"), P("p.tex"), P("stripd_p.wmf"), P("r.tex")};
  std::size_t next = 0;
  const TBatchPlan plan = PlanBatch(inputs, ofTexWmf, [&](const std::string&) { return outputs.at(next++); });
  EXPECT_EQ(plan.Groups(), (Groups{{0, 4}, {1, 2, 3}}));
  // The counter stands at 5 after the first plan, and at() on the two names below would throw
  // without this reset.
  next = 0;
  const TBatchPlan apart = PlanBatch({P("a.emf"), P("b.emf")}, ofTexWmf, [&](const std::string&) {
    return std::vector{P("s.tex"), P("t.tex")}.at(next++);
  });
  EXPECT_EQ(apart.Groups(), (Groups{{0}, {1}}));
  // An empty batch gives no groups at all, not one empty group.
  EXPECT_EQ(PlanBatch({}, ofWmf, [](const std::string& s) { return s; }).Groups(), Groups{});
}

}  // namespace

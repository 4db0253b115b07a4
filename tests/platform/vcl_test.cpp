/*
 * Tests a small component library: objects owned in a tree, string lists with file access, streams
 * over memory and files, and number formatting by pattern. The component tests share a log that
 * each object writes to as it dies, so the order of destruction can be compared. The other tests
 * build a value, drive it through its edge cases and compare text, positions or the type of
 * exception. File tests work in a folder of their own, with plain helpers writing the input or
 * reading back the output, so a loader and a saver are not tested only against each other.
 */
#include "platform/vcl/vcl.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/test_folder.h"

namespace fs = std::filesystem;
using namespace vcl;

namespace {

// A component that reports its destruction.
class Probe : public TComponent {
 public:
  // The log is held by reference and written to in the destructor, so it has to outlive the whole
  // tree.
  Probe(TComponent* owner, std::vector<std::string>& log, std::string name)
      : TComponent(owner), log_(log), name_(std::move(name)) {}
  // A derived destructor runs before that of its base, so an owner's name is logged before those
  // of the children that TComponent destroys.
  ~Probe() override { log_.push_back(name_); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

using lorvane::test::ReadText;
using lorvane::test::TestFolder;
using lorvane::test::WriteText;

}  // namespace

// ---- Components ---------------------------------------------------------------

TEST(ComponentTest, OwnerDestroysItsChildrenAndGrandchildren) {
  std::vector<std::string> log;
  auto* root = new Probe(nullptr, log, "root");
  auto* child = new Probe(root, log, "child");
  // The returned pointer can be dropped because the owner given to the constructor deletes the
  // object.
  new Probe(child, log, "grandchild");
  new Probe(root, log, "second");
  delete root;
  // Children go in reverse order of creation, and each takes its own children along before the
  // next one goes: second was made last and is destroyed first, then child with its grandchild.
  EXPECT_EQ(log, (std::vector<std::string>{"root", "second", "child", "grandchild"}));
}

TEST(ComponentTest, ChildDestroyedFirstLeavesItsOwner) {
  std::vector<std::string> log;
  auto* root = new Probe(nullptr, log, "root");
  auto* child = new Probe(root, log, "child");
  new Probe(root, log, "other");
  delete child;  // must not be deleted again by the owner
  delete root;
  EXPECT_EQ(log, (std::vector<std::string>{"child", "root", "other"}));
}

// ---- String lists -------------------------------------------------------------

TEST(StringListTest, SetTextSplitsAtEveryLineEndKind) {
  struct Case { const char* text; std::vector<std::string> lines; };
  // A line end closes a line and does not open another, so a final one adds no empty line, while
  // two in a row leave an empty line between them.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb", {"a", "b"}},
      {"a\nb\rc\r\n", {"a", "b", "c"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\n\r", {"a", ""}},  // LF then a lone CR: two line ends
  };
  for (const Case& c : cases) {
    TStringList list;
    list.SetText(c.text);
    EXPECT_EQ(list.Lines(), c.lines) << "text: " << testing::PrintToString(std::string(c.text));
  }
}

// With one line, index 0 is the only valid one. Insert also accepts Count itself, so 1 works and 2
// does not. The refused calls must leave the list as it was, or the final insert would land
// elsewhere.
TEST(StringListTest, IndexOutsideRaisesRangeError) {
  TStringList list;
  list.Add("x");
  EXPECT_THROW(list[1], ERangeError);
  EXPECT_THROW(list[-1], ERangeError);
  EXPECT_THROW(list.Set(1, "y"), ERangeError);
  EXPECT_THROW(list.Delete(1), ERangeError);
  EXPECT_THROW(list.Insert(2, "y"), ERangeError);
  EXPECT_THROW(list.Objects(1), ERangeError);
  list.Insert(1, "end");  // inserting at Count appends
  EXPECT_EQ(list[1], "end");
}

// Inserting in front moves "a" and its pointer to index 1, and deleting that line moves "b" into
// its place. The pointers lead to local variables, so the list must not free them.
TEST(StringListTest, ObjectsFollowTheirLines) {
  TStringList list;
  int a = 0, b = 0;
  list.Add("a", &a);
  list.Add("b", &b);
  list.Insert(0, "first");
  EXPECT_EQ(list.Objects(0), nullptr);
  EXPECT_EQ(list.Objects(1), &a);
  list.Delete(1);
  EXPECT_EQ(list.Objects(1), &b);
}

TEST(StringListTest, FileRoundTripKeepsEightBitBytesAndWritesCrLf) {
  const TestFolder folder;
  const fs::path p = folder / "lines.txt";
  // These bytes are not valid UTF-8, so any conversion on the way in or out would change them.
  const std::string latin1 = "caf\xE9 \x80\xFF";
  WriteText(p, latin1 + "\nsecond\rthird\r\n");
  TStringList list;
  list.LoadFromFile(p.string());
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], latin1);
  list.SaveToFile(p.string());
  // Whatever line ends were read, the file gets CR LF after every line, the last one included.
  EXPECT_EQ(ReadText(p), latin1 + "\r\nsecond\r\nthird\r\n");
}

TEST(StringListTest, FileErrorsNameTheFile) {
  const TestFolder folder;
  TStringList list;
  const std::string missing = folder.Sub("no-such-file.txt");
  try {
    list.LoadFromFile(missing);
    FAIL() << "no error";
  } catch (const EFOpenError& e) {
    // Only the beginning is compared, as the reason that follows the name is left open.
    EXPECT_EQ(e.Message().rfind("Cannot open file \"" + missing + "\". ", 0), 0u) << e.Message();
  }
  const std::string badDir = folder.Sub("no-such-dir") + "/x.txt";
  try {
    list.SaveToFile(badDir);
    FAIL() << "no error";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot create file \"" + badDir + "\". ", 0), 0u) << e.Message();
  }
}

// ---- Streams ------------------------------------------------------------------

TEST(StreamTest, MemoryStreamReadsWritesAndSeeks) {
  TMemoryStream s;
  s.Write("abcdef", 6);
  EXPECT_EQ(s.Size(), 6);
  s.Seek(2);
  s.Write("XY", 2);
  // Seeking past the end is allowed and changes no size by itself. The write at 10 makes the size
  // 11 and leaves bytes 6 to 9 as zeros.
  s.Seek(10);
  s.Write("z", 1);  // writing beyond the end grows the stream with zeros
  EXPECT_EQ(s.Size(), 11);
  s.Seek(0);
  char buf[16] = {};
  // Read gives what there is, 11 of the 16 bytes asked for, and then 0 at the end instead of an
  // error.
  EXPECT_EQ(s.Read(buf, 16), 11);
  EXPECT_EQ(std::string(buf, 6), "abXYef");
  EXPECT_EQ(buf[7], '\0');
  EXPECT_EQ(s.Read(buf, 4), 0);
}

TEST(StreamTest, ReadBufferIsStrict) {
  TMemoryStream s(std::vector<std::uint8_t>{1, 2, 3});
  std::uint8_t buf[4];
  EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
  // Rewinds so that the next read does not depend on where the refused one left the position.
  s.Seek(0);
  EXPECT_NO_THROW(s.ReadBuffer(buf, 3));
  // At the end of the data a request for no bytes still succeeds.
  EXPECT_NO_THROW(s.ReadBuffer(buf, 0));
}

TEST(StreamTest, FileStreamCreateTruncatesAndOpenReads) {
  const TestFolder folder;
  const fs::path p = folder / "stream.bin";
  WriteText(p, "old content that is long");
  {
    TFileStream out(p.string(), TFileStream::fmCreate);
    EXPECT_EQ(out.Size(), 0);
    out.Write("new", 3);
    EXPECT_EQ(out.Position(), 3);
  }
  TFileStream in(p.string(), TFileStream::fmOpenRead);
  EXPECT_EQ(in.Size(), 3);
  char buf[8];
  in.Seek(1);
  // From position 1 two of the three bytes remain, so Read returns 2, and the strict read after it
  // has nothing left and throws.
  EXPECT_EQ(in.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "ew");
  EXPECT_THROW(in.ReadBuffer(buf, 1), EReadError);
  EXPECT_THROW(in.Write("x", 1), EWriteError);  // opened read-only
}

TEST(StreamTest, FileStreamOpenErrors) {
  const TestFolder folder;
  EXPECT_THROW(TFileStream(folder.Sub("absent.bin"), TFileStream::fmOpenRead), EFOpenError);
  // A folder exists but cannot be opened as a stream, and it raises the same error as an absent
  // file.
  EXPECT_THROW(TFileStream(folder.Path().string(), TFileStream::fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream(folder.Sub("absent-dir") + "/f", TFileStream::fmCreate), EFCreateError);
}

// ---- Float formatting ---------------------------------------------------------

TEST(FormatFloatTest, Patterns) {
  struct Case { const char* pattern; double value; const char* text; };
  // Rounding works on the shortest decimal digits: 2.675 is stored slightly below that value, yet
  // gives 2.68. A half goes away from zero, so 2.5 gives 3 where printf would give 2. Each 0
  // forces a digit, so 3.14159 under 00.0 becomes 03.1, while # drops trailing zeros and then the
  // point. The value 1e20 exceeds a 64-bit integer, so the digits cannot be produced through one.
  const Case cases[] = {
      {"0.00", 123.45, "123.45"},
      {"0.00", 67.8, "67.80"},
      {"0.00", 0.0, "0.00"},
      {"0.00", 0.005, "0.01"},      // half away from zero
      {"0.00", 2.675, "2.68"},      // on the decimal digits, not the binary value
      {"0.00", -1.005, "-1.01"},
      {"0.00", -0.001, "0.00"},     // no sign on a zero result
      {"0.00", 999.999, "1000.00"},
      {"0.0", 1e10, "10000000000.0"},
      {"0.0", 1e20, "100000000000000000000.0"},
      {"0.000", 26.458333, "26.458"},
      {"0.0000", 0.00012345, "0.0001"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0.##", 1.5, "1.5"},
      {"0.##", 2.0, "2"},
      {"00.0", 3.14159, "03.1"},
      {"0.00mm", 1.234, "1.23mm"},
  };
  // The separator is passed in so that the locale of the process cannot change the results.
  for (const Case& c : cases)
    EXPECT_EQ(FormatFloat(c.pattern, c.value, '.'), c.text) << c.pattern << " " << c.value;
}

TEST(FormatFloatTest, SeparatorGivenOrFromLocale) {
  EXPECT_EQ(FormatFloat("0.00", 1.5, ','), "1,50");
  // The C locale's separator is a point.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(FormatFloat("0.00", 1.5), "1.50");
}

// The spooler over its configuration file: printers, device modes, printer
// device contexts, jobs and the default-printer profile entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/postscript_raster.h"
#include "platform/spooler/printers_config.h"
#include "platform/spooler/winspool.h"
#include "support/scoped_env.h"
#include "support/test_printers.h"

using namespace lorvane::test;

namespace {

// Points $LORVANE_PRINTERS at a file with the given text (none: no file).
class SpoolerTest : public ::testing::Test {
 protected:
  // Takes its folder anew from ScratchDir() on each call, so a test can go through several
  // configurations. Tests that edit the file afterwards reach it as dir_ / "printers.conf", so
  // this has to run before they use dir_.
  void UseConfig(const char* text) {
    dir_ = ScratchDir();
    UsePrinters(env_, dir_, text);
  }

  // Enumerates twice: the first call, without a buffer, only learns the size, and the second fills
  // a buffer of that size. The second must succeed, so a configuration without printers is tested
  // with direct calls instead.
  std::vector<std::string> PrinterNames() {
    DWORD needed = 0, returned = 0;
    EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, buffer.data(), needed, &needed, &returned));
    std::vector<std::string> names;
    for (DWORD i = 0; i < returned; ++i) {
      PRINTER_INFO_5A info;
      // The record is copied out because a byte buffer makes no promise of alignment for the
      // structure. Its name pointer still leads into the buffer, so the name is turned into a
      // string before the buffer goes.
      std::memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
      names.push_back(info.pPrinterName);
    }
    return names;
  }
  std::string DefaultDevice() {
    char out[79];
    GetProfileStringA("windows", "device", "", out, sizeof out);
    return out;
  }
  std::filesystem::path dir_;
  ScopedEnv env_;
};

// The parser has to survive each oddity in here. Office Laser ends with 300 dpi, as the unreadable
// later value is dropped. The section with an empty name makes no printer, and the driver line
// below it must not reach Label Writer, which still reports TEXTONLY.
constexpr const char* kTwoPrinters = R"(
; a comment line
resolution = 100        ; before any section: ignored
[Office Laser]
driver = postscript
resolution = 300
paper = letter
offset = 75,75
this line means nothing
resolution = lots       ; a bad number keeps the last good value
[Label Writer]
driver = escp
resolution = 203
paper = 100x150
default = yes
[]
driver = postscript
)";

// ---- Configurations -----------------------------------------------------------

TEST_F(SpoolerTest, PrinterListsFollowTheConfiguration) {
  // The device string is the printer's name, its driver and its port. An explicit default wins
  // over the order in the file, so Label Writer is chosen although it comes second; without one
  // the first printer is taken. A name that appears twice is listed once.
  struct Case {
    const char* name;
    const char* config;  // null: no file at all
    std::vector<std::string> printers;
    std::string defaultDevice;
  } cases[] = {
      {"no file", nullptr, {"Lorvane PostScript"}, "Lorvane PostScript,PSCRIPT,FILE:"},
      {"two printers", kTwoPrinters, {"Office Laser", "Label Writer"}, "Label Writer,TEXTONLY,FILE:"},
      {"first is default", "[A]\n[B]\n", {"A", "B"}, "A,PSCRIPT,FILE:"},
      {"repeated name", "[A]\nresolution=300\n[A]\nresolution=600\n", {"A"}, "A,PSCRIPT,FILE:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseConfig(c.config);
    EXPECT_EQ(PrinterNames(), c.printers);
    EXPECT_EQ(DefaultDevice(), c.defaultDevice);
  }
}

TEST_F(SpoolerTest, WithoutAnExplicitFileTheUsersConfigFolderIsRead) {
  std::filesystem::path dir = ScratchDir();
  std::filesystem::create_directories(dir / "lorvane");
  WriteText(dir / "lorvane" / "printers.conf", "[From XDG]\n");
  // The variable naming a file has to be gone, or the lookup would not get as far as the
  // configuration folder.
  env_.Unset("LORVANE_PRINTERS");
  env_.Set("XDG_CONFIG_HOME", dir.string());
  EXPECT_EQ(PrinterNames(), std::vector<std::string>{"From XDG"});
  env_.Set("XDG_CONFIG_HOME", (dir / "elsewhere").string());
  EXPECT_EQ(PrinterNames(), std::vector<std::string>{"Lorvane PostScript"}) << "no file: the built-in printer";
}

TEST_F(SpoolerTest, AHeldConfigurationOutlivesChangesOfTheFile) {
  // The window holds nothing: an edited file is seen at the next call.
  UseConfig("[Before]\n");
  ASSERT_EQ(PrinterNames(), std::vector<std::string>{"Before"});
  // The file is rewritten in place with the environment unchanged, so the new name can only come
  // from reading the file again.
  WriteText(dir_ / "printers.conf", "[Edited]\n");
  ASSERT_EQ(PrinterNames(), std::vector<std::string>{"Edited"});

  // A batch holds what it read at its start, through every spooler entry;
  // in a child process, as holding lasts for the rest of the process.
  EXPECT_EXIT(
      {
        spooler::HoldPrinters();
        WriteText(dir_ / "printers.conf", "[After]\n");
        bool ok = PrinterNames() == std::vector<std::string>{"Edited"} &&
                  DefaultDevice() == "Edited,PSCRIPT,FILE:";
        std::filesystem::remove(dir_ / "printers.conf");
        setenv("LORVANE_PRINTERS", (dir_ / "elsewhere.conf").c_str(), 1);
        HANDLE printer = nullptr;
        ok = ok && PrinterNames() == std::vector<std::string>{"Edited"} && OpenPrinterA("Edited", &printer, nullptr);
        DEVMODEA dm{};
        ok = ok && DocumentPropertiesA(nullptr, printer, "Edited", &dm, nullptr, DM_OUT_BUFFER) == IDOK;
        ok = ok && !OpenPrinterA("After", &printer, nullptr);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A file that exists but names no printer gives an empty list, unlike an absent file, which gives
// the built-in printer. The last text has a key outside any section and a bracket that is never
// closed.
TEST_F(SpoolerTest, AFileWithoutPrintersMeansNoPrinters) {
  for (const char* text : {"", "; nothing here\n", "key = value\n[\n"}) {
    UseConfig(text);
    // Both start at values other than zero, so the checks below prove that the call writes them
    // even when there is nothing to list.
    DWORD needed = 123, returned = 7;
    EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &returned);
    EXPECT_EQ(needed, 0u) << text;
    EXPECT_EQ(returned, 0u);
    char out[79];
    // With no default printer the caller's fallback is copied, and the result counts its
    // characters without the terminating null: 4 for "none".
    EXPECT_EQ(GetProfileStringA("windows", "device", "none", out, sizeof out), 4u);
    EXPECT_STREQ(out, "none");
  }
}

TEST_F(SpoolerTest, EnumerationReportsItsSizeAndRefusesSmallBuffers) {
  UseConfig(kTwoPrinters);
  DWORD needed = 0, returned = 0;
  // Asking for the size counts as a failure, as nothing was delivered, but it still sets the
  // needed byte count.
  EXPECT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, nullptr, 0, &needed, &returned));
  // More than two bare records are needed, because the strings they point to are packed into the
  // same buffer.
  ASSERT_GT(needed, 2 * sizeof(PRINTER_INFO_5A));
  // One byte too few is the closest size that must be refused. The call then reports the full size
  // again and zero records, so a caller never reads a partial list.
  std::vector<BYTE> small(needed - 1);
  DWORD again = 0;
  EXPECT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, small.data(), needed - 1, &again, &returned));
  EXPECT_EQ(again, needed);
  EXPECT_EQ(returned, 0u);
  DWORD level2 = 0;
  EXPECT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &level2, &returned)) << "level 2";

  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 5, buffer.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 2u);
  auto* records = reinterpret_cast<PRINTER_INFO_5A*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) {  // strings live inside the caller's buffer
    EXPECT_GE(reinterpret_cast<BYTE*>(records[i].pPrinterName), buffer.data());
    EXPECT_LT(reinterpret_cast<BYTE*>(records[i].pPrinterName), buffer.data() + needed);
    EXPECT_STREQ(records[i].pPortName, "FILE:");
  }
  // The flag has to agree with the default = yes line, which belongs to the second printer.
  EXPECT_EQ(records[0].Attributes & PRINTER_ATTRIBUTE_DEFAULT, 0u);
  EXPECT_NE(records[1].Attributes & PRINTER_ATTRIBUTE_DEFAULT, 0u);
}

// A refused value leaves the default for that key alone, while the other keys of the section still
// count. The sheet width shows which resolution and paper took effect: 210 mm at 600 dpi is 210 /
// 25.4 * 600 = 4960.6, rounded to 4961, and at 300 dpi it is 2480. In the row with paper = 100x100
// the paper is kept (100 mm is 2362 dots) but the offset is not, since 2000 dots on both sides
// would leave nothing to print on.
TEST(PrinterConfiguration, ValuesOutOfRangeKeepTheDefaults) {
  struct Case {
    const char* text;
    int dpi, offsetX, sheetWidth;
  } cases[] = {
      {"[P]\nresolution = 20\n", 600, 0, 4961},              // below 72 dpi
      {"[P]\nresolution = 300.5\n", 600, 0, 4961},           // not whole
      {"[P]\nRESOLUTION = 300\n", 300, 0, 2480},             // keys ignore case
      {"[P]\npaper = 2x2\n", 600, 0, 4961},                  // too small a sheet
      {"[P]\npaper = 100x100\noffset = 2000,10\n", 600, 0, 2362},  // no printable area left
      {"[P]\noffset = -5,5\n", 600, 0, 4961},
      {"[P]\noffset = 30,40\n", 600, 30, 4961},
  };
  for (const Case& c : cases) {
    // The text is parsed directly, with no file or environment variable involved.
    std::vector<spooler::PrinterConfig> printers = spooler::ParsePrinters(c.text);
    ASSERT_EQ(printers.size(), 1u) << c.text;
    EXPECT_EQ(printers[0].dpi, c.dpi) << c.text;
    EXPECT_EQ(printers[0].offsetX, c.offsetX) << c.text;
    EXPECT_EQ(printers[0].SheetWidth(), c.sheetWidth) << c.text;
  }
}

TEST(PrinterConfiguration, TheDocumentedExampleReadsAsDescribed) {
  std::vector<spooler::PrinterConfig> printers =
      spooler::ParsePrinters(ReadText(std::filesystem::path(LORVANE_SOURCE_DIR) / "docs/printers.conf.example"));
  ASSERT_EQ(printers.size(), 3u);
  EXPECT_EQ(printers[0].name, "Lorvane PostScript");
  EXPECT_TRUE(printers[0].isDefault);
  // Compared with the built-in printer and not with a number, so a change to the built-in settings
  // has to be repeated in the example.
  EXPECT_EQ(printers[0].PrintableWidth(), spooler::BuiltInPrinter().PrintableWidth());
  EXPECT_EQ(printers[1].SheetHeight(), 3300);
  EXPECT_FALSE(printers[2].postscript);
}

// ---- Handles and device modes ---------------------------------------------------

TEST_F(SpoolerTest, PrinterHandlesAreChecked) {
  UseConfig(kTwoPrinters);
  HANDLE h = nullptr;
  EXPECT_FALSE(OpenPrinterA("No Such Printer", &h, nullptr));
  EXPECT_FALSE(OpenPrinterA("office laser", &h, nullptr)) << "names are exact";
  ASSERT_TRUE(OpenPrinterA("Office Laser", &h, nullptr));
  // With no mode flags the call returns the size a caller must allocate. It equals the plain
  // structure, so there is no driver data behind it.
  EXPECT_EQ(DocumentPropertiesA(nullptr, h, "Office Laser", nullptr, nullptr, 0), LONG(sizeof(DEVMODEA)));
  EXPECT_TRUE(ClosePrinter(h));
  // A handle is good for one close. Afterwards it is refused by a second close, by the device mode
  // call and by the job query alike.
  EXPECT_FALSE(ClosePrinter(h));
  EXPECT_LT(DocumentPropertiesA(nullptr, h, "Office Laser", nullptr, nullptr, 0), 0) << "stale handle";
  DWORD needed = 0;
  EXPECT_FALSE(GetJobA(h, 1, 1, nullptr, 0, &needed));
}

TEST_F(SpoolerTest, DeviceModesCarryThePrinterSettings) {
  UseConfig(kTwoPrinters);
  HANDLE h = nullptr;
  ASSERT_TRUE(OpenPrinterA("Office Laser", &h, nullptr));
  DEVMODEA dm{};
  // A negative result is the error signal here, so callers have to test the sign and not compare
  // with zero for equality.
  EXPECT_LT(DocumentPropertiesA(nullptr, h, "Office Laser", nullptr, nullptr, DM_OUT_BUFFER), 0) << "no buffer";
  EXPECT_GE(DocumentPropertiesA(nullptr, h, "Office Laser", &dm, nullptr, DM_OUT_BUFFER), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(dm.dmDeviceName), "Office Laser");
  // This is the last good resolution in the section, not the unreadable one that follows it.
  EXPECT_EQ(dm.dmPrintQuality, 300);
  EXPECT_EQ(dm.dmPaperSize, DMPAPER_LETTER);
  // Paper sizes are in tenths of a millimetre: 8.5 inches are 215.9 mm, hence 2159, and 11 inches
  // are 279.4 mm, hence 2794.
  EXPECT_EQ(dm.dmPaperWidth, 2159);
  EXPECT_EQ(dm.dmPaperLength, 2794);
  ClosePrinter(h);
}

// ---- Printer device contexts -------------------------------------------------------

struct CapsCase {
  const char* name;
  const char* config;
  const char* printer;
  int dpiOverride;  // 0: the device mode as the spooler gives it
  // Everything is in device dots except the last two, which are whole millimetres of the printable
  // area. For the letter sheet at 300 dpi the width is 8.5 * 300 = 2550 dots, less 75 on each side
  // gives 2400, and 2400 / 300 * 25.4 = 203.2 is reported as 203.
  int logPixels, physWidth, physHeight, offsetX, offsetY, horzRes, vertRes, horzSize, vertSize;
};

TEST_F(SpoolerTest, DeviceCapsDescribeTheSheetAndItsPrintableArea) {
  // The third row asks for twice the configured resolution, and the offset scales with it from 75
  // to 150 dots, so the margin keeps its physical size. The last row gives a printable size
  // outright; it replaces the one derived from the offsets, which would be 980 by 960.
  CapsCase cases[] = {
      {"built-in", nullptr, "Lorvane PostScript", 0, 600, 4961, 7016, 100, 100, 4761, 6816, 202, 289},
      {"letter", kTwoPrinters, "Office Laser", 0, 300, 2550, 3300, 75, 75, 2400, 3150, 203, 267},
      {"letter at 600", kTwoPrinters, "Office Laser", 600, 600, 5100, 6600, 150, 150, 4800, 6300, 203, 267},
      {"printable size", "[P]\nresolution=100\npaper=254x254\noffset=10,20\nprintable=500x600\n", "P", 0, 100,
       1000, 1000, 10, 20, 500, 600, 127, 152},
  };
  for (const CapsCase& c : cases) {
    SCOPED_TRACE(c.name);
    UseConfig(c.config);
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(c.printer, &h, nullptr));
    DEVMODEA dm{};
    ASSERT_GE(DocumentPropertiesA(nullptr, h, c.printer, &dm, nullptr, DM_OUT_BUFFER), 0);
    // The handle can go before the context is made, since CreateDCA is given only the printer's
    // name and the filled device mode.
    ClosePrinter(h);
    // Only the resolution field is changed; the rest of the mode stays as the spooler filled it.
    if (c.dpiOverride) dm.dmPrintQuality = SHORT(c.dpiOverride);
    HDC dc = CreateDCA(nullptr, c.printer, nullptr, &dm);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), c.logPixels);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), c.logPixels);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), c.physWidth);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), c.physHeight);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETX), c.offsetX);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETY), c.offsetY);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), c.horzRes);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), c.vertRes);
    EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), c.horzSize);
    EXPECT_EQ(GetDeviceCaps(dc, VERTSIZE), c.vertSize);
    EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
    EXPECT_EQ(GetMapMode(dc), MM_TEXT);
    DeleteDC(dc);
  }
  EXPECT_EQ(CreateDCA(nullptr, "No Such Printer", nullptr, nullptr), nullptr);
}

// ---- Jobs ---------------------------------------------------------------------------

class SpoolerJobTest : public SpoolerTest {
 protected:
  // A null device mode makes the context use the printer's configured settings. A failed assertion
  // here skips the test body but still runs TearDown, so the members start out null.
  void SetUp() override {
    UseConfig(kTwoPrinters);
    ASSERT_TRUE(OpenPrinterA("Office Laser", &printer_, nullptr));
    dc_ = CreateDCA(nullptr, "Office Laser", nullptr, nullptr);
    ASSERT_NE(dc_, nullptr);
    output_ = (dir_ / "job.ps").string();
  }
  void TearDown() override {
    // A test that deletes the context itself must set dc_ to null, or it would be deleted a second
    // time here.
    if (dc_) DeleteDC(dc_);
    ClosePrinter(printer_);
    SpoolerTest::TearDown();
  }
  // Passes the path as both document name and output. A result above zero is the job number,
  // anything else a failure.
  int Start(const std::string& output) {
    DOCINFOA info{20, output.c_str(), output.c_str(), "Metafile", 0};
    return StartDocA(dc_, &info);
  }
  // Asks for the job on printer_ only. The buffer has to be large enough for a level 1 record, or
  // a live job would read as unknown.
  bool JobKnown(int job) {
    BYTE buffer[64];
    DWORD needed = 0;
    return GetJobA(printer_, DWORD(job), 1, buffer, sizeof buffer, &needed);
  }
  HANDLE printer_ = nullptr;
  HDC dc_ = nullptr;
  std::string output_;
};

TEST_F(SpoolerJobTest, AJobIsKnownUntilItsFileIsComplete) {
  int job = Start(output_);
  ASSERT_GT(job, 0);
  // The file exists before any page is drawn, so a path that cannot be written is reported by
  // StartDocA and not at the end of the job.
  EXPECT_TRUE(std::filesystem::exists(output_)) << "the output is opened at once";
  EXPECT_TRUE(JobKnown(job));
  BYTE big[sizeof(JOB_INFO_1A)];
  DWORD needed = 0;
  EXPECT_TRUE(GetJobA(printer_, DWORD(job), 1, big, sizeof big, &needed));
  EXPECT_EQ(needed, sizeof(JOB_INFO_1A));
  EXPECT_EQ(reinterpret_cast<JOB_INFO_1A*>(big)->JobId, DWORD(job));
  EXPECT_GT(StartPage(dc_), 0);
  // The refused call must leave the open page usable, as the drawing and EndPage below rely on it.
  EXPECT_LE(StartPage(dc_), 0) << "a page is already open";
  Rectangle(dc_, 0, 0, 300, 300);
  EXPECT_GT(EndPage(dc_), 0);
  EXPECT_GT(EndDoc(dc_), 0);
  // EndDoc forgets the job, so a caller polling GetJobA can take the failed lookup as the sign
  // that the output is complete.
  EXPECT_FALSE(JobKnown(job));
  EXPECT_LE(EndDoc(dc_), 0) << "no document open";
  // Read only after EndDoc, when the whole document has been written.
  std::vector<std::string> lines = SplitLines(ReadText(output_));
  ASSERT_GT(lines.size(), 6u);
  EXPECT_EQ(lines[0].rfind("%!PS-Adobe", 0), 0u);
  // The bounding box is expected on exactly the sixth line, so adding or removing a header comment
  // before it breaks this check.
  EXPECT_EQ(lines[5].rfind("%%BoundingBox", 0), 0u);

  // The same context and path serve for a second document, and the finished job's number is not
  // handed out again.
  int next = Start(output_);
  EXPECT_GT(next, job) << "job numbers increase";
  HANDLE other = nullptr;
  ASSERT_TRUE(OpenPrinterA("Label Writer", &other, nullptr));
  EXPECT_FALSE(GetJobA(other, DWORD(next), 1, nullptr, 0, &needed)) << "another printer's job";
  EXPECT_FALSE(GetJobA(printer_, DWORD(next), 2, nullptr, 0, &needed)) << "level 2";
  ClosePrinter(other);
  EXPECT_GT(EndDoc(dc_), 0);
}

TEST_F(SpoolerJobTest, FailedStartsAbortsAndDeletedContexts) {
  EXPECT_LE(Start((dir_ / "missing-folder" / "x.ps").string()), 0) << "unwritable output";
  // The failed start left no document behind, so there is nothing to open a page in.
  EXPECT_LE(StartPage(dc_), 0) << "no document";
  // Without an output name the start is refused; no path is made up from the document name.
  DOCINFOA noOutput{20, "doc", nullptr, "Metafile", 0};
  EXPECT_LE(StartDocA(dc_, &noOutput), 0);

  int job = Start(output_);
  ASSERT_GT(job, 0);
  EXPECT_LE(Start(output_), 0) << "one document at a time";
  StartPage(dc_);
  // The abort comes while a page is still open and needs no EndPage first. It ends the job and
  // removes the output, and the same context can start again below.
  EXPECT_GT(AbortDoc(dc_), 0);
  EXPECT_FALSE(JobKnown(job));
  EXPECT_FALSE(std::filesystem::exists(output_)) << "an aborted job leaves no file";

  job = Start(output_);
  StartPage(dc_);
  EXPECT_TRUE(DeleteDC(dc_));
  // Tells TearDown that the context is already gone.
  dc_ = nullptr;
  EXPECT_FALSE(JobKnown(job)) << "deleting the DC completes the job";
  // The trailer proves that deletion finished the document, although its page was never ended,
  // where an abort would have removed the file.
  EXPECT_EQ(SplitLines(ReadText(output_)).back(), "%%EOF");
  EXPECT_LE(StartDocA(dc_, &noOutput), 0) << "null DC";
}

TEST_F(SpoolerJobTest, APrinterThatIsNotPostScriptWritesSomethingElse) {
  // Uses a context of its own, since the fixture's belongs to the PostScript printer. The fixture
  // still supplies the configuration and the output path.
  HDC label = CreateDCA(nullptr, "Label Writer", nullptr, nullptr);
  ASSERT_NE(label, nullptr);
  DOCINFOA info{20, output_.c_str(), output_.c_str(), "Metafile", 0};
  ASSERT_GT(StartDocA(label, &info), 0);
  StartPage(label);
  Rectangle(label, 0, 0, 100, 100);
  EndPage(label);
  EndDoc(label);
  DeleteDC(label);
  std::vector<std::string> lines = SplitLines(ReadText(output_));
  ASSERT_FALSE(lines.empty());
  // Tests only that the output does not begin as PostScript does, which leaves the printer's own
  // format open.
  EXPECT_NE(lines[0].rfind("%!PS-Adobe", 0), 0u) << lines[0];
}

TEST(SpoolerFiles, DeleteFileRemovesFilesOnly) {
  std::filesystem::path dir = ScratchDir();
  WriteText(dir / "a.txt", "x");
  EXPECT_TRUE(DeleteFileA((dir / "a.txt").c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.txt"));
  // Deleting a file that is already gone is a failure, not a silent success.
  EXPECT_FALSE(DeleteFileA((dir / "a.txt").c_str()));
  std::filesystem::create_directory(dir / "sub");
  // A folder is refused even when it is empty.
  EXPECT_FALSE(DeleteFileA((dir / "sub").c_str()));
  EXPECT_FALSE(DeleteFileA(nullptr));
}

}  // namespace

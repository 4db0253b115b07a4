// lorvane-convert: converts WMF and EMF pictures from the command line, the
// way the window's Files page does: one engine per file, output beside the
// input (or in --output-dir), the format's extension on the input's name.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "f_hen.h"
#include "filenames.h"
#include "platform/gdi/emfplus/player.h"
#include "platform/gdi/emfplus/records.h"
#include "platform/gdi/render/flate.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/spooler/printers_config.h"
#include "utils/RealMeta.h"

namespace {

constexpr const char* kProgram = "lorvane-convert";
constexpr const char* kSettingsKey = "\\Software\\Tamsel\\Lorvane";
constexpr int kExitFailure = 1, kExitUsage = 2;

const char* const kUsage =
    "Usage: lorvane-convert [options] FILE|PATTERN...\n"
    "Converts WMF (with placeable header) and EMF pictures. Each output is written\n"
    "beside its input, under the input's name with the format's extension.\n"
    "Inputs may be names, wildcard patterns (\"figs/*.?mf\") or a quoted list\n"
    "('\"a.wmf\" \"b.emf\"'), as on the window's Files page.\n"
    "\n"
    "Options:\n"
    "  -f, --format KEY       Wmf, Emf, Eps, TexWmf, TexEps, TexEpic, Pdf, TexPdf, Svg\n"
    "                         or Png (any letter case); default: the window's current\n"
    "                         format, else TexWmf\n"
    "  -p, --printer NAME     PostScript printer for EPS (exact name); default: the\n"
    "                         window's printer, else the system's default printer\n"
    "  -t, --template FILE    TeX template for TexWmf and TexPdf (default: the window's)\n"
    "  -r, --resolution DPI   pixels per inch of a PNG (default 150)\n"
    "  -o, --output-dir DIR   write the outputs into DIR (made when it does not exist)\n"
    "  -j, --jobs N           convert N files at a time (default: one per processor)\n"
    "  -n, --no-clobber       keep every existing file: an input whose output exists\n"
    "                         is skipped (and counts as failed)\n"
    "      --list-printers    list the printers and exit\n"
    "      --describe         print each input's records, one a line, instead of converting\n"
    "      --strict           refuse damaged pictures (records skipped as unplayable, a file\n"
    "                         that ends before its end record): not converted, exit status 1;\n"
    "                         without it they are converted with a warning\n"
    "      --gdi              draw an EMF+ picture from its GDI copy, as plain GDI shows it,\n"
    "                         not from its GDI+ records (setting DrawGdiCopy)\n"
    "  -h, --help             show this help\n"
    "  -V, --version          show the version\n"
    "\n"
    "TexWmf writes NAME.tex and stripd_NAME.wmf, TexPdf NAME.tex and stripd_NAME.pdf\n"
    "(for pdflatex, lualatex, xelatex); Eps, Pdf, Svg and Png write NAME.eps, .pdf,\n"
    ".svg, .png, without LaTeX-font text. TexEps and TexEpic write no file. An\n"
    "existing output is replaced only once the new one is complete; an input is\n"
    "never written over: an input whose output would be an input of the same run\n"
    "is not converted. Only Eps needs a printer.\n"
    "Settings are read from the window's settings file\n"
    "($LORVANE_SETTINGS, else ~/.config/lorvane/settings.ini); options override.\n"
    "A damaged picture is converted as far as it plays, with a warning on standard error.\n"
    "Exit status: 0 when every input was converted, 1 when one failed (with --strict,\n"
    "also when one was damaged), 2 on bad usage.\n";

struct Options {
  std::optional<TOutputFormat> format;
  std::optional<std::string> printer;
  std::optional<std::string> templateFile;
  std::string outputDir;
  std::optional<int> jobs;
  bool noClobber = false;
  int resolution = TProc::DefaultPngResolution;
  bool listPrinters = false;
  bool describe = false;
  bool strict = false;
  bool gdiCopy = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> inputs;
};

// What the window's settings say: the current format, printer and templates.
struct StoredSettings {
  TOutputFormat format = ofTexWmf;
  std::string printer;
  std::optional<std::string> texWmfCode, texEpsCode, texPdfCode;
  bool drawGdiCopy = false;  // EMF+ pictures from their GDI copy
};

[[noreturn]] void UsageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\nTry '" << kProgram << " --help'.\n";
  std::exit(kExitUsage);
}

std::optional<TOutputFormat> FormatFromKey(const std::string& key, bool anyCase) {
  for (TOutputFormat f = 0; f < OutputFormatCount; ++f) {
    const std::string name = FormatKeys[f];
    if (name.size() != key.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i)
      same = anyCase ? std::tolower((unsigned char)key[i]) == std::tolower((unsigned char)name[i]) : key[i] == name[i];
    if (same) return f;
  }
  return std::nullopt;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      o.inputs.push_back(arg);
      continue;
    }
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      if (const auto eq = arg.find('='); eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
      }
    } else if (arg.size() > 2 && std::strchr("fptojr", arg[1])) {
      inlineValue = arg.substr(2);  // -j4, -fEps
      arg.resize(2);
    }
    const auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) UsageError("option " + arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-f" || arg == "--format") {
      const std::string key = value();
      o.format = FormatFromKey(key, true);
      if (!o.format) {
        std::string keys;
        for (const char* k : FormatKeys) keys += (keys.empty() ? "" : ", ") + std::string(k);
        UsageError("unknown format '" + key + "' (" + keys + ")");
      }
    } else if (arg == "-p" || arg == "--printer") {
      o.printer = value();
    } else if (arg == "-t" || arg == "--template") {
      o.templateFile = value();
    } else if (arg == "-o" || arg == "--output-dir") {
      o.outputDir = value();
    } else if (arg == "-j" || arg == "--jobs") {
      const std::string text = value();
      char* end = nullptr;
      const long n = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end || n < 1 || n > 1024) UsageError("--jobs needs a number from 1 to 1024, not '" + text + "'");
      o.jobs = int(n);
    } else if (arg == "-n" || arg == "--no-clobber") {
      o.noClobber = true;
    } else if (arg == "-r" || arg == "--resolution") {
      const std::string text = value();
      char* end = nullptr;
      const long n = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end || n < 1 || n > 4800)
        UsageError("--resolution needs a number of dots per inch from 1 to 4800, not '" + text + "'");
      o.resolution = int(n);
    } else if (arg == "--list-printers") {
      o.listPrinters = true;
    } else if (arg == "--describe") {
      o.describe = true;
    } else if (arg == "--strict") {
      o.strict = true;
    } else if (arg == "--gdi") {
      o.gdiCopy = true;
    } else if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "-V" || arg == "--version") {
      o.version = true;
    } else {
      UsageError("unknown option '" + arg + "'");
    }
  }
  return o;
}

// Reads what the window's LoadSettings reads for a conversion, group by
// group: a value that cannot be read leaves the default of its group.
StoredSettings LoadStoredSettings() {
  StoredSettings s;
  registry::TRegistry reg;
  if (const std::string damage = reg.Refusal(); !damage.empty())
    std::cerr << kProgram << ": settings not read, defaults used: " << damage << '\n';
  if (!reg.OpenKey(kSettingsKey, false)) return s;
  const auto attempt = [](auto&& group) {
    try {
      group();
    } catch (const vcl::Exception&) {
    }
  };
  attempt([&] { s.printer = reg.ReadString("PrinterDriver"); });
  // The window's current format: a stored plain metafile choice of the
  // Clipboard page wins over the EPS or TeX choice of the other pages. Keys
  // compare case-sensitively there, so they do here.
  attempt([&] {
    if (auto f = FormatFromKey(reg.ReadString("OutputFormat"), false)) s.format = *f;
  });
  attempt([&] {
    if (auto f = FormatFromKey(reg.ReadString("OutputFormatClipboard"), false); f && *f <= ofEmf) s.format = *f;
  });
  // A template is taken only when it is stored: a settings file without one
  // keeps the engine's default rather than producing an empty TeX file.
  attempt([&] {
    if (reg.ValueExists("TexWmfCode")) s.texWmfCode = reg.ReadString("TexWmfCode");
    if (reg.ValueExists("TexEpsCode")) s.texEpsCode = reg.ReadString("TexEpsCode");
    if (reg.ValueExists("TexPdfCode")) s.texPdfCode = reg.ReadString("TexPdfCode");
  });
  attempt([&] {
    if (reg.ValueExists("DrawGdiCopy")) s.drawGdiCopy = reg.ReadInteger("DrawGdiCopy") != 0;
  });
  return s;
}

int PrinterIndexOf(const TEpsGenerator& lister, const std::string& name) {
  int index = -1;
  const vcl::TStringList& list = lister.GetPrinterList();
  for (int i = 0; i < list.Count(); ++i)
    if (list[i] == name) index = i;  // the last equal name wins, as in the window
  return index;
}

// The inputs each argument stands for; a pattern that matches nothing is an
// error of its own.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& args, int& failures) {
  std::vector<std::string> names;
  for (const std::string& arg : args) {
    if (!arg.empty() && arg.front() == '"') {
      for (const std::string& name : ExpandInputList(arg)) names.push_back(name);
    } else if (shell::HasWildcards(ExtractFileName(arg))) {
      const std::vector<std::string> matches = ExpandInputList(arg);
      if (matches.empty()) {
        std::cerr << arg << ": no file matches\n";
        ++failures;
      }
      names.insert(names.end(), matches.begin(), matches.end());
    } else {
      names.push_back(arg);
    }
  }
  return names;
}

std::string OutputName(const std::string& input, TOutputFormat format, const std::string& outputDir) {
  const std::string name = ChangeFileExt(input, std::string(".") + FormatExtensions[format]);
  if (outputDir.empty()) return name;
  return outputDir + (outputDir.back() == '/' ? "" : "/") + ExtractFileName(name);
}

// With --no-clobber, why an input is skipped: a file it writes exists.
std::string ExistingOutput(const std::string& output, TOutputFormat format) {
  for (const std::string& file : FilesWrittenBy(output, format)) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) return "skipped: \"" + file + "\" exists (--no-clobber keeps it)";
  }
  return {};
}

// Loads one input; throws with a message that says what is wrong.
void LoadInput(TRealMetafile& picture, const std::string& name) {
  if (name.empty()) throw vcl::EFOpenError("Cannot open file \"\": empty file name");
  if (!picture.LoadFromFile(name))
    throw vcl::EReadError("not a picture Lorvane reads (a WMF with placeable header, or an EMF)");
}

// The warning line about a damaged input, in the program's own voice.
void WarnOfDamage(const std::string& input, const std::string& damage) {
  std::cerr << kProgram << ": " << input << ": warning: " << damage << '\n';
}

// Under --strict a damaged picture is refused before anything is written.
void RefuseIfDamaged(const TRealMetafile& picture, bool strict) {
  if (strict && !picture.GetDamage().empty()) throw vcl::EReadError("damaged picture not converted (--strict)");
}

// Lists the records; says so first when the picture is damaged.
void Describe(const std::string& name, bool withHeader, bool strict) {
  TRealMetafile picture(nullptr);
  LoadInput(picture, name);
  if (!picture.GetDamage().empty()) WarnOfDamage(name, picture.GetDamage());
  RefuseIfDamaged(picture, strict);
  TProc engine(nullptr);
  vcl::TStringList lines;
  engine.ListRecords(&picture, &lines);
  if (withHeader) std::cout << "==> " << name << " <==\n";
  for (int i = 0; i < lines.Count(); ++i) std::cout << lines[i] << '\n';
}

// GDI+ writes EMF+ records into comments; a picture whose EMF+ header does
// not say it carries a GDI drawing as well ("dual") has nothing its GDI copy
// can show.
int FindEmfPlusHeader(HDC, HANDLETABLE*, const ENHMETARECORD* rec, int, LPARAM result) {
  constexpr std::size_t kData = offsetof(EMRGDICOMMENT, Data);
  if (rec->iType != EMR_GDICOMMENT || rec->nSize < kData) return 1;
  const std::size_t size = std::min<std::size_t>(reinterpret_cast<const EMRGDICOMMENT*>(rec)->cbData, rec->nSize - kData);
  bool header = false;
  // The header opens its comment: only the first record is looked at.
  gdi::emfplus::ForEachRecord({reinterpret_cast<const BYTE*>(rec) + kData, size}, [&](const gdi::emfplus::Record& r) {
    if (r.type == gdi::emfplus::record::kHeader) {
      header = true;
      *reinterpret_cast<int*>(result) = (r.flags & 1) ? 1 : 2;  // the flag: a GDI copy follows
    }
    return false;
  });
  return header ? 0 : 1;
}

bool HoldsOnlyGdiPlusDrawing(const TRealMetafile& picture) {
  int found = 0;  // 0 no EMF+ header, 1 dual, 2 EMF+ only
  if (HENHMETAFILE emf = picture.GetEnhMetafile())
    EnumEnhMetaFile(nullptr, emf, FindEmfPlusHeader, reinterpret_cast<LPARAM>(&found), nullptr);
  return found == 2;
}

struct Conversion {
  TOutputFormat format;
  bool strict = false;
  int printerIndex;
  int resolution;
  std::optional<vcl::TStringList> texWmfOverride, texEpsOverride, texPdfOverride;
};

// One file the way the window converts it: load into a picture component,
// a fresh engine, the printer index, the templates, ConvertToFormat. What
// loading found damaged goes into `damage`, even when the conversion fails.
void Convert(const std::string& input, const std::string& output, const Conversion& c, std::string& damage) {
  TRealMetafile picture(nullptr);
  LoadInput(picture, input);
  damage = picture.GetDamage();
  RefuseIfDamaged(picture, c.strict);
  const bool onlyGdiPlus = gdi::emfplus::DrawsGdiCopy() && HoldsOnlyGdiPlusDrawing(picture);
  TProc engine(nullptr);
  if (c.format == ofEps) engine.GetEpsGenerator()->SetPrinterIndex(c.printerIndex);
  if (c.texWmfOverride) engine.TexWmfSource.Assign(*c.texWmfOverride);
  if (c.texEpsOverride) engine.TexEpsSource.Assign(*c.texEpsOverride);
  if (c.texPdfOverride) engine.TexPdfSource.Assign(*c.texPdfOverride);
  engine.PngResolution = c.resolution;
  const bool written = engine.ConvertToFormat(&picture, output, c.format);
  if (c.format == ofTexEps || c.format == ofTexEpic)
    throw vcl::Exception(std::string(FormatKeys[c.format]) + " writes no file; use TexWmf or Eps");
  if (!written) throw vcl::EWriteError("could not write \"" + output + "\"");
  if (onlyGdiPlus)
    throw vcl::Exception("holds only GDI+ (EMF+) drawing, which its GDI copy (--gdi) does not show: \"" +
                         output + "\" shows nothing of it");
}

int ListPrinters() {
  TEpsGenerator lister(nullptr);
  const std::string defaultName = TEpsGenerator::DefaultPrinterName();
  const vcl::TStringList& list = lister.GetPrinterList();
  for (int i = 0; i < list.Count(); ++i) std::cout << list[i] << (list[i] == defaultName ? " (default)" : "") << '\n';
  return 0;
}

int Run(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  if (o.help) {
    std::cout << kUsage;
    return 0;
  }
  if (o.version) {
    std::cout << kProgram << " " << LORVANE_VERSION << '\n';
    return 0;
  }
  if (o.listPrinters) return ListPrinters();
  if (o.inputs.empty()) UsageError("no input files");

  // The TexEps/TexEpic notice and uncaught errors are lines on standard error.
  vcl::Application::MessageBox = [](const std::string& text, const std::string& caption) {
    std::cerr << caption << ": " << text << '\n';
  };

  int failures = 0;
  const std::vector<std::string> inputs = ExpandInputs(o.inputs, failures);
  if (o.describe) {
    for (const std::string& name : inputs) {
      try {
        Describe(name, inputs.size() > 1, o.strict);
      } catch (const std::exception& e) {
        std::cerr << name << ": " << e.what() << '\n';
        ++failures;
      }
    }
    return failures ? kExitFailure : 0;
  }

  const StoredSettings stored = LoadStoredSettings();
  gdi::emfplus::SetDrawGdiCopy(o.gdiCopy || stored.drawGdiCopy);
  Conversion c;
  c.format = o.format.value_or(stored.format);
  c.strict = o.strict;
  c.printerIndex = 0;
  // The whole batch prints with the printers configured as it starts.
  spooler::HoldPrinters();
  // Only EPS prints; a printer named for another format is still checked.
  if (c.format == ofEps || o.printer) {
    TEpsGenerator lister(nullptr);
    c.printerIndex = PrinterIndexOf(lister, o.printer.value_or(stored.printer));
    if (o.printer && c.printerIndex < 0)
      UsageError("no printer named '" + *o.printer + "' (see --list-printers)");
  }
  if (stored.texWmfCode) c.texWmfOverride.emplace().SetText(*stored.texWmfCode);
  if (stored.texEpsCode) c.texEpsOverride.emplace().SetText(*stored.texEpsCode);
  if (stored.texPdfCode) c.texPdfOverride.emplace().SetText(*stored.texPdfCode);
  c.resolution = o.resolution;
  if (o.templateFile) {
    try {
      c.texWmfOverride.emplace().LoadFromFile(*o.templateFile);
      c.texPdfOverride = c.texWmfOverride;
    } catch (const vcl::Exception& e) {
      std::cerr << *o.templateFile << ": " << e.what() << '\n';
      return kExitUsage;
    }
  }
  if (!o.outputDir.empty()) {
    // Made as mkdir -p would; a name that is there but no folder stays an error.
    std::error_code ec;
    std::filesystem::create_directories(o.outputDir, ec);
    std::error_code statError;
    if (!std::filesystem::is_directory(o.outputDir, statError))
      UsageError("cannot make directory '" + o.outputDir + "'" + (ec ? ": " + ec.message() : ""));
  }

  // Inputs that write the same file are converted one after the other, so
  // that the last one wins as it would in a serial run.
  const TBatchPlan plan =
      PlanBatch(inputs, c.format, [&](const std::string& input) { return OutputName(input, c.format, o.outputDir); });
  std::vector<std::vector<std::size_t>> units = plan.Groups();

  // Side by side, the largest inputs go first, so that no large file starts
  // last and keeps the batch waiting; messages still come in input order.
  const int jobs = o.jobs.value_or(cli::AvailableProcessors());
  if (jobs > 1) {
    std::vector<std::uintmax_t> bytes(units.size(), 0);
    for (std::size_t u = 0; u < units.size(); ++u)
      for (std::size_t i : units[u]) {
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(inputs[i], ec);
        if (!ec) bytes[u] += size;
      }
    std::vector<std::size_t> order(units.size());
    for (std::size_t u = 0; u < order.size(); ++u) order[u] = u;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return bytes[a] > bytes[b]; });
    std::vector<std::vector<std::size_t>> sorted;
    for (std::size_t u : order) sorted.push_back(std::move(units[u]));
    units = std::move(sorted);
  }

  // The engine's notices belong to the file being converted.
  std::string notices;
  vcl::Application::MessageBox = [&notices](const std::string& text, const std::string& caption) {
    notices += caption + ": " + text + '\n';
  };
  const cli::Work work = [&](std::size_t i) {
    notices.clear();
    cli::Outcome outcome;
    const TBatchItem& item = plan.Items[i];
    if (!item.WritesOver.empty())
      return cli::Outcome{{}, "not converted: its output \"" + item.WritesOver + "\" would replace the input \"" +
                                  item.OverInput + "\""};
    if (o.noClobber) {
      if (std::string kept = ExistingOutput(item.Output, c.format); !kept.empty()) return cli::Outcome{{}, kept};
    }
    gdi::emfplus::TakeUnreadRecords();
    try {
      Convert(inputs[i], item.Output, c, outcome.warning);
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
    if (const std::size_t unread = gdi::emfplus::TakeUnreadRecords())
      outcome.warning += (outcome.warning.empty() ? "" : "; ") + std::to_string(unread) +
                         " EMF+ record(s) could not be read and were left out of the drawing";
    outcome.notices = std::move(notices);
    return outcome;
  };
  const bool progress = isatty(STDERR_FILENO) && inputs.size() > 1;
  std::size_t done = 0;
  const cli::Report report = [&](std::size_t i, const cli::Outcome& outcome) {
    if (progress) std::cerr << "[" << ++done << "/" << inputs.size() << "] " << inputs[i] << '\n';
    if (!outcome.warning.empty()) WarnOfDamage(inputs[i], outcome.warning);
    std::cerr << outcome.notices;
    if (!outcome.error.empty()) {
      std::cerr << inputs[i] << ": " << outcome.error << '\n';
      ++failures;
    }
  };
  // A worker killed half-way leaves its unfinished files' temporaries.
  const cli::Abandoned abandoned = [&](std::size_t i, long worker) {
    for (const std::string& file : plan.Items[i].Writes) vcl::RemoveTemporariesOf(worker, file);
  };
  // A large image's bands go to threads only while the worker processes
  // leave processors idle: a full batch gains nothing from them.
  const int workers = int(std::min<std::size_t>(std::size_t(jobs), units.size()));
  if (workers > 1) gdi::SetDeflateThreads(std::clamp(cli::AvailableProcessors() / workers, 1, 4));
  cli::RunBatch(units, jobs, work, report, abandoned);
  return failures ? kExitFailure : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of a megabyte and more (a picture's bytes, a long path) go to the
  // system and back. Left to itself, glibc raises this threshold when such a
  // block is freed, and the next walk's blocks then come from a heap that
  // keeps them after they are freed: a TexWmf conversion of a long path held
  // its first walk's path through the second.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Fixing that threshold also fixes the trim threshold at 128 KiB, so the
  // heap's top went back to the system after every file and came back as
  // fresh pages for the next: a batch's files reuse it instead.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    // Errors outside any one file: no printer at all, for example.
    std::cerr << kProgram << ": " << e.what() << '\n';
    return kExitFailure;
  }
}

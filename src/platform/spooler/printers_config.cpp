#include "platform/spooler/printers_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <tuple>

namespace spooler {
namespace {

constexpr int kMinDpi = 72, kMaxDpi = 4800;
constexpr double kMinPaperMm = 10, kMaxPaperMm = 5000;

std::string_view Trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<double> ParseNumber(std::string_view s) {
  s = Trim(s);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<int> ParseInt(std::string_view s, int lo, int hi) {
  auto v = ParseNumber(s);
  if (!v || *v != std::floor(*v) || *v < lo || *v > hi) return std::nullopt;
  return int(*v);
}

// "A<sep>B" with both parts parsed by `parse`.
template <class T, class Parse>
std::optional<std::pair<T, T>> ParsePair(std::string_view s, std::string_view seps, Parse parse) {
  std::size_t at = s.find_first_of(seps);
  if (at == std::string_view::npos) return std::nullopt;
  auto a = parse(s.substr(0, at)), b = parse(s.substr(at + 1));
  if (!a || !b) return std::nullopt;
  return std::pair<T, T>{*a, *b};
}

std::optional<bool> ParseBool(std::string_view s) {
  std::string v = Lower(Trim(s));
  if (v == "yes" || v == "true" || v == "1" || v == "on") return true;
  if (v == "no" || v == "false" || v == "0" || v == "off") return false;
  return std::nullopt;
}

std::optional<std::pair<double, double>> ParsePaper(std::string_view s) {
  struct Named { const char* name; double w, h; };
  static constexpr Named kPapers[] = {
      {"a3", 297, 420}, {"a4", 210, 297}, {"a5", 148, 210}, {"letter", 215.9, 279.4}, {"legal", 215.9, 355.6}};
  std::string v = Lower(Trim(s));
  for (const Named& p : kPapers)
    if (v == p.name) return std::pair{p.w, p.h};
  auto mm = [](std::string_view part) -> std::optional<double> {
    auto d = ParseNumber(part);
    if (!d || *d < kMinPaperMm || *d > kMaxPaperMm) return std::nullopt;
    return d;
  };
  return ParsePair<double>(v, "x", mm);
}

void ApplySetting(PrinterConfig& p, const std::string& key, std::string_view value) {
  constexpr int kMaxDeviceUnits = 1 << 20;
  auto units = [](std::string_view part) { return ParseInt(part, 0, kMaxDeviceUnits); };
  auto positiveUnits = [](std::string_view part) { return ParseInt(part, 1, kMaxDeviceUnits); };
  if (key == "driver") {
    p.postscript = Lower(Trim(value)) == "postscript";
  } else if (key == "resolution") {
    if (auto dpi = ParseInt(value, kMinDpi, kMaxDpi)) p.dpi = *dpi;
  } else if (key == "paper") {
    if (auto paper = ParsePaper(value)) std::tie(p.paperWidthMm, p.paperHeightMm) = *paper;
  } else if (key == "offset") {
    if (auto off = ParsePair<int>(value, ",", units)) std::tie(p.offsetX, p.offsetY) = *off;
  } else if (key == "printable") {
    if (auto size = ParsePair<int>(Lower(value), "x", positiveUnits)) {
      p.printableWidth = size->first;
      p.printableHeight = size->second;
    }
  } else if (key == "default") {
    if (auto b = ParseBool(value)) p.isDefault = *b;
  }
}

std::optional<std::string> ConfigPath() {
  if (const char* explicitPath = std::getenv("LORVANE_PRINTERS")) return std::string(explicitPath);
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::string(xdg) + "/lorvane/printers.conf";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/lorvane/printers.conf";
  return std::nullopt;
}

int MmToUnits(double mm, int dpi) { return std::max(1, int(std::lround(mm * dpi / 25.4))); }

}  // namespace

int PrinterConfig::SheetWidth() const { return MmToUnits(paperWidthMm, dpi); }
int PrinterConfig::SheetHeight() const { return MmToUnits(paperHeightMm, dpi); }
int PrinterConfig::PrintableWidth() const {
  return std::max(1, printableWidth ? *printableWidth : SheetWidth() - 2 * offsetX);
}
int PrinterConfig::PrintableHeight() const {
  return std::max(1, printableHeight ? *printableHeight : SheetHeight() - 2 * offsetY);
}

std::vector<PrinterConfig> ParsePrinters(std::string_view text) {
  std::vector<PrinterConfig> printers;
  bool inSection = false;  // settings before the first (valid) section are ignored
  std::istringstream in{std::string(text)};
  std::string raw;
  while (std::getline(in, raw)) {
    std::string_view line = raw;
    if (std::size_t comment = line.find_first_of(";#"); comment != std::string_view::npos)
      line = line.substr(0, comment);
    line = Trim(line);
    if (line.empty()) continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      std::string_view name = close == std::string_view::npos ? std::string_view{} : Trim(line.substr(1, close - 1));
      // A repeated name would make the later printer unreachable by name: skip its section.
      bool repeated = std::any_of(printers.begin(), printers.end(), [&](const PrinterConfig& p) { return p.name == name; });
      inSection = !name.empty() && !repeated;
      if (inSection) {
        PrinterConfig p;
        p.name = std::string(name);
        printers.push_back(std::move(p));
      }
      continue;
    }
    std::size_t eq = line.find('=');
    if (!inSection || eq == std::string_view::npos) continue;
    ApplySetting(printers.back(), Lower(Trim(line.substr(0, eq))), Trim(line.substr(eq + 1)));
  }
  // An offset that leaves no printable area is not a printer's offset.
  for (PrinterConfig& p : printers) {
    if (p.offsetX * 2 >= p.SheetWidth() || p.offsetY * 2 >= p.SheetHeight()) p.offsetX = p.offsetY = 0;
  }
  return printers;
}

PrinterConfig BuiltInPrinter() {
  PrinterConfig p;
  p.name = "Lorvane PostScript";
  p.offsetX = p.offsetY = 100;  // 1/6 inch margins at 600 dpi, as typical laser printers have
  p.isDefault = true;
  return p;
}

namespace {

std::vector<PrinterConfig> ReadPrinters() {
  std::optional<std::string> path = ConfigPath();
  if (!path) return {BuiltInPrinter()};
  std::ifstream file(*path, std::ios::binary);
  if (!file) return {BuiltInPrinter()};
  constexpr std::size_t kMaxConfigBytes = 1 << 20;  // a printer list, never more
  std::string text(kMaxConfigBytes, '\0');
  file.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(file.gcount()));
  return ParsePrinters(text);
}

struct HeldPrinters {
  std::mutex mutex;
  std::optional<std::vector<PrinterConfig>> printers;
};

HeldPrinters& Held() {
  static HeldPrinters held;
  return held;
}

}  // namespace

std::vector<PrinterConfig> LoadPrinters() {
  {
    std::lock_guard lock(Held().mutex);
    if (Held().printers) return *Held().printers;
  }
  return ReadPrinters();
}

void HoldPrinters() {
  std::vector<PrinterConfig> printers = ReadPrinters();
  std::lock_guard lock(Held().mutex);
  Held().printers = std::move(printers);
}

const PrinterConfig* DefaultPrinter(const std::vector<PrinterConfig>& printers) {
  for (const PrinterConfig& p : printers)
    if (p.isDefault) return &p;
  return printers.empty() ? nullptr : &printers.front();
}

}  // namespace spooler

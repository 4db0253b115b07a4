// The spooler's printers, read from a small text file the user can edit:
// $LORVANE_PRINTERS when set, else $XDG_CONFIG_HOME/lorvane/printers.conf
// (~/.config/lorvane/printers.conf). Without a file there is one built-in
// PostScript printer, "Lorvane PostScript" (600 dpi, A4), the default.
//
// Format: one section per printer, named in brackets; "key = value" lines
// below it; ";" or "#" starts a comment; keys and words are case-insensitive.
//
//   [Lorvane PostScript]
//   driver = postscript   ; anything else: a printer that writes no PostScript
//   resolution = 600      ; dots per inch (72..4800)
//   paper = a4            ; a4, a3, a5, letter, legal, or WIDTHxHEIGHT in mm
//   offset = 75,75        ; printable area's offset from the sheet's left/top edge, device units
//   printable = 4800x6800 ; optional printable size in device units
//                         ; (default: the sheet minus twice the offset)
//   default = yes         ; the default printer (else the first one listed)
//
// Lines that cannot be understood (unknown keys, bad numbers, keys before
// the first section) are ignored; a section without a name, or repeating an
// earlier printer's name, is dropped; an offset that leaves no printable
// area becomes 0,0. A file without any section means a spooler without
// printers. See docs/printers.conf.example.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spooler {

struct PrinterConfig {
  std::string name;
  bool postscript = true;
  int dpi = 600;
  double paperWidthMm = 210, paperHeightMm = 297;
  int offsetX = 0, offsetY = 0;              // device units
  std::optional<int> printableWidth, printableHeight;  // device units
  bool isDefault = false;

  // Derived sizes in device units.
  int SheetWidth() const;
  int SheetHeight() const;
  int PrintableWidth() const;   // at least 1
  int PrintableHeight() const;  // at least 1
};

// Parses the text of a configuration file.
std::vector<PrinterConfig> ParsePrinters(std::string_view text);

// The built-in printer used when no configuration file exists.
PrinterConfig BuiltInPrinter();

// The printers of the current configuration: read on every call, so that a
// change of the file or of $LORVANE_PRINTERS takes effect at once, until
// HoldPrinters() is called.
std::vector<PrinterConfig> LoadPrinters();

// From now on LoadPrinters() returns the configuration as it is read here, for
// the rest of the process (and the processes it forks). For a batch: all its
// files print with the same printers, and each file would otherwise read the
// configuration several times (listing, default, opening, device mode, DC).
void HoldPrinters();

// The configured default printer: the one marked "default", else the first.
const PrinterConfig* DefaultPrinter(const std::vector<PrinterConfig>& printers);

}  // namespace spooler

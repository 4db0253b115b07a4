// The print spooler and the profile entry of the default printer, under their
// Windows names. Printers come from a small configuration file (see
// printers_config.h); without one there is a single built-in PostScript
// printer. Printer device contexts (CreateDCA, StartDocA, ...) are declared in
// platform/gdi/gdi.h and implemented here.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/gdi/gdi.h"
#include "platform/gdi/wintypes.h"

constexpr DWORD PRINTER_ENUM_DEFAULT = 0x00000001, PRINTER_ENUM_LOCAL = 0x00000002;
constexpr DWORD DM_OUT_BUFFER = 2, DM_IN_BUFFER = 8;
// DEVMODEA.dmFields bits, paper sizes, print-quality and printer attribute values.
constexpr DWORD DM_ORIENTATION = 0x00000001, DM_PAPERSIZE = 0x00000002, DM_PAPERLENGTH = 0x00000004,
                DM_PAPERWIDTH = 0x00000008, DM_SCALE = 0x00000010, DM_COPIES = 0x00000100,
                DM_PRINTQUALITY = 0x00000400, DM_COLOR = 0x00000800, DM_YRESOLUTION = 0x00002000,
                DM_FORMNAME = 0x00010000;
constexpr SHORT DMORIENT_PORTRAIT = 1, DMPAPER_LETTER = 1, DMPAPER_LEGAL = 5, DMPAPER_A3 = 8, DMPAPER_A4 = 9,
                DMPAPER_A5 = 11, DMPAPER_USER = 256, DMCOLOR_COLOR = 2;
constexpr DWORD PRINTER_ATTRIBUTE_DEFAULT = 0x00000004, PRINTER_ATTRIBUTE_LOCAL = 0x00000040;
constexpr LONG IDOK = 1;
constexpr int SP_ERROR = -1;

struct PRINTER_INFO_5A {
  char* pPrinterName;
  char* pPortName;
  DWORD Attributes;
  DWORD DeviceNotSelectedTimeout;
  DWORD TransmissionRetryTimeout;
};

constexpr int CCHDEVICENAME = 32, CCHFORMNAME = 32;
struct DEVMODEA {
  BYTE dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion, dmDriverVersion, dmSize, dmDriverExtra;
  DWORD dmFields;
  SHORT dmOrientation, dmPaperSize, dmPaperLength, dmPaperWidth, dmScale, dmCopies, dmDefaultSource,
      dmPrintQuality;  // dmPaperLength/Width in 0.1 mm; dmPrintQuality in dots per inch
  SHORT dmColor, dmDuplex, dmYResolution, dmTTOption, dmCollate;
  BYTE dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel, dmPelsWidth, dmPelsHeight, dmDisplayFlags, dmDisplayFrequency;
};

struct SYSTEMTIME { WORD wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds; };
struct JOB_INFO_1A {
  DWORD JobId;
  char *pPrinterName, *pMachineName, *pUserName, *pDocument, *pDatatype, *pStatus;
  DWORD Status, Priority, Position, TotalPages, PagesPrinted;
  SYSTEMTIME Submitted;
};

BOOL EnumPrintersA(DWORD flags, const char* name, DWORD level, BYTE* buffer, DWORD size, DWORD* needed,
                   DWORD* returned);
BOOL OpenPrinterA(const char* printerName, HANDLE* printer, const void* defaults);
BOOL ClosePrinter(HANDLE printer);
// With mode 0 and no buffers: the size of the device mode. With DM_OUT_BUFFER:
// fills `out` with the printer's defaults; a negative result is a failure.
LONG DocumentPropertiesA(HWND hwnd, HANDLE printer, const char* deviceName, DEVMODEA* out, const DEVMODEA* in,
                         DWORD mode);
// Nonzero while the spooler still holds the job (its output file not complete).
// Only level 1 is known. A known job succeeds whatever the buffer size: the
// record (larger than 64 bytes where pointers are 64-bit) is written as far as
// it fits, its string pointers null; `needed` gets the full size.
BOOL GetJobA(HANDLE printer, DWORD jobId, DWORD level, BYTE* buffer, DWORD size, DWORD* needed);
// Only section "windows", key "device" is known: "name,driver,port" of the default printer.
DWORD GetProfileStringA(const char* section, const char* key, const char* defaultValue, char* out, DWORD size);
BOOL DeleteFileA(const char* fileName);
// Lorvane's own: the document of the next job on printer DC `hdc` is handed
// to `writer` piece by piece as the driver writes it, instead of going to the
// file DOCINFOA names (nothing is written there). A writer that returns false
// ends the writing and EndDoc fails. Call before StartDocA; FALSE for a DC
// that is not a printer's.
BOOL SetDocumentWriter(HDC hdc, std::function<bool(const char* data, std::size_t size)> writer);

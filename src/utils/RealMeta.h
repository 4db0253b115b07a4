// TRealMetafile: the program's one picture, a WMF or an EMF with its size in
// 0.01 mm. It loads and saves files, converts between the two forms, goes to
// and from the clipboard, draws, and walks its records with one event per
// record kind whose handler decides whether a record is played, skipped or
// ends the walk. It also writes a one-line description of the current record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/gdi/scratch_file.h"
#include "platform/vcl/vcl.h"
#include "platform/gdi/emf/emf_kinds.h"
#include "platform/gdi/wmf/wmf_kinds.h"

// What happens to a record after its events. Any other value acts as eaSkip.
enum TEnumAction : std::uint8_t { eaPlay = 0, eaSkip = 1, eaStop = 2 };
static_assert(sizeof(TEnumAction) == 1);

class TRealMetafile;

template <class Record>
using TEnumEvent = std::function<void(TRealMetafile* Sender, const Record& Rec, TEnumAction& Action)>;

class TRealMetafile : public vcl::TComponent {
 public:
  // A component with an owner must be made with new: the owner deletes it.
  explicit TRealMetafile(vcl::TComponent* AOwner = nullptr);
  ~TRealMetafile() override;

  // ---- Container ----
  void Clear();
  // Copies a TRealMetafile or a vcl::TMetafile; anything else (and a source
  // without a picture) leaves this instance empty.
  void Assign(const vcl::TPersistent* Source);
  // False for what is no picture. A frame or placeable box with swapped
  // corners is taken in order; a picture of no width or height raises
  // vcl::EInvalidGraphic (naming the file). EFOpenError when the file cannot
  // be opened or is no regular file.
  bool LoadFromFile(const std::string& FileName);
  bool LoadFromStream(vcl::TStream& Stream);
  // An empty instance returns false and leaves the file alone (not even
  // created). The file is replaced only when complete: EFCreateError or
  // EWriteError, naming the file and the reason, leave what was there.
  bool SaveToFile(const std::string& FileName);
  bool SaveToStream(vcl::TStream& Stream);
  // The picture's WMF form, written as SetEnhanced(false) and SaveToStream
  // would write it, with the picture left as it is: an enhanced picture's
  // records go to the stream as they are converted and are never held whole.
  // False when the picture is empty or has no WMF form.
  bool SaveWmfFormToStream(vcl::TStream& Stream);
  bool GetEnhanced() const { return FEnhanced; }
  // A conversion that fails leaves the picture as it was. With MakeSpool, an
  // enhanced picture's WMF form goes to the scratch file it makes once it
  // outgrows a megabyte, not into memory, so that it is not held beside the
  // EMF it embeds; a file that cannot be made or written leaves the picture
  // enhanced (and the file's error set).
  void SetEnhanced(bool Value, const gdi::ScratchMaker& MakeSpool = nullptr);
  HENHMETAFILE GetEnhMetafile() const { return FEnhanced ? FEnhMetafile : nullptr; }
  HMETAFILE GetWinMetafile() const { return FEnhanced ? nullptr : FWinMetafile; }
  std::int32_t GetMMWidth() const { return FMMWidth; }
  std::int32_t GetMMHeight() const { return FMMHeight; }
  void SetMMWidth(std::int32_t Value);
  void SetMMHeight(std::int32_t Value);
  std::string GetStatus() const;
  // What loading found damaged: the records the players skip as unplayable
  // and a file that ends before its end record, in one line
  // ("2 damaged records skipped (EMR_POLYLINE16 at offset 1234, ...)");
  // empty for a whole picture. Offsets are the file's.
  const std::string& GetDamage() const { return FDamage; }
  // 0 empty, 1 holding a picture, 2 walking its records.
  std::uint8_t GetState() const { return FState; }
  // Exclusive-or of the ten 16-bit words before the checksum field.
  static WORD PlaceableChecksum(const METAPLACEABLE& Header);

  // ---- Record walks ----
  void Enum();
  // With a Spool, an enhanced picture's copy is recorded into that file, not
  // into memory, so that it is not held beside the picture; a failed write
  // leaves the target empty and the file's error set.
  void EnumToMetafile(TRealMetafile* Target, bool AutoFrame, std::shared_ptr<gdi::ScratchFile> Spool = nullptr);
  // Draws the picture at its natural size with its top-left corner at (X, Y),
  // clipped to its frame (DrawnDeviceRect); the canvas's state is kept.
  void EnumIntoCanvas(vcl::TCanvas* Canvas, int X, int Y);
  void InitializeEnum();
  void EndEnum();

  // Inside a record event.
  const ENHMETARECORD* GetEnhRec() const;
  METARECORD* GetWinRec() const;
  vcl::TCanvas* GetCanvas();
  void PlayCurrentRecord();
  HGDIOBJ GetObjectHandle(std::int32_t Index) const;
  void InternalSelectObject(std::int32_t Index);
  LOGFONTA GetCurrentFont() const { return FCurrentFont; }
  LOGPEN GetCurrentPen() const { return FCurrentPen; }
  LOGBRUSH GetCurrentBrush() const { return FCurrentBrush; }

  // Called by the platform's enumeration (through a plain callback): nonzero
  // to go on, zero to stop.
  int EnumMetafileProc(HDC DC, HANDLETABLE* Table, METARECORD* Rec, int Count);
  int EnumEnhMetafileProc(HDC DC, HANDLETABLE* Table, const ENHMETARECORD* Rec, int Count);

  // ---- Clipboard and drawing ----
  bool LoadFromClipboard();
  bool SaveToClipboard();
  void Draw(vcl::TCanvas* Canvas, int X, int Y);
  void StretchDraw(vcl::TCanvas* Canvas, const RECT& Rect);

  // Size in 0.01 mm of a clipboard metafile picture from its mapping mode and
  // extents; `screen` gives HORZSIZE/VERTSIZE (mm) and HORZRES/VERTRES (pixels)
  // for MM_TEXT.
  struct PictSize { std::int32_t Width, Height; };
  static PictSize MetafilePictSize(LONG mm, LONG xExt, LONG yExt, HDC screen);

  // ---- Record description ----
  // The line for the current record; empty outside a walk.
  std::string GetRecordString() const;
  // Lines for the EMF+ records inside the current record (a comment), indented
  // under its own line; none for other records.
  std::vector<std::string> GetEmfPlusRecordStrings() const;
  // Detailed lines. Each record must hold at least its structure's fixed part;
  // variable parts are read only as far as the record's size allows.
  static std::string strEmrHeader(const ENHMETAHEADER* Rec);
  static std::string strEmrSetWindowExtEx(const EMRSETWINDOWEXTEX* Rec);
  static std::string strEmrSetWindowOrgEx(const EMRSETWINDOWORGEX* Rec);
  static std::string strEmrSetViewportExtEx(const EMRSETVIEWPORTEXTEX* Rec);
  static std::string strEmrSetViewportOrgEx(const EMRSETVIEWPORTORGEX* Rec);
  static std::string strEmrEof(const EMREOF* Rec);
  static std::string strEmrSetMapMode(const EMRSETMAPMODE* Rec);
  static std::string strEmrSetBkMode(const EMRSETBKMODE* Rec);
  static std::string strEmrSetPolyFillMode(const EMRSETPOLYFILLMODE* Rec);
  static std::string strEmrSetRop2(const EMRSETROP2* Rec);
  static std::string strEmrSetTextAlign(const EMRSETTEXTALIGN* Rec);
  static std::string strEmrSetTextColor(const EMRSETTEXTCOLOR* Rec);
  static std::string strEmrSelectObject(const EMRSELECTOBJECT* Rec);
  static std::string strEmrCreatePen(const EMRCREATEPEN* Rec);
  static std::string strEmrCreateBrushIndirect(const EMRCREATEBRUSHINDIRECT* Rec);
  static std::string strEmrDeleteObject(const EMRDELETEOBJECT* Rec);
  static std::string strEmrSelectPalette(const EMRSELECTPALETTE* Rec);
  static std::string strEmrGdiComment(const EMRGDICOMMENT* Rec);
  static std::string strEmrExtSelectClipRgn(const EMREXTSELECTCLIPRGN* Rec);
  static std::string strEmrExtCreateFontIndirectW(const EMREXTCREATEFONTINDIRECTW* Rec);
  static std::string strEmrExtTextOutW(const EMREXTTEXTOUTW* Rec);
  static std::string strEmrPolygon16(const EMRPOLYGON16* Rec);
  static std::string strEmrPolyLine16(const EMRPOLYLINE16* Rec);
  static std::string strEmrPolyPolygon16(const EMRPOLYPOLYGON16* Rec);
  static std::string strWmrSelectObject(const METARECORD* Rec);

  // Value formatters.
  static std::string strInt(int Value);
  static std::string strInt16(int Value);
  static std::string strHex(int Value);
  static std::string strBool(int Value);
  static std::string strFloat(double Value);
  static std::string strRect(const _RECTL& Rect);
  static std::string strSize(const tagSIZE& Size);
  static std::string strPointL(const _POINTL& Point);
  static std::string strPoint(const tagPOINT& Point);
  static std::string strPoint16(const tagPOINT16& Point);
  static std::string strPolyLine16(int Count, const tagPOINT16* Points);
  // Strings end at their first zero unit or after MaxUnits units.
  static std::string strWChar(const WCHAR* Text, std::size_t MaxUnits);
  static std::string strByteChar(const char* Text, std::size_t MaxBytes);
  static std::string strColorRef(COLORREF Color);
  static std::string strObject(int Index);
  static std::string strLogFont(const LOGFONTW& Font);
  static std::string strExtFont(const EXTLOGFONTW& Font);
  static std::string strLogPen(const LOGPEN& Pen);
  static std::string strLogBrush(const LOGBRUSH& Brush);
  static std::string strMapMode(int Value);
  static std::string strRop2(int Value);
  static std::string strCharset(BYTE Value);
  static std::string strOutPrecision(BYTE Value);
  static std::string strClipPrecision(BYTE Value);
  static std::string strQuality(BYTE Value);
  static std::string strBkMode(int Value);
  static std::string strPolyFillMode(int Value);
  static std::string strLogPenStyle(int Value);
  static std::string strLogBrushStyle(int Value);
  static std::string strBrushHatch(long Value);
  static std::string strPitchAndFamily(BYTE Value);
  static std::string strTextAlign(int Value);

  // ---- Events ----
  // One specific event per record kind that has one in the platform's kind
  // tables, declared in their order; kinds without one raise only OnEmr/OnWmr.
  TEnumEvent<ENHMETARECORD> OnEmr;
#define LORVANE_DECLARE_EMR_EVENT(type, minSize, decoder, text, event, structure) TEnumEvent<structure> OnEmr##event;
#define LORVANE_NO_EMR_EVENT(type, minSize, decoder, text)
  LORVANE_EMF_RECORD_KINDS(LORVANE_DECLARE_EMR_EVENT, LORVANE_NO_EMR_EVENT)
#undef LORVANE_DECLARE_EMR_EVENT
#undef LORVANE_NO_EMR_EVENT
  TEnumEvent<METARECORD> OnWmr;
#define LORVANE_DECLARE_WMR_EVENT(function, minWords, decoder, objects, text, event) TEnumEvent<METARECORD> OnWmr##event;
#define LORVANE_NO_WMR_EVENT(function, minWords, decoder, objects, text)
  LORVANE_WMF_RECORD_KINDS(LORVANE_DECLARE_WMR_EVENT, LORVANE_NO_WMR_EVENT)
#undef LORVANE_DECLARE_WMR_EVENT
#undef LORVANE_NO_WMR_EVENT

  // Rectangle covered by the last EnumIntoCanvas, in device and logical units.
  RECT DrawnDeviceRect{};
  RECT DrawnRect{};

 private:
  class WalkScope;
  void RaiseEmrEvents(const ENHMETARECORD* Rec, TEnumAction& Action);
  void RaiseWmrEvents(METARECORD* Rec, TEnumAction& Action);
  template <class Record>
  int Dispatch(HANDLETABLE* Table, Record* Rec, int Count, Record*& Current,
               void (TRealMetafile::*Raise)(Record*, TEnumAction&));
  void TakeEnhMetafile(HENHMETAFILE Handle, bool PositiveHeight);
  bool LoadEmfFromStream(vcl::TStream& Stream, std::int64_t Left);
  bool LoadPlaceableFromStream(vcl::TStream& Stream, std::int64_t Left);

  // Container
  std::uint8_t FState = 0;
  HENHMETAFILE FEnhMetafile = nullptr;
  HMETAFILE FWinMetafile = nullptr;
  std::int32_t FMMWidth = 0;
  std::int32_t FMMHeight = 0;
  bool FEnhanced = false;
  std::string FDamage;
  // Walk
  const ENHMETARECORD* FEnhRec = nullptr;
  METARECORD* FWinRec = nullptr;
  LOGFONTA FCurrentFont{};
  LOGPEN FCurrentPen{};
  LOGBRUSH FCurrentBrush{};
  bool FOwnsCanvas = true;
  HDC FEnumDC = nullptr;
  vcl::TCanvas* FCanvas = nullptr;
  std::unique_ptr<vcl::TCanvas> FOwnedCanvas;  // FCanvas when GetCanvas made it
  HANDLETABLE* FHandleTable = nullptr;
  std::int32_t FHandleCount = 0;
};

// A DC whose sink writes down what it is told, for the DC, object and clip tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"

namespace dctest {

// Records what a DC tells its sink, so tests can issue GDI calls on a handle and then check what
// reached the output side. LoggedDC builds and registers a DC that owns a CallLog. Each override
// passes its name through Note, which appends it to the call list and takes the DC's state, and
// some also keep their arguments. Nothing is drawn, and the overrides that return bool report
// success. The log is never reset, so an argument field keeps its old value until another call
// that writes it arrives.
struct CallLog : gdi::DcSink {
  // Names in arrival order, without the On prefix and with repeats kept, so tests can check order
  // and count here.
  std::vector<std::string> calls;
  // What the last calls carried, for the tests that look inside.
  int lastInt = 0;
  // Refreshed by drawing and path calls too, since they also go through Note.
  gdi::DcState stateSeen;  // the DC's state when the last state call arrived
  std::vector<gdi::TextCall> texts;
  // Written only by PolyTextOut; after an ExtTextOut it still holds the value from an earlier
  // PolyTextOut, or false.
  bool textAnsi = false;
  gdi::BlitSource blit;
  std::vector<std::uint8_t> dib;
  gdi::Image image;
  RECTL rect{};
  // Grows with each ObjectDeleted, unlike the argument fields, which hold only the latest value.
  std::vector<HGDIOBJ> deleted;

  void Note(const char* name, gdi::DC& dc) {
    calls.push_back(name);
    stateSeen = dc.state;
  }
  // Needs an exact match: after one LineTo, Saw("LineTo") is true and Saw("OnLineTo") is false. It
  // says nothing of order or count.
  bool Saw(const std::string& name) const {
    for (const auto& c : calls)
      if (c == name) return true;
    return false;
  }

  void OnSaveDC(gdi::DC& dc) override { Note("SaveDC", dc); }
  // The comma runs Note first and then stores the level as the sink received it.
  void OnRestoreDC(gdi::DC& dc, int level) override { Note("RestoreDC", dc), lastInt = level; }
  void OnSetMapMode(gdi::DC& dc, int m) override { Note("SetMapMode", dc), lastInt = m; }
  void OnSetWindowExtEx(gdi::DC& dc, int, int) override { Note("SetWindowExtEx", dc); }
  void OnSetViewportExtEx(gdi::DC& dc, int, int) override { Note("SetViewportExtEx", dc); }
  void OnSetWorldTransform(gdi::DC& dc, const XFORM&) override { Note("SetWorldTransform", dc); }
  void OnSetBkMode(gdi::DC& dc, int m) override { Note("SetBkMode", dc), lastInt = m; }
  void OnSetROP2(gdi::DC& dc, int m) override { Note("SetROP2", dc), lastInt = m; }
  void OnSetTextColor(gdi::DC& dc, COLORREF) override { Note("SetTextColor", dc); }
  void OnSetMiterLimit(gdi::DC& dc, FLOAT) override { Note("SetMiterLimit", dc); }
  void OnMoveToEx(gdi::DC& dc, int, int) override { Note("MoveToEx", dc); }
  void OnSelectObject(gdi::DC& dc, HGDIOBJ, const gdi::GdiObject&) override { Note("SelectObject", dc); }
  void OnObjectDeleted(gdi::DC& dc, HGDIOBJ h) override { Note("ObjectDeleted", dc), deleted.push_back(h); }
  void OnSelectPalette(gdi::DC& dc, HPALETTE, const gdi::GdiObject&) override { Note("SelectPalette", dc); }
  void OnSetPaletteEntries(gdi::DC& dc, HPALETTE, UINT, const std::vector<PALETTEENTRY>&) override {
    Note("SetPaletteEntries", dc);
  }
  void OnExtSelectClipRgn(gdi::DC& dc, const gdi::Region*, int mode) override {
    Note("ExtSelectClipRgn", dc), lastInt = mode;
  }
  void OnIntersectClipRect(gdi::DC& dc, const RECTL& r) override { Note("IntersectClipRect", dc), rect = r; }
  void OnExcludeClipRect(gdi::DC& dc, const RECTL& r) override { Note("ExcludeClipRect", dc), rect = r; }
  void OnOffsetClipRgn(gdi::DC& dc, int, int) override { Note("OffsetClipRgn", dc); }
  void OnSetMetaRgn(gdi::DC& dc) override { Note("SetMetaRgn", dc); }
  bool OnSelectClipPath(gdi::DC& dc, int) override { return Note("SelectClipPath", dc), true; }
  bool OnBeginPath(gdi::DC& dc) override { return Note("BeginPath", dc), true; }
  bool OnEndPath(gdi::DC& dc) override { return Note("EndPath", dc), true; }
  bool OnFillPath(gdi::DC& dc) override { return Note("FillPath", dc), true; }
  bool OnLineTo(gdi::DC& dc, int, int) override { return Note("LineTo", dc), true; }
  bool OnPolyline(gdi::DC& dc, const POINT*, int) override { return Note("Polyline", dc), true; }
  bool OnPolyPolyline(gdi::DC& dc, const POINT*, const DWORD*, DWORD) override {
    return Note("PolyPolyline", dc), true;
  }
  bool OnPolyBezier(gdi::DC& dc, const POINT*, DWORD) override { return Note("PolyBezier", dc), true; }
  bool OnPolyBezierTo(gdi::DC& dc, const POINT*, DWORD) override { return Note("PolyBezierTo", dc), true; }
  bool OnPolyDraw(gdi::DC& dc, const POINT*, const BYTE*, int) override { return Note("PolyDraw", dc), true; }
  // The commas group as Note, then the assignment to rect, then true, so the value returned is
  // true and not the rectangle.
  bool OnRectangle(gdi::DC& dc, const RECTL& r) override { return Note("Rectangle", dc), rect = r, true; }
  bool OnArc(gdi::DC& dc, gdi::ArcKind, const RECTL&, POINTL, POINTL) override { return Note("Arc", dc), true; }
  bool OnAngleArc(gdi::DC& dc, int, int, DWORD, FLOAT, FLOAT) override { return Note("AngleArc", dc), true; }
  bool OnFillRgn(gdi::DC& dc, const gdi::Region&, const gdi::GdiObject&) override {
    return Note("FillRgn", dc), true;
  }
  bool OnExtTextOut(gdi::DC& dc, const gdi::TextCall& t) override {
    Note("ExtTextOut", dc);
    // Replaces the list instead of appending, so texts has exactly one entry after this call,
    // whatever a PolyTextOut left there.
    texts = {t};
    return true;
  }
  bool OnPolyTextOut(gdi::DC& dc, const std::vector<gdi::TextCall>& t, bool ansi) override {
    Note("PolyTextOut", dc);
    texts = t;
    textAnsi = ansi;
    return true;
  }
  bool OnStretchDIBits(gdi::DC& dc, int, int, int, int, int, int, int, int, const gdi::DibParts& d,
                       const gdi::DibPixels& pixels, UINT, DWORD) override {
    Note("StretchDIBits", dc);
    // Packs and decodes during the callback, so tests can examine the bytes and the image later
    // without relying on the caller's references.
    dib = d.Packed(), image = pixels.Decoded();
    return true;
  }
  bool OnSetDIBitsToDevice(gdi::DC& dc, int, int, DWORD, DWORD, int, int, UINT, UINT,
                           const gdi::DibParts& d, const gdi::DibPixels& pixels, UINT) override {
    Note("SetDIBitsToDevice", dc);
    dib = d.Packed(), image = pixels.Decoded();
    return true;
  }
  bool OnBitBlt(gdi::DC& dc, int, int, int, int, const gdi::BlitSource& s, int, int, DWORD) override {
    Note("BitBlt", dc);
    blit = s;
    return true;
  }
  bool OnGradientFill(gdi::DC& dc, const TRIVERTEX*, ULONG, const void*, ULONG, ULONG) override {
    return Note("GradientFill", dc), true;
  }
};

// A screen-like DC with a CallLog sink; deleted with the fixture.
class LoggedDC {
 public:
  // The object type is the only thing a test can vary here; the capabilities stay those of the
  // screen even for a type such as OBJ_MEMDC.
  explicit LoggedDC(DWORD objectType = OBJ_DC) {
    auto dc = std::make_unique<gdi::DC>();
    dc->objectType = objectType;
    dc->caps = gdi::ScreenCaps();
    auto sink = std::make_unique<CallLog>();
    // Take the raw pointer before the move below, which leaves the local unique_ptr empty.
    log_ = sink.get();
    dc->sink = std::move(sink);
    hdc_ = gdi::RegisterDC(std::move(dc));
  }
  ~LoggedDC() { DeleteDC(hdc_); }
  // A copy would hold the same handle, and both destructors would call DeleteDC on it.
  LoggedDC(const LoggedDC&) = delete;
  LoggedDC& operator=(const LoggedDC&) = delete;

  HDC hdc() const { return hdc_; }
  // Looks the handle up on each call, so it must still be registered when this is used.
  gdi::DC& dc() const { return *gdi::LookupDC(hdc_); }
  CallLog& log() const { return *log_; }

 private:
  HDC hdc_;
  // Not owned: the DC's sink pointer owns the log, so this is usable only as long as that sink
  // exists.
  CallLog* log_;
};

// Maps one logical point to device units through the DC's current transform. LPtoDP overwrites the
// local copy in place: if the mapping doubles both axes with no offset, (3, 4) comes back as (6,
// 8).
inline POINT Lp(HDC hdc, int x, int y) {
  POINT p{x, y};
  LPtoDP(hdc, &p, 1);
  return p;
}

}  // namespace dctest

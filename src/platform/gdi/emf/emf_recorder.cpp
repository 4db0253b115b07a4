/*
 * Turns the calls made on a metafile DC into EMF records. A drawing call goes through Draw, which
 * lets the base Renderer run it to learn whether it succeeds and what box it touches, and then
 * writes the record. State, object and clip calls skip that step, but Prepare first brings the
 * recorded mapping up to date while another picture plays. Records collect behind room kept for
 * the header, in memory or in a scratch file, and the header is filled in last because it holds
 * totals and the joined bounds. The API functions at the end create the DC, may spool it, and
 * close it into a handle.
 */
#include "platform/gdi/emf/emf_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/gdi/codepage.h"
#include "platform/gdi/emf/emf_store.h"
#include "platform/gdi/fonts.h"

namespace gdi {
namespace {

// EMF bounds include their right and bottom edges, so {0, 0, 0, 0} would mean the one pixel at the
// origin. Right and bottom of -1 mark a box with nothing in it, and FrameOfDrawing recognises it
// by right < left.
constexpr RECTL kEmptyBounds{0, 0, -1, -1};

bool FitsShort(LONG v) { return v >= std::numeric_limits<SHORT>::min() && v <= std::numeric_limits<SHORT>::max(); }
// One coordinate out of range decides for the whole array: a single x of 40000 among small values
// gives false, and the record takes its 32-bit form. An empty array gives true.
bool AllFitShort(const POINT* pts, std::size_t count) {
  return std::all_of(pts, pts + count, [](const POINT& p) { return FitsShort(p.x) && FitsShort(p.y); });
}

// A poly record's points, 16-bit when `small`: written in one piece, not
// grown point by point.
void PutPoints(EmfRecordWriter& w, const POINT* pts, std::size_t count, bool small) {
  // Copying the caller's points as one block relies on POINT and POINTL having the same layout.
  if (!small) {
    w.Bytes(pts, count * sizeof(POINTL));
    return;
  }
  // The pointer from Grow holds only until the writer grows again, so the loop fills the reserved
  // block and must not call w. A point takes 4 bytes here instead of 8, and the narrowing loses
  // nothing as long as `small` came from AllFitShort over these same points.
  std::uint8_t* at = w.Grow(count * sizeof(POINTS));
  for (std::size_t i = 0; i < count; ++i) {
    const POINTS p{SHORT(pts[i].x), SHORT(pts[i].y)};
    std::memcpy(at + i * sizeof p, &p, sizeof p);
  }
}

// The union of two boxes; by value, since the packed fields cannot be bound to references.
RECTL Union(RECTL a, RECTL b) {
  auto lo = [](LONG x, LONG y) { return x < y ? x : y; };
  auto hi = [](LONG x, LONG y) { return x > y ? x : y; };
  return {lo(a.left, b.left), lo(a.top, b.top), hi(a.right, b.right), hi(a.bottom, b.bottom)};
}

// The comparison is exact, with no tolerance. A difference in the last bit counts as a new
// mapping, which costs a record but never leaves an outdated mapping in the recording.
bool SameMatrix(const Matrix& a, const Matrix& b) {
  return a.m11 == b.m11 && a.m12 == b.m12 && a.m21 == b.m21 && a.m22 == b.m22 && a.dx == b.dx && a.dy == b.dy;
}

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3) and clamps to the range of LONG, since
// converting an out-of-range double is undefined. The first test is written as a negation so that
// NaN, for which every comparison is false, also ends at the minimum instead of reaching the cast.
LONG RoundToLong(double v) {
  v = std::round(v);
  if (!(v > std::numeric_limits<LONG>::min())) return std::numeric_limits<LONG>::min();
  if (v > std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
  return LONG(v);
}

// A region's rectangles as RGNDATA, mapped from the DC's own device units
// into the recording's device units (they differ while a picture plays).
std::vector<std::uint8_t> RegionData(const Region& rgn, const Matrix& toDevice) {
  std::vector<RECTL> rects;
  rects.reserve(rgn.rects().size());
  RECTL box{0, 0, 0, 0};
  for (const RECTL& r : rgn.rects()) {
    // Two opposite corners are mapped, then sorted below, because a mirroring transform swaps
    // them: with a scale of -1, left 10 and right 20 become -10 and -20, and the stored rectangle
    // must run from -20 to -10.
    const PointF a = toDevice.Map({double(r.left), double(r.top)});
    const PointF b = toDevice.Map({double(r.right), double(r.bottom)});
    RECTL m{RoundToLong(std::min(a.x, b.x)), RoundToLong(std::min(a.y, b.y)), RoundToLong(std::max(a.x, b.x)),
            RoundToLong(std::max(a.y, b.y))};
    // The first rectangle seeds the box. Joining from the initial zeros would pull the origin in:
    // a lone rectangle from 10 to 20 would get a bounding box from 0 to 20.
    if (rects.empty()) box = m;
    box = Union(box, m);
    rects.push_back(m);
  }
  // The header is followed directly by the rectangles, 16 bytes each. An empty region still yields
  // a header, with a count of 0 and a zero box, so it stays distinct from the zero-length data
  // OnExtSelectClipRgn writes for no region at all.
  RGNDATAHEADER h{sizeof(RGNDATAHEADER), RDH_RECTANGLES, DWORD(rects.size()), DWORD(rects.size() * sizeof(RECTL)),
                  box};
  std::vector<std::uint8_t> out(sizeof h + rects.size() * sizeof(RECTL));
  std::memcpy(out.data(), &h, sizeof h);
  if (!rects.empty()) std::memcpy(out.data() + sizeof h, rects.data(), rects.size() * sizeof(RECTL));
  return out;
}

// Where the parts of a DIB go in a record whose fixed part is `fixedSize`.
struct DibPlacement {
  DWORD offBmi = 0, cbBmi = 0, offBits = 0, cbBits = 0;
};
// The header and the bits of a packed DIB.
DibParts PartsOf(const std::vector<std::uint8_t>& packed, UINT usage) {
  // The returned spans point into `packed`, so that vector must outlive the DibParts made from it.
  // When the header cannot be read, the whole buffer counts as info and the bits are empty, so the
  // bytes still reach the record unchanged.
  if (packed.empty()) return {};
  const std::optional<Dib> dib = ReadPackedDib(packed, usage);
  const std::size_t info = dib ? dib->info.size() : packed.size();
  const std::span<const std::uint8_t> all(packed);
  return {all.first(info), all.subspan(info), dib && dib->TopDown()};
}
// Computes offsets from the start of the record. The bits start at the next dword after the
// header: with the DIB at 100 and 18 bytes of info, cbBmi stays 18 while offBits is 100 + 20 =
// 120. PutDib must pad in the same way, and `at` must be a multiple of 4, or the offsets and the
// written bytes part ways.
DibPlacement PlaceDib(std::size_t at, std::size_t infoBytes, std::size_t bitsBytes) {
  DibPlacement p;
  p.offBmi = DWORD(at);
  p.cbBmi = DWORD(infoBytes);
  p.offBits = DWORD(at + (infoBytes + 3) / 4 * 4);
  p.cbBits = DWORD(bitsBytes);
  return p;
}
// A missing DIB leaves all four fields at zero, which is how a record says that it carries no
// bitmap.
DibPlacement PlaceDib(std::size_t at, const DibParts& dib) {
  return dib.empty() ? DibPlacement{} : PlaceDib(at, dib.info.size(), dib.bits.size());
}
// Writes what PlaceDib described, so the writer must stand exactly at the `at` given there. The
// last Align lets a second DIB, such as a mask, start on a dword.
void PutDib(EmfRecordWriter& w, const DibParts& dib) {
  if (dib.empty()) return;
  w.Bytes(dib.info.data(), dib.info.size());
  w.Align();
  w.Bytes(dib.bits.data(), dib.bits.size());
  w.Align();
}

DibParts SourceDib(const BlitSource& src) {
  return src.bitmap ? PartsOf(src.bitmap->packedDib, DIB_RGB_COLORS) : DibParts{};
}

// Blit records share their leading fields; this fills them for any of them.
template <class Rec>
void FillBlitSource(Rec& rec, const BlitSource& src, const DibPlacement& p) {
  // The source's own transform and background colour travel with the bits, because a player has no
  // source DC to ask for them.
  rec.xformSrc = src.xform.ToXform();
  rec.crBkColorSrc = src.bkColor;
  rec.iUsageSrc = DIB_RGB_COLORS;
  rec.offBmiSrc = p.offBmi;
  rec.cbBmiSrc = p.cbBmi;
  rec.offBitsSrc = p.offBits;
  rec.cbBitsSrc = p.cbBits;
}

// The room PutDib takes including its padding: 18 bytes of info and 10 bytes of bits occupy 20 +
// 12 = 32. BlitRecord uses it to find where the mask goes, and without a source it is 0, so the
// mask then follows the fixed part directly.
std::size_t DibBytes(const DibPlacement& p) {
  return p.cbBmi ? (std::size_t(p.cbBmi) + 3) / 4 * 4 + (std::size_t(p.cbBits) + 3) / 4 * 4 : 0;
}

// A top-down 1-bit DIB of a monochrome image: white pixels are 1.
std::vector<std::uint8_t> MonoDib(const Image& image) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = image.width;
  // The negative height marks the rows as running from top to bottom, which lets the loop below
  // copy image row y to bitmap row y.
  h.biHeight = -image.height;
  h.biPlanes = 1;
  h.biBitCount = 1;
  h.biClrUsed = 2;
  const std::size_t stride = RowStride(std::uint64_t(image.width), 1);
  std::vector<std::uint8_t> out(sizeof h + 8 + stride * std::size_t(image.height), 0);
  std::memcpy(out.data(), &h, sizeof h);
  // Entry 0 is black and entry 1 white, matching the bits set below. The 8 bytes these two entries
  // take are the 8 in the buffer size and in the start of the bits.
  const RGBQUAD colors[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  std::memcpy(out.data() + sizeof h, colors, sizeof colors);
  std::uint8_t* bits = out.data() + sizeof h + 8;
  // Only pixels whose 24 colour bits are all set become 1, and the top byte is ignored. The
  // leftmost pixel is the highest bit of its byte: x = 10 lands in byte 1 under the mask 0x80 >> 2
  // = 0x20. Everything else, padding included, stays zero from the buffer's fill.
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      if ((image.pixels[std::size_t(y) * image.width + x] & 0xFFFFFF) == 0xFFFFFF)
        bits[std::size_t(y) * stride + x / 8] |= std::uint8_t(0x80 >> (x % 8));
  return out;
}

}  // namespace

// ---- EmfRecordWriter ---------------------------------------------------------

EmfRecordWriter::EmfRecordWriter(DWORD type) {
  // Type and size come first in every record. The size is not known yet, so it stays 0 until
  // Finish stores it at offset 4.
  Grow(sizeof(EMR));
  PutAt(0, EMR{type, 0});
}

// The test on the size keeps a null pointer with zero bytes, as an empty vector may give, away
// from memcpy.
void EmfRecordWriter::Bytes(const void* data, std::size_t size) {
  if (size) std::memcpy(Grow(size), data, size);
}

// Extends the record by `size` zeroed bytes and returns where they start. Records begin in the
// fixed buffer small_ and move to the vector large_ the first time they outgrow it. From then on
// large_ is not empty, which is the sign that it holds the data. The pointer is good only until
// the next call, since the vector may move.
std::uint8_t* EmfRecordWriter::Grow(std::size_t size) {
  const std::size_t at = size_;
  if (large_.empty() && at + size <= small_.size()) {
    // The zeros matter for Align, whose padding bytes nobody writes to afterwards. In the other
    // branch resize supplies them.
    std::memset(small_.data() + at, 0, size);
  } else {
    // Only the first `at` bytes are in use, so only those are carried over. This runs once per
    // record at most.
    if (large_.empty()) large_.assign(small_.begin(), small_.begin() + at);
    large_.resize(at + size);
  }
  size_ = at + size;
  return Data() + at;
}

// The outer remainder turns a full step of 4 into 0: a size of 17 grows by 3, while a size of 16
// grows by nothing.
void EmfRecordWriter::Align() { Grow((4 - size_ % 4) % 4); }

// Pads first and stores the size afterwards, so that the size covers the padding. The span points
// into the writer and must be used before the writer changes or goes away, as Append does.
std::span<const std::uint8_t> EmfRecordWriter::Finish() {
  Align();
  PutAt(4, DWORD(size_));
  return {Data(), size_};
}

// ---- Recorder ----------------------------------------------------------------

EmfRecorder::EmfRecorder(const DeviceCaps& reference, std::optional<RECTL> frame, std::u16string description)
    : Renderer(boundsDevice), bounds_(boundsDevice), reference_(reference), frame_(frame),
      description_(std::move(description)), body_(HeaderBytes(), 0) {}

// Takes a finished record into the recording and counts it. EndRecords writes the end record
// through Put instead and adds it to the count by hand, so other records have to come through here
// for nRecords to be right.
void EmfRecorder::Append(EmfRecordWriter&& record) {
  const std::span<const std::uint8_t> bytes = record.Finish();
  Put(bytes.data(), bytes.size());
  ++records_;
}

void EmfRecorder::Put(const std::uint8_t* data, std::size_t size) {
  if (spool_) spool_->Append(data, size);
  else body_.insert(body_.end(), data, data + size);
}

// Can be called with records already written: what body_ holds, including the room for the header
// at its start, goes to the file first, so offsets in the file equal those in memory. Put then
// sends everything to the file.
void EmfRecorder::SpoolTo(std::shared_ptr<ScratchFile> spool) {
  spool_ = std::move(spool);
  spool_->Append(body_.data(), body_.size());
  // Swapping with a new vector gives the memory back, which clear() would not do.
  std::vector<std::uint8_t>().swap(body_);
}

// For records that are a plain struct. The writer has already put the type and size fields in
// place, so only the bytes behind them are copied, and Finish sets the size. T must therefore
// begin with its EMR and contain no pointers.
template <class T>
void EmfRecorder::EmitFixed(DWORD type, T record) {
  record.emr = {type, DWORD(sizeof(T))};
  EmfRecordWriter w(type);
  w.Bytes(reinterpret_cast<const std::uint8_t*>(&record) + sizeof(EMR), sizeof(T) - sizeof(EMR));
  Append(std::move(w));
}

void EmfRecorder::EmitDword(DWORD type, DWORD value) {
  EmfRecordWriter w(type);
  w.Put(value);
  Append(std::move(w));
}

void EmfRecorder::EmitPoint(DWORD type, LONG x, LONG y) {
  EmfRecordWriter w(type);
  w.Put(POINTL{x, y});
  Append(std::move(w));
}

void EmfRecorder::EmitParameterless(DWORD type) { Append(EmfRecordWriter(type)); }

// Returns the box of the last drawing call and also joins it into the box of the whole recording,
// which becomes rclBounds in the header. A call that touched no pixels, for example one clipped
// away, reports the empty box and leaves the joined one alone.
RECTL EmfRecorder::TakeBounds() {
  if (bounds_.Empty()) return kEmptyBounds;
  const RECTL b = bounds_.Bounds();
  // The first box is taken as it is, because joining it with an unset one would stretch the result
  // to the origin.
  if (!anyBounds_) {
    bounds_union_ = b;
    anyBounds_ = true;
  } else {
    bounds_union_ = Union(bounds_union_, b);
  }
  return b;
}

// Common path of the drawing calls. `render` runs the call in the base Renderer, and `write` then
// gets the bounds and emits the record. If rendering fails, nothing is written for the call and
// false goes back to the caller, though mapping records from Prepare may already be in the
// recording. Both callables run before Draw returns, so they may capture the caller's arguments by
// reference.
template <class Render, class Write>
bool EmfRecorder::Draw(DC& dc, Render&& render, Write&& write) {
  // The renderer may implement one call through another: only the outer
  // call is the program's, and only it is recorded.
  if (rendering_) return render();
  Prepare(dc);
  // Cleared before each outer call so that the box holds this call's pixels alone; the running
  // total lives in bounds_union_.
  bounds_.Reset();
  rendering_ = true;
  const bool drawn = render();
  // Must be cleared before `write` and before the early return, or later calls would pass for
  // nested ones and go unrecorded.
  rendering_ = false;
  if (!drawn) return false;
  write(TakeBounds());
  return true;
}

// ---- Playback onto the recording ---------------------------------------------

namespace {

bool IsIdentity(const Matrix& m) { return SameMatrix(m, Matrix{}); }

// Window and viewport values for one axis of an axis-aligned page mapping
// device = scale * logical + offset; false when integers cannot hold it.
bool AxisAsExtents(double scale, double offset, EmfPageAxis& out) {
  // Extents and origins are kept within 2^30, well inside a 32-bit LONG.
  constexpr double kMaxExtent = 1 << 30;
  const double magnitude = std::abs(scale);
  // Written so that NaN fails as well: a zero or NaN scale, an infinite one, or an offset of 2^30
  // or more makes the caller fall back to the world transform.
  if (!(magnitude > 0) || !std::isfinite(scale) || !(std::abs(offset) < kMaxExtent)) return false;
  // The scale becomes the fraction viewport / window. A window of 2^20 suits ordinary scales: 0.5
  // gives 524288 / 1048576. A scale of 2048 would need a viewport of 2^31, so the window shrinks
  // to 524288 and the viewport is 2^30. A scale of 0.0005 would leave a viewport of only 524
  // steps, so the window grows to 2^30 and the viewport becomes 536871.
  double window = 1 << 20;
  if (magnitude * window > kMaxExtent) window = std::max(1.0, std::round(kMaxExtent / magnitude));
  if (magnitude * window < 1 << 10) window = kMaxExtent;
  const double viewport = std::round(scale * window);
  if (viewport == 0 || std::abs(viewport) > kMaxExtent) return false;
  out.windowExt = LONG(window);
  out.viewportExt = LONG(viewport);
  // The offset goes where its rounding costs the least device distance.
  const double realScale = viewport / window;
  // Rounding a window origin costs at most half a logical unit, which is less than half a pixel
  // when the scale is below 1. For scale 0.5 and offset 10 the window origin is -20, and (x + 20)
  // * 0.5 is again 0.5x + 10. At larger scales the viewport origin is rounded instead, at a cost
  // of at most half a pixel.
  if (magnitude < 1) {
    const double origin = std::round(-offset / realScale);
    if (!(std::abs(origin) < kMaxExtent)) return false;
    out.windowOrg = LONG(origin);
  } else {
    out.viewportOrg = LONG(std::round(offset));
  }
  return true;
}

}  // namespace

// Inside a playback the recording's page carries the picture's page mapping
// and the playback base (both axis-aligned), and its world transform the
// picture's own: text keeps the graphics-mode semantics it had. Where the
// base rotates, page space becomes the identity and the world transform
// carries the whole composite.
void EmfRecorder::Prepare(DC& dc) {
  // Outside a playback the mapping calls are recorded one by one as they come, so nothing is left
  // to do here.
  if (!InScope()) return;
  // The picture's page mapping applies first and the playback base second. The order matters,
  // since the base places the finished page on the recording.
  const Matrix page = dc.PageTransform().Then(dc.state.playbackBase);
  EmfPageAxis x, y;
  // The fallback also serves an upright mapping that AxisAsExtents refuses, for example one with a
  // zero scale or a huge offset.
  if (page.m12 == 0 && page.m21 == 0 && AxisAsExtents(page.m11, page.dx, x) && AxisAsExtents(page.m22, page.dy, y)) {
    RecordPage(page, x, y);
    RecordWorld(dc.state.world);
  } else {
    RecordPage(Matrix{}, EmfPageAxis{}, EmfPageAxis{});
    RecordWorld(dc.WorldToDevice());
  }
}

void EmfRecorder::RecordPage(const Matrix& page, const EmfPageAxis& x, const EmfPageAxis& y) {
  // Prepare runs ahead of nearly every record, so an unchanged mapping must cost nothing. An empty
  // recorded_.page means that nothing is known about what a player would have set, and the mapping
  // is written in full.
  if (recorded_.page && SameMatrix(*recorded_.page, page)) return;
  recorded_.page = page;
  if (IsIdentity(page)) {
    // MM_TEXT resets the extents to one to one but not the origins, which is why both are put back
    // to 0 explicitly.
    EmitDword(EMR_SETMAPMODE, MM_TEXT);
    EmitPoint(EMR_SETWINDOWORGEX, 0, 0);
    EmitPoint(EMR_SETVIEWPORTORGEX, 0, 0);
    return;
  }
  // The mode has to come before the extents, since GDI ignores extents set under the fixed mapping
  // modes.
  EmitDword(EMR_SETMAPMODE, MM_ANISOTROPIC);
  EmitPoint(EMR_SETWINDOWORGEX, x.windowOrg, y.windowOrg);
  EmitPoint(EMR_SETWINDOWEXTEX, x.windowExt, y.windowExt);
  EmitPoint(EMR_SETVIEWPORTORGEX, x.viewportOrg, y.viewportOrg);
  EmitPoint(EMR_SETVIEWPORTEXTEX, x.viewportExt, y.viewportExt);
}

void EmfRecorder::RecordWorld(const Matrix& world) {
  // Works like RecordPage: an empty recorded_.world forces a record, an equal one suppresses it.
  if (recorded_.world && SameMatrix(*recorded_.world, world)) return;
  recorded_.world = world;
  if (IsIdentity(world)) {
    EmitFixed(EMR_MODIFYWORLDTRANSFORM, EMRMODIFYWORLDTRANSFORM{{}, Matrix{}.ToXform(), MWT_IDENTITY});
    return;
  }
  EmitFixed(EMR_SETWORLDTRANSFORM, EMRSETWORLDTRANSFORM{{}, world.ToXform()});
}

void EmfRecorder::OnBeginPicture(DC& dc) {
  // Keep the recording's own state apart from the picture's.
  EmitParameterless(EMR_SAVEDC);
  // depth_ counts the SAVEDC records still open, and savedMappings_ holds one entry for each of
  // them, so the two must grow and shrink together. The scope stores the depth just after its own
  // save, which tells CloseScope how far to unwind and OnRestoreDC where to stop.
  ++depth_;
  savedMappings_.push_back(recorded_);
  scopes_.push_back({depth_});
  // The DC now clips to what was visible; the picture starts unclipped inside it.
  EmitParameterless(EMR_SETMETARGN);
  recorded_ = {};  // the picture's mapping replaces whatever the recording had
  // The mapping goes in before the attributes, because the current position among them is in
  // logical units.
  Prepare(dc);
  EmitCurrentState(dc);
}

void EmfRecorder::OnEndPicture(DC&) { CloseScope(); }

// Takes back the innermost picture's save and any saves the picture left open. With two saves
// before it, the picture's scope has depth 3; if it saved once more, depth_ is 4, the target is 2,
// and one RESTOREDC of -2 does it all.
void EmfRecorder::CloseScope() {
  if (!InScope()) return;
  const std::size_t target = scopes_.back().depth - 1;
  scopes_.pop_back();
  const std::size_t pops = depth_ - target;
  EMRRESTOREDC rec{};
  rec.iRelative = -LONG(pops);
  EmitFixed(EMR_RESTOREDC, rec);
  // Each popped entry is the mapping in force when that level was saved, so the last one popped is
  // what a player has after the restore.
  for (std::size_t i = 0; i < pops; ++i) {
    recorded_ = savedMappings_.back();
    savedMappings_.pop_back();
  }
  depth_ = target;
}

// The attributes and objects BeginPlayback gave the DC, written so that the
// recording holds them too.
void EmfRecorder::EmitCurrentState(DC& dc) {
  const DcState& s = dc.state;
  EmitDword(EMR_SETTEXTALIGN, s.textAlign);
  EmitDword(EMR_SETBKMODE, DWORD(s.bkMode));
  EmitDword(EMR_SETBKCOLOR, s.bkColor);
  EmitDword(EMR_SETTEXTCOLOR, s.textColor);
  EmitDword(EMR_SETROP2, DWORD(s.rop2));
  EmitDword(EMR_SETPOLYFILLMODE, DWORD(s.polyFillMode));
  EmitDword(EMR_SETSTRETCHBLTMODE, DWORD(s.stretchMode));
  EmitDword(EMR_SETARCDIRECTION, DWORD(s.arcDirection));
  // The record holds the limit as a whole number, so a fractional one is rounded.
  EmitDword(EMR_SETMITERLIMIT, DWORD(std::lround(s.miterLimit)));
  EmitPoint(EMR_SETBRUSHORGEX, s.brushOrg.x, s.brushOrg.y);
  EmitPoint(EMR_MOVETOEX, s.curPos.x, s.curPos.y);
  // Going through OnSelectObject also writes the create record of an object that the recording has
  // not seen yet. An empty reference is skipped.
  for (const ObjectRef& obj : {s.pen, s.brush, s.font})
    if (obj) OnSelectObject(dc, HandleOf(obj.get()), *obj);
}

// ---- State -------------------------------------------------------------------

void EmfRecorder::OnSaveDC(DC& dc) {
  // The mapping is written before the save, so that the level it opens and the copy pushed below
  // hold the same one.
  Prepare(dc);
  EmitParameterless(EMR_SAVEDC);
  ++depth_;
  savedMappings_.push_back(recorded_);
}

void EmfRecorder::OnRestoreDC(DC& dc, int level) {
  // Levels count from the innermost playback's start (or the recording's).
  const std::size_t floor = InScope() ? scopes_.back().depth : 0;
  // Saves made since the innermost picture began. Only these may be undone here: popping further
  // would remove the picture's own SAVEDC and expose the state of the recording around it.
  const std::size_t inner = depth_ - floor;
  // A negative level counts back from the latest save, and a positive one names a save from the
  // first. With 3 open saves, -1 pops 1, while level 1 pops 3 - 1 + 1 = 3 and level 3 pops 1. A
  // positive level above the count gives 0, and no record is written.
  std::size_t pops = level < 0 ? std::size_t(-std::int64_t(level))
                               : (std::size_t(level) <= inner ? inner - std::size_t(level) + 1 : 0);
  pops = std::min(pops, inner);
  if (pops == 0) return;
  EMRRESTOREDC rec{};
  // The record is always relative, because absolute levels would be counted differently by a
  // player that sees the extra saves made around pictures.
  rec.iRelative = -LONG(pops);
  EmitFixed(EMR_RESTOREDC, rec);
  for (std::size_t i = 0; i < pops; ++i) {
    recorded_ = savedMappings_.back();
    savedMappings_.pop_back();
  }
  depth_ -= pops;
  // recorded_ is now what a player would have after the restore. If the DC's own mapping differs
  // from that, the difference is written at once.
  Prepare(dc);
}

// Mapping calls: recorded as they are, except inside a playback, where
// Prepare folds them into the world transform.
void EmfRecorder::OnSetMapMode(DC& dc, int mode) {
  // Inside a playback the call's arguments are not used: Prepare derives page and world afresh
  // from dc.state, so the DC must already hold the new values when this runs. The other mapping
  // handlers below work the same way.
  if (InScope()) return Prepare(dc);
  EmitDword(EMR_SETMAPMODE, DWORD(mode));
}
void EmfRecorder::OnSetWindowOrgEx(DC& dc, int x, int y) {
  if (InScope()) return Prepare(dc);
  EmitPoint(EMR_SETWINDOWORGEX, x, y);
}
void EmfRecorder::OnSetWindowExtEx(DC& dc, int x, int y) {
  if (InScope()) return Prepare(dc);
  EmitPoint(EMR_SETWINDOWEXTEX, x, y);
}
void EmfRecorder::OnSetViewportOrgEx(DC& dc, int x, int y) {
  if (InScope()) return Prepare(dc);
  EmitPoint(EMR_SETVIEWPORTORGEX, x, y);
}
void EmfRecorder::OnSetViewportExtEx(DC& dc, int x, int y) {
  if (InScope()) return Prepare(dc);
  EmitPoint(EMR_SETVIEWPORTEXTEX, x, y);
}
// The format has no offset records: the new origin is recorded.
void EmfRecorder::OnOffsetWindowOrgEx(DC& dc, int, int) {
  if (InScope()) return Prepare(dc);
  // The arguments are the shift, so the origin is read from the DC, which has applied it by now.
  EmitPoint(EMR_SETWINDOWORGEX, dc.state.windowOrg.x, dc.state.windowOrg.y);
}
void EmfRecorder::OnOffsetViewportOrgEx(DC& dc, int, int) {
  if (InScope()) return Prepare(dc);
  EmitPoint(EMR_SETVIEWPORTORGEX, dc.state.viewportOrg.x, dc.state.viewportOrg.y);
}
void EmfRecorder::OnScaleWindowExtEx(DC& dc, int xn, int xd, int yn, int yd) {
  if (InScope()) return Prepare(dc);
  // Scaling has a record of its own, so the factors are passed on, and the player works out the
  // new extents.
  EmitFixed(EMR_SCALEWINDOWEXTEX, EMRSCALEWINDOWEXTEX{{}, xn, xd, yn, yd});
}
void EmfRecorder::OnScaleViewportExtEx(DC& dc, int xn, int xd, int yn, int yd) {
  if (InScope()) return Prepare(dc);
  EmitFixed(EMR_SCALEVIEWPORTEXTEX, EMRSCALEVIEWPORTEXTEX{{}, xn, xd, yn, yd});
}
void EmfRecorder::OnSetWorldTransform(DC& dc, const XFORM& xf) {
  if (InScope()) return Prepare(dc);
  EmitFixed(EMR_SETWORLDTRANSFORM, EMRSETWORLDTRANSFORM{{}, xf});
}
void EmfRecorder::OnModifyWorldTransform(DC& dc, const XFORM& xf, DWORD mode) {
  if (InScope()) return Prepare(dc);
  EmitFixed(EMR_MODIFYWORLDTRANSFORM, EMRMODIFYWORLDTRANSFORM{{}, xf, mode});
}

// These setters record the value as given. Prepare comes first and writes something only when the
// mapping of a playing picture has changed.
void EmfRecorder::OnSetTextAlign(DC& dc, UINT v) { Prepare(dc); EmitDword(EMR_SETTEXTALIGN, v); }
void EmfRecorder::OnSetBkMode(DC& dc, int v) { Prepare(dc); EmitDword(EMR_SETBKMODE, DWORD(v)); }
void EmfRecorder::OnSetBkColor(DC& dc, COLORREF v) { Prepare(dc); EmitDword(EMR_SETBKCOLOR, v); }
void EmfRecorder::OnSetTextColor(DC& dc, COLORREF v) { Prepare(dc); EmitDword(EMR_SETTEXTCOLOR, v); }
void EmfRecorder::OnSetROP2(DC& dc, int v) { Prepare(dc); EmitDword(EMR_SETROP2, DWORD(v)); }
void EmfRecorder::OnSetPolyFillMode(DC& dc, int v) { Prepare(dc); EmitDword(EMR_SETPOLYFILLMODE, DWORD(v)); }
void EmfRecorder::OnSetStretchBltMode(DC& dc, int v) { Prepare(dc); EmitDword(EMR_SETSTRETCHBLTMODE, DWORD(v)); }
void EmfRecorder::OnSetArcDirection(DC& dc, int v) { Prepare(dc); EmitDword(EMR_SETARCDIRECTION, DWORD(v)); }
void EmfRecorder::OnSetMiterLimit(DC& dc, FLOAT v) {
  Prepare(dc);
  // The record's field is unsigned, so a negative limit is raised to 0 before the cast.
  EmitDword(EMR_SETMITERLIMIT, DWORD(std::max(0L, std::lround(v))));
}
void EmfRecorder::OnSetBrushOrgEx(DC& dc, int x, int y) { Prepare(dc); EmitPoint(EMR_SETBRUSHORGEX, x, y); }
void EmfRecorder::OnSetMapperFlags(DC& dc, DWORD v) { Prepare(dc); EmitDword(EMR_SETMAPPERFLAGS, v); }
void EmfRecorder::OnSetTextJustification(DC& dc, int extra, int count) {
  Prepare(dc);
  EmitFixed(EMR_SETTEXTJUSTIFICATION, EMRSETTEXTJUSTIFICATION{{}, extra, count});
}
void EmfRecorder::OnSetICMMode(DC& dc, int v) { Prepare(dc); EmitDword(EMR_SETICMMODE, DWORD(v)); }
void EmfRecorder::OnSetLayout(DC& dc, DWORD v) { Prepare(dc); EmitDword(EMR_SETLAYOUT, v); }
void EmfRecorder::OnSetColorAdjustment(DC& dc, const COLORADJUSTMENT& ca) {
  Prepare(dc);
  EmitFixed(EMR_SETCOLORADJUSTMENT, EMRSETCOLORADJUSTMENT{{}, ca});
}
void EmfRecorder::OnMoveToEx(DC& dc, int x, int y) {
  // The renderer has to follow the position even in nested calls, since later calls such as
  // OnLineTo start from it. Only the program's own call gets a record.
  Renderer::OnMoveToEx(dc, x, y);
  if (rendering_) return;
  Prepare(dc);
  EmitPoint(EMR_MOVETOEX, x, y);
}

// ---- Objects -----------------------------------------------------------------

DWORD EmfRecorder::AllocateIndex() {
  // Slot 0 is never handed out, as EMF reserves it for the metafile itself, so indexUsed_ must
  // always hold at least that entry. The lowest free slot is taken: with 1 and 3 in use the answer
  // is 2, and with no gap the table grows by one.
  auto free = std::find(indexUsed_.begin() + 1, indexUsed_.end(), false);
  const DWORD index = DWORD(free - indexUsed_.begin());
  if (free == indexUsed_.end()) indexUsed_.push_back(true);
  else *free = true;
  // Never lowered when slots are freed, because the header must announce a handle table large
  // enough for the highest index that was ever used.
  highestIndex_ = std::max(highestIndex_, index);
  return index;
}

// The index a record names the object by: stock objects by their number,
// others by their slot, created into the recording on first use.
DWORD EmfRecorder::ObjectIndex(HGDIOBJ handle, const GdiObject& object) {
  // Stock objects exist in every player, so they need neither a slot nor a create record.
  if (object.stock) return ENHMETA_STOCK_OBJECT | DWORD(object.stockIndex);
  if (auto it = objectIndex_.find(handle); it != objectIndex_.end()) return it->second;
  const DWORD index = AllocateIndex();
  // The create record is appended here, at once. Callers that build a record around the index must
  // append theirs afterwards, so that a player meets the object before its first use.
  EmitCreate(index, object);
  // An object without a handle cannot be found again, so it is not remembered and each use creates
  // it anew.
  if (handle) objectIndex_[handle] = index;
  return index;
}

void EmfRecorder::EmitCreate(DWORD index, const GdiObject& object) {
  switch (object.type) {
    case OBJ_PEN:
    case OBJ_EXTPEN: {
      const PenObject& pen = object.pen;
      // A simple pen fits the fixed record. An extended one carries a list of dash entries of
      // varying length and is therefore written field by field.
      if (!pen.extended) {
        EmitFixed(EMR_CREATEPEN, EMRCREATEPEN{{}, index, pen.logpen});
        return;
      }
      EmfRecordWriter w(EMR_EXTCREATEPEN);
      w.Put(index);
      w.Put(std::array<DWORD, 4>{});  // no pattern bitmap
      w.Put(pen.style);
      w.Put(pen.width);
      w.Put(pen.brush.lbStyle);
      w.Put(pen.brush.lbColor);
      w.Put(pen.brush.lbHatch);
      w.Put(DWORD(pen.styleEntries.size()));
      for (DWORD e : pen.styleEntries) w.Put(e);
      Append(std::move(w));
      return;
    }
    case OBJ_BRUSH: {
      const BrushObject& brush = object.brush;
      const UINT style = brush.logbrush.lbStyle;
      // The pattern styles need their bitmap in the record, because a handle or pointer in lbHatch
      // would mean nothing to a player. Solid and hatched brushes are complete in the LOGBRUSH.
      const bool pattern = style == BS_PATTERN || style == BS_DIBPATTERN || style == BS_DIBPATTERNPT;
      if (!pattern || brush.packedDib.empty()) {
        LOGBRUSH lb = brush.logbrush;
        if (pattern) lb = {BS_SOLID, lb.lbColor, 0};  // a pattern without its bits keeps its colour
        EmitFixed(EMR_CREATEBRUSHINDIRECT, EMRCREATEBRUSHINDIRECT{{}, index, lb});
        return;
      }
      // A brush of a 1-bit bitmap takes the text and background colours: GDI
      // stores its pattern as a black-and-white DIB.
      const bool mono = style == BS_PATTERN && brush.pattern && brush.pattern->monochrome;
      // Named so that it lives until PutDib has run: `dib` holds only views into it.
      const std::vector<std::uint8_t> packed = mono ? MonoDib(*brush.pattern) : brush.packedDib;
      const UINT usage = mono ? DIB_RGB_COLORS : brush.usage;
      const DibParts dib = PartsOf(packed, usage);
      // Both brush records have the same layout, an EMR and six dwords, so the size of one serves
      // for both. The six Puts below must keep that order.
      const DibPlacement p = PlaceDib(sizeof(EMRCREATEMONOBRUSH), dib);
      EmfRecordWriter w(mono ? EMR_CREATEMONOBRUSH : EMR_CREATEDIBPATTERNBRUSHPT);
      w.Put(index);
      w.Put(DWORD(usage));
      w.Put(p.offBmi);
      w.Put(p.cbBmi);
      w.Put(p.offBits);
      w.Put(p.cbBits);
      PutDib(w, dib);
      Append(std::move(w));
      return;
    }
    case OBJ_FONT: {
      EMREXTCREATEFONTINDIRECTW rec{};
      rec.ihFont = index;
      // The extended names are copied when there are any and stay zero otherwise. The LOGFONT is
      // assigned afterwards, so it wins over the copy inside the extended structure.
      if (object.font.hasExt) rec.elfw = object.font.ext;
      rec.elfw.elfLogFont = object.font.logfont;
      EmitFixed(EMR_EXTCREATEFONTINDIRECTW, rec);
      return;
    }
    case OBJ_PAL: {
      const auto& entries = object.palette.entries;
      EmfRecordWriter w(EMR_CREATEPALETTE);
      w.Put(index);
      // What follows is a LOGPALETTE: version 0x300, a 16-bit count, then the entries of 4 bytes
      // each.
      w.Put(WORD(0x300));
      w.Put(WORD(entries.size()));
      for (const PALETTEENTRY& e : entries) w.Put(e);
      Append(std::move(w));
      return;
    }
  }
}

void EmfRecorder::OnSelectObject(DC& dc, HGDIOBJ handle, const GdiObject& object) {
  if (object.type != OBJ_PEN && object.type != OBJ_EXTPEN && object.type != OBJ_BRUSH && object.type != OBJ_FONT)
    return;  // regions select as clips, bitmaps only into memory DCs
  Prepare(dc);
  // The argument is evaluated before EmitDword starts, so a create record, if one is needed, lands
  // ahead of the selection.
  EmitDword(EMR_SELECTOBJECT, ObjectIndex(handle, object));
}

void EmfRecorder::OnObjectDeleted(DC&, HGDIOBJ handle) {
  auto it = objectIndex_.find(handle);
  // Stock objects and objects the recording never used have no entry, so their deletion leaves no
  // trace.
  if (it == objectIndex_.end()) return;
  EmitDword(EMR_DELETEOBJECT, it->second);
  // The freed slot can be given to the next new object. That works because the DELETEOBJECT record
  // stands before any create record that uses the index again.
  indexUsed_[it->second] = false;
  objectIndex_.erase(it);
}

void EmfRecorder::OnSelectPalette(DC& dc, HPALETTE handle, const GdiObject& object) {
  Prepare(dc);
  EmitDword(EMR_SELECTPALETTE, ObjectIndex(handle, object));
}

void EmfRecorder::OnRealizePalette(DC& dc) {
  Prepare(dc);
  EmitParameterless(EMR_REALIZEPALETTE);
}

void EmfRecorder::OnSetPaletteEntries(DC& dc, HPALETTE handle, UINT start,
                                      const std::vector<PALETTEENTRY>& entries) {
  auto object = LookupObject(handle, OBJ_PAL);
  if (!object) return;
  Prepare(dc);
  EmfRecordWriter w(EMR_SETPALETTEENTRIES);
  // ObjectIndex may append a create record for the palette while `w` is half built. The order
  // still comes out right, since `w` itself is appended only at the end.
  w.Put(ObjectIndex(handle, *object));
  w.Put(DWORD(start));
  w.Put(DWORD(entries.size()));
  for (const PALETTEENTRY& e : entries) w.Put(e);
  Append(std::move(w));
}

void EmfRecorder::OnResizePalette(DC& dc, HPALETTE handle, UINT count) {
  auto object = LookupObject(handle, OBJ_PAL);
  if (!object) return;
  Prepare(dc);
  EmitFixed(EMR_RESIZEPALETTE, EMRRESIZEPALETTE{{}, ObjectIndex(handle, *object), count});
}

// ---- Clipping ----------------------------------------------------------------

void EmfRecorder::OnExtSelectClipRgn(DC& dc, const Region* rgn, int mode) {
  Prepare(dc);
  EmfRecordWriter w(EMR_EXTSELECTCLIPRGN);
  // Region coordinates are device units of the DC, so the playback base moves them to the
  // recording's device. A null region gives no data and a size of 0, the form in which EMF drops
  // the clip region again under RGN_COPY.
  std::vector<std::uint8_t> data = rgn ? RegionData(*rgn, dc.state.playbackBase) : std::vector<std::uint8_t>{};
  w.Put(DWORD(data.size()));
  w.Put(DWORD(mode));
  w.Bytes(data.data(), data.size());
  Append(std::move(w));
}

void EmfRecorder::OnIntersectClipRect(DC& dc, const RECTL& r) {
  Prepare(dc);
  // The rectangle is in logical units, unlike a region, so it goes in unmapped and relies on the
  // mapping Prepare has just written.
  EmitFixed(EMR_INTERSECTCLIPRECT, EMRINTERSECTCLIPRECT{{}, r});
}

void EmfRecorder::OnExcludeClipRect(DC& dc, const RECTL& r) {
  Prepare(dc);
  EmitFixed(EMR_EXCLUDECLIPRECT, EMREXCLUDECLIPRECT{{}, r});
}

void EmfRecorder::OnOffsetClipRgn(DC& dc, int x, int y) {
  Prepare(dc);
  EmitPoint(EMR_OFFSETCLIPRGN, x, y);
}

void EmfRecorder::OnSetMetaRgn(DC& dc) {
  Prepare(dc);
  EmitParameterless(EMR_SETMETARGN);
}

bool EmfRecorder::OnSelectClipPath(DC& dc, int mode) {
  // A path becomes a clip without drawing, so this does by hand what Draw would do, leaving out
  // the bounds. The record is written only if the renderer had a path it could use.
  if (rendering_) return Renderer::OnSelectClipPath(dc, mode);
  Prepare(dc);
  if (!Renderer::OnSelectClipPath(dc, mode)) return false;
  EmitDword(EMR_SELECTCLIPPATH, DWORD(mode));
  return true;
}

// ---- Paths -------------------------------------------------------------------

#define LORVANE_EMF_PATH_CALL(Name, Type)               \
  bool EmfRecorder::Name(DC& dc) {                      \
    if (rendering_) return Renderer::Name(dc);          \
    Prepare(dc);                                        \
    if (!Renderer::Name(dc)) return false;              \
    EmitParameterless(Type);                            \
    return true;                                        \
  }
// These calls build or change the path and paint nothing, so they take no bounds. Nested calls go
// straight to the renderer, and a call that the renderer refuses leaves no record, so a player
// does not meet a step that had failed.
LORVANE_EMF_PATH_CALL(OnBeginPath, EMR_BEGINPATH)
LORVANE_EMF_PATH_CALL(OnEndPath, EMR_ENDPATH)
LORVANE_EMF_PATH_CALL(OnCloseFigure, EMR_CLOSEFIGURE)
LORVANE_EMF_PATH_CALL(OnAbortPath, EMR_ABORTPATH)
LORVANE_EMF_PATH_CALL(OnFlattenPath, EMR_FLATTENPATH)
LORVANE_EMF_PATH_CALL(OnWidenPath, EMR_WIDENPATH)
#undef LORVANE_EMF_PATH_CALL

bool EmfRecorder::OnFillPath(DC& dc) {
  // The path is not part of the record: a player has built it from the path records before this
  // one, and the record adds only the bounds.
  return Draw(dc, [&] { return Renderer::OnFillPath(dc); },
              [&](const RECTL& b) { EmitFixed(EMR_FILLPATH, EMRFILLPATH{{}, b}); });
}
bool EmfRecorder::OnStrokePath(DC& dc) {
  return Draw(dc, [&] { return Renderer::OnStrokePath(dc); },
              [&](const RECTL& b) { EmitFixed(EMR_STROKEPATH, EMRSTROKEPATH{{}, b}); });
}
bool EmfRecorder::OnStrokeAndFillPath(DC& dc) {
  return Draw(dc, [&] { return Renderer::OnStrokeAndFillPath(dc); },
              [&](const RECTL& b) { EmitFixed(EMR_STROKEANDFILLPATH, EMRSTROKEANDFILLPATH{{}, b}); });
}

// ---- Drawing -----------------------------------------------------------------

void EmfRecorder::EmitPoly(DWORD type32, DWORD type16, const RECTL& bounds, const POINT* pts, std::size_t count) {
  // The choice is made once for all points, because the record type tells a player the size of
  // every point in it.
  const bool small = AllFitShort(pts, count);
  EmfRecordWriter w(small ? type16 : type32);
  w.Put(bounds);
  w.Put(DWORD(count));
  PutPoints(w, pts, count, small);
  Append(std::move(w));
}

void EmfRecorder::EmitPolyPoly(DWORD type32, DWORD type16, const RECTL& bounds, const POINT* pts,
                               const DWORD* counts, std::size_t polys) {
  std::size_t total = 0;
  // The points of all figures lie in one array: counts of 3 and 4 mean 7 points, the first 3
  // belonging to the first figure. The range test and the copy both work on that total.
  for (std::size_t i = 0; i < polys; ++i) total += counts[i];
  const bool small = AllFitShort(pts, total);
  EmfRecordWriter w(small ? type16 : type32);
  w.Put(bounds);
  w.Put(DWORD(polys));
  w.Put(DWORD(total));
  w.Bytes(counts, polys * sizeof(DWORD));
  PutPoints(w, pts, total, small);
  Append(std::move(w));
}

bool EmfRecorder::OnLineTo(DC& dc, int x, int y) {
  // A LINETO record has no bounds field, so the box is ignored here. Draw has still joined it into
  // the recording's bounds. The same goes for the other records below whose lambda leaves its
  // RECTL unnamed.
  return Draw(dc, [&] { return Renderer::OnLineTo(dc, x, y); },
              [&](const RECTL&) { EmitPoint(EMR_LINETO, x, y); });
}
bool EmfRecorder::OnPolyline(DC& dc, const POINT* pts, int n) {
  return Draw(dc, [&] { return Renderer::OnPolyline(dc, pts, n); },
              [&](const RECTL& b) { EmitPoly(EMR_POLYLINE, EMR_POLYLINE16, b, pts, std::size_t(n)); });
}
bool EmfRecorder::OnPolylineTo(DC& dc, const POINT* pts, DWORD n) {
  return Draw(dc, [&] { return Renderer::OnPolylineTo(dc, pts, n); },
              [&](const RECTL& b) { EmitPoly(EMR_POLYLINETO, EMR_POLYLINETO16, b, pts, n); });
}
bool EmfRecorder::OnPolyBezier(DC& dc, const POINT* pts, DWORD n) {
  return Draw(dc, [&] { return Renderer::OnPolyBezier(dc, pts, n); },
              [&](const RECTL& b) { EmitPoly(EMR_POLYBEZIER, EMR_POLYBEZIER16, b, pts, n); });
}
bool EmfRecorder::OnPolyBezierTo(DC& dc, const POINT* pts, DWORD n) {
  return Draw(dc, [&] { return Renderer::OnPolyBezierTo(dc, pts, n); },
              [&](const RECTL& b) { EmitPoly(EMR_POLYBEZIERTO, EMR_POLYBEZIERTO16, b, pts, n); });
}
bool EmfRecorder::OnPolygon(DC& dc, const POINT* pts, int n) {
  return Draw(dc, [&] { return Renderer::OnPolygon(dc, pts, n); },
              [&](const RECTL& b) { EmitPoly(EMR_POLYGON, EMR_POLYGON16, b, pts, std::size_t(n)); });
}
bool EmfRecorder::OnPolyPolyline(DC& dc, const POINT* pts, const DWORD* counts, DWORD polys) {
  return Draw(dc, [&] { return Renderer::OnPolyPolyline(dc, pts, counts, polys); }, [&](const RECTL& b) {
    EmitPolyPoly(EMR_POLYPOLYLINE, EMR_POLYPOLYLINE16, b, pts, counts, polys);
  });
}
bool EmfRecorder::OnPolyPolygon(DC& dc, const POINT* pts, const INT* counts, int polys) {
  return Draw(dc, [&] { return Renderer::OnPolyPolygon(dc, pts, counts, polys); }, [&](const RECTL& b) {
    // The counts are signed in this call and unsigned in the polyline one. Converting them lets
    // both share EmitPolyPoly.
    std::vector<DWORD> unsignedCounts(counts, counts + polys);
    EmitPolyPoly(EMR_POLYPOLYGON, EMR_POLYPOLYGON16, b, pts, unsignedCounts.data(), unsignedCounts.size());
  });
}
bool EmfRecorder::OnPolyDraw(DC& dc, const POINT* pts, const BYTE* types, int n) {
  return Draw(dc, [&] { return Renderer::OnPolyDraw(dc, pts, types, n); }, [&](const RECTL& b) {
    const bool small = AllFitShort(pts, std::size_t(n));
    EmfRecordWriter w(small ? EMR_POLYDRAW16 : EMR_POLYDRAW);
    w.Put(b);
    w.Put(DWORD(n));
    PutPoints(w, pts, std::size_t(n), small);
    // One type byte per point follows the points, and Finish pads the end: 5 points add 5 bytes
    // and 3 of padding.
    w.Bytes(types, std::size_t(n));
    Append(std::move(w));
  });
}
bool EmfRecorder::OnRectangle(DC& dc, const RECTL& r) {
  return Draw(dc, [&] { return Renderer::OnRectangle(dc, r); },
              [&](const RECTL&) { EmitFixed(EMR_RECTANGLE, EMRRECTANGLE{{}, r}); });
}
bool EmfRecorder::OnRoundRect(DC& dc, const RECTL& r, int w, int h) {
  return Draw(dc, [&] { return Renderer::OnRoundRect(dc, r, w, h); },
              [&](const RECTL&) { EmitFixed(EMR_ROUNDRECT, EMRROUNDRECT{{}, r, SIZEL{w, h}}); });
}
bool EmfRecorder::OnEllipse(DC& dc, const RECTL& r) {
  return Draw(dc, [&] { return Renderer::OnEllipse(dc, r); },
              [&](const RECTL&) { EmitFixed(EMR_ELLIPSE, EMRELLIPSE{{}, r}); });
}
bool EmfRecorder::OnArc(DC& dc, ArcKind kind, const RECTL& box, POINTL start, POINTL end) {
  // The four arc records share one layout, so EMRARC serves for each of them and only the type
  // differs.
  const DWORD type = kind == ArcKind::kArc     ? EMR_ARC
                     : kind == ArcKind::kArcTo ? EMR_ARCTO
                     : kind == ArcKind::kChord ? EMR_CHORD
                                               : EMR_PIE;
  return Draw(dc, [&] { return Renderer::OnArc(dc, kind, box, start, end); },
              [&](const RECTL&) { EmitFixed(type, EMRARC{{}, box, start, end}); });
}
bool EmfRecorder::OnAngleArc(DC& dc, int x, int y, DWORD radius, FLOAT start, FLOAT sweep) {
  return Draw(dc, [&] { return Renderer::OnAngleArc(dc, x, y, radius, start, sweep); },
              [&](const RECTL&) { EmitFixed(EMR_ANGLEARC, EMRANGLEARC{{}, POINTL{x, y}, radius, start, sweep}); });
}
bool EmfRecorder::OnSetPixel(DC& dc, int x, int y, COLORREF c) {
  return Draw(dc, [&] { return Renderer::OnSetPixel(dc, x, y, c); },
              [&](const RECTL&) { EmitFixed(EMR_SETPIXELV, EMRSETPIXELV{{}, POINTL{x, y}, c}); });
}
// A recording cannot see the pixels a fill would spread over: the record is
// kept whatever the renderer could draw of it.
bool EmfRecorder::OnExtFloodFill(DC& dc, int x, int y, COLORREF c, UINT type) {
  // The lambda returns true whatever the renderer reports, because Draw writes nothing after a
  // false.
  Draw(dc, [&] { Renderer::OnExtFloodFill(dc, x, y, c, type); return true; },
       [&](const RECTL&) { EmitFixed(EMR_EXTFLOODFILL, EMREXTFLOODFILL{{}, POINTL{x, y}, c, type}); });
  return true;
}

void EmfRecorder::EmitRegionRecord(DC& dc, DWORD type, const RECTL* bounds, const Region& rgn,
                                   std::optional<DWORD> brush, std::optional<SIZEL> stroke) {
  // The order written here is fixed by the format: bounds, size of the region data, brush index,
  // frame size, then the data. The optional parts are left out for records that lack them, so
  // paint and invert go straight from the size to the data.
  const std::vector<std::uint8_t> data = RegionData(rgn, dc.state.playbackBase);
  EmfRecordWriter w(type);
  if (bounds) w.Put(*bounds);
  w.Put(DWORD(data.size()));
  if (brush) w.Put(*brush);
  if (stroke) w.Put(*stroke);
  w.Bytes(data.data(), data.size());
  Append(std::move(w));
}

bool EmfRecorder::OnFillRgn(DC& dc, const Region& rgn, const GdiObject& brush) {
  return Draw(dc, [&] { return Renderer::OnFillRgn(dc, rgn, brush); }, [&](const RECTL& b) {
    // Fetched before the region record is built, since a brush new to the recording first gets its
    // create record here.
    const DWORD index = ObjectIndex(HandleOf(&brush), brush);
    EmitRegionRecord(dc, EMR_FILLRGN, &b, rgn, index, std::nullopt);
  });
}
bool EmfRecorder::OnFrameRgn(DC& dc, const Region& rgn, const GdiObject& brush, int w, int h) {
  return Draw(dc, [&] { return Renderer::OnFrameRgn(dc, rgn, brush, w, h); }, [&](const RECTL& b) {
    const DWORD index = ObjectIndex(HandleOf(&brush), brush);
    EmitRegionRecord(dc, EMR_FRAMERGN, &b, rgn, index, SIZEL{w, h});
  });
}
bool EmfRecorder::OnInvertRgn(DC& dc, const Region& rgn) {
  return Draw(dc, [&] { return Renderer::OnInvertRgn(dc, rgn); },
              [&](const RECTL& b) { EmitRegionRecord(dc, EMR_INVERTRGN, &b, rgn, std::nullopt, std::nullopt); });
}
bool EmfRecorder::OnPaintRgn(DC& dc, const Region& rgn) {
  return Draw(dc, [&] { return Renderer::OnPaintRgn(dc, rgn); },
              [&](const RECTL& b) { EmitRegionRecord(dc, EMR_PAINTRGN, &b, rgn, std::nullopt, std::nullopt); });
}

// ---- Text --------------------------------------------------------------------

// Advances as GDI stores them when the caller gave none: the font's advances
// plus the character extra, rounded so that the sum does not drift.
std::vector<INT> EmfRecorder::Advances(DC& dc, const TextCall& call) const {
  // Spacing given by the caller is kept as it is. Without it, and without a font to measure with,
  // the advances are all zero.
  if (!call.dx.empty()) return call.dx;
  std::vector<INT> dx(call.text.size(), 0);
  if (!dc.state.font || call.text.empty()) return dx;
  const ResolvedFont font = ResolveFont(dc.state.font->font.logfont);
  const TextLayout layout = LayoutText(font, call.text, (call.options & ETO_GLYPH_INDEX) != 0);
  double pen = 0;
  long previous = 0;
  for (std::size_t i = 0; i < dx.size(); ++i) {
    // The exact position is added up and each advance is the difference of two rounded positions.
    // Three advances of 7.4 reach 7.4, 14.8 and 22.2, rounded 7, 15 and 22, and give 7, 8, 7.
    // Rounding each one alone would give 21 instead of 22.
    pen += (i < layout.advances.size() ? layout.advances[i] : 0) + dc.state.textCharExtra;
    const long rounded = std::lround(pen);
    dx[i] = INT(rounded - previous);
    previous = rounded;
  }
  return dx;
}

void EmfRecorder::EmitText(DC& dc, DWORD type, const RECTL& bounds, const std::vector<TextCall>& calls) {
  // Every call carries its advances by now (OnExtTextOut, OnPolyTextOut).
  const bool poly = type == EMR_POLYTEXTOUTW;
  const std::size_t fixed = poly ? offsetof(EMRPOLYTEXTOUTW, aemrtext) : offsetof(EMREXTTEXTOUTW, emrtext);
  // GM_COMPATIBLE text records carry the page scale in 0.01 mm per logical unit.
  float exScale = 0, eyScale = 0;
  if (dc.state.graphicsMode == GM_COMPATIBLE) {
    const Matrix page = dc.PageTransform();
    // The device's micrometers over ten times its pixels is 0.01 mm per pixel, and the page scale
    // turns that into logical units. With 508000 micrometers on 1920 pixels and a page scale of 1
    // the result is about 26.46. In the advanced mode both values stay 0.
    exScale = float(std::abs(page.m11) * reference_.horzSizeUm() / (10.0 * reference_.horzRes));
    eyScale = float(std::abs(page.m22) * reference_.vertSizeUm() / (10.0 * reference_.vertRes));
  }
  EmfRecordWriter w(type);
  w.Put(bounds);
  w.Put(DWORD(dc.state.graphicsMode));
  w.Put(exScale);
  w.Put(eyScale);
  if (poly) w.Put(LONG(calls.size()));

  // Strings and advances start behind the fixed part and all the EMRTEXT entries, and the offsets
  // count from the start of the record. With one call of 5 characters in an EXTTEXTOUTW, offString
  // is 36 + 40 = 76, the 10 bytes of text are padded to 12, offDx is 88 and the data ends at 108.
  std::size_t at = fixed + calls.size() * sizeof(EMRTEXT);
  std::vector<EMRTEXT> texts;
  for (const TextCall& call : calls) {
    EMRTEXT t{};
    t.ptlReference = {call.x, call.y};
    t.nChars = DWORD(call.text.size());
    t.offString = DWORD(at);
    at += (call.text.size() * 2 + 3) / 4 * 4;
    // The rectangle field is written in every case, with the empty box standing in for a missing
    // one, so the flag that says there is none is dropped.
    t.fOptions = call.options & ~ETO_NO_RECT;
    t.rcl = call.rect.value_or(kEmptyBounds);
    t.offDx = DWORD(at);
    at += call.dx.size() * 4;
    texts.push_back(t);
  }
  for (const EMRTEXT& t : texts) w.Put(t);
  // Must follow the order and padding of the offset loop above exactly. A change to one of them
  // needs the same change in the other.
  for (std::size_t i = 0; i < calls.size(); ++i) {
    w.Bytes(calls[i].text.data(), calls[i].text.size() * 2);
    w.Align();
    w.Bytes(calls[i].dx.data(), calls[i].dx.size() * 4);
  }
  Append(std::move(w));
}

// Text is drawn with the advances it is recorded with, so that the bounds
// agree with what playing the record draws.
bool EmfRecorder::OnExtTextOut(DC& dc, const TextCall& call) {
  // A nested call is drawn as it is. Measuring advances would be wasted on it, as no record
  // follows.
  if (rendering_) return Renderer::OnExtTextOut(dc, call);
  std::vector<TextCall> calls{call};
  calls[0].dx = Advances(dc, call);
  return Draw(dc, [&] { return Renderer::OnExtTextOut(dc, calls[0]); },
              [&](const RECTL& b) { EmitText(dc, EMR_EXTTEXTOUTW, b, calls); });
}

bool EmfRecorder::OnPolyTextOut(DC& dc, const std::vector<TextCall>& calls, bool ansi) {
  if (rendering_) return Renderer::OnPolyTextOut(dc, calls, ansi);
  std::vector<TextCall> withAdvances = calls;
  for (TextCall& c : withAdvances) c.dx = Advances(dc, c);
  return Draw(dc, [&] { return Renderer::OnPolyTextOut(dc, withAdvances, ansi); },
              [&](const RECTL& b) { EmitText(dc, EMR_POLYTEXTOUTW, b, withAdvances); });
}

// ---- Raster ------------------------------------------------------------------

bool EmfRecorder::OnStretchDIBits(DC& dc, int xDest, int yDest, int wDest, int hDest, int xSrc, int ySrc, int wSrc,
                                  int hSrc, const DibParts& dib, const DibPixels& pixels, UINT usage,
                                  DWORD rop) {
  return Draw(dc,
              [&] {
                return Renderer::OnStretchDIBits(dc, xDest, yDest, wDest, hDest, xSrc, ySrc, wSrc, hSrc, dib, pixels,
                                                 usage, rop);
              },
              [&](const RECTL& b) {
                // The DIB starts right behind the fixed struct. That holds because the writer
                // already contains the EMR and the Bytes call below adds the rest of the struct,
                // sizeof rec in total.
                const DibPlacement p = PlaceDib(sizeof(EMRSTRETCHDIBITS), dib);
                EMRSTRETCHDIBITS rec{{EMR_STRETCHDIBITS, 0}, b, xDest, yDest, xSrc, ySrc, wSrc, hSrc,
                                     p.offBmi, p.cbBmi, p.offBits, p.cbBits, usage, rop, wDest, hDest};
                EmfRecordWriter w(EMR_STRETCHDIBITS);
                w.Bytes(reinterpret_cast<const std::uint8_t*>(&rec) + sizeof(EMR), sizeof rec - sizeof(EMR));
                PutDib(w, dib);
                Append(std::move(w));
              });
}

bool EmfRecorder::OnSetDIBitsToDevice(DC& dc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc,
                                      UINT startScan, UINT scanLines, const DibParts& dib,
                                      const DibPixels& pixels, UINT usage) {
  return Draw(dc,
              [&] {
                return Renderer::OnSetDIBitsToDevice(dc, xDest, yDest, w, h, xSrc, ySrc, startScan, scanLines, dib,
                                                     pixels, usage);
              },
              [&](const RECTL& b) {
                const DibPlacement p = PlaceDib(sizeof(EMRSETDIBITSTODEVICE), dib);
                EMRSETDIBITSTODEVICE rec{{EMR_SETDIBITSTODEVICE, 0}, b, xDest, yDest, xSrc, ySrc, LONG(w), LONG(h),
                                         p.offBmi, p.cbBmi, p.offBits, p.cbBits, usage, startScan, scanLines};
                EmfRecordWriter out(EMR_SETDIBITSTODEVICE);
                out.Bytes(reinterpret_cast<const std::uint8_t*>(&rec) + sizeof(EMR), sizeof rec - sizeof(EMR));
                PutDib(out, dib);
                Append(std::move(out));
              });
}

namespace {
// Writes a blit record: its fixed part (whose DIB fields `place` fills), the
// source DIB, then an optional mask DIB.
template <class Rec>
EmfRecordWriter BlitRecord(DWORD type, Rec rec, const BlitSource& src, const BitmapObject* mask = nullptr) {
  // A bitmap read from rows (a record's, while it plays) goes into the
  // record from them, in the 32-bit form it would be packed in.
  const ImageRows* rows = src.unpackedRows;
  // With rows there is no packed bitmap to point at, so the placement is worked out from sizes
  // alone: a 40-byte header, and the rest of Packed32Bytes as bits.
  const DibParts dib = rows ? DibParts{} : SourceDib(src);
  const DibPlacement p = rows ? PlaceDib(sizeof(Rec), sizeof(BITMAPINFOHEADER),
                                         Packed32Bytes(*rows) - sizeof(BITMAPINFOHEADER))
                              : PlaceDib(sizeof(Rec), dib);
  FillBlitSource(rec, src, p);
  // Without a mask the parts are empty, PlaceDib returns zeros and the last PutDib writes nothing.
  const DibParts maskDib = mask ? PartsOf(mask->packedDib, DIB_RGB_COLORS) : DibParts{};
  DibPlacement m;
  // Settled at compile time: only record structs that have mask fields get them filled. The mask
  // lies behind the source DIB including its padding, hence DibBytes rather than the plain sizes.
  if constexpr (requires { rec.offBmiMask; }) {
    m = PlaceDib(sizeof(Rec) + DibBytes(p), maskDib);
    rec.iUsageMask = DIB_RGB_COLORS;
    rec.offBmiMask = m.offBmi;
    rec.cbBmiMask = m.cbBmi;
    rec.offBitsMask = m.offBits;
    rec.cbBitsMask = m.cbBits;
  }
  EmfRecordWriter w(type);
  w.Bytes(reinterpret_cast<const std::uint8_t*>(&rec) + sizeof(EMR), sizeof rec - sizeof(EMR));
  // The rows are expanded straight into the record's own buffer, which saves building a packed
  // copy first.
  if (rows) WritePacked32(*rows, w.Grow(Packed32Bytes(*rows)));  // header and bits, both whole dwords
  else PutDib(w, dib);
  PutDib(w, maskDib);
  return w;
}
}  // namespace

bool EmfRecorder::OnBitBlt(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc,
                           DWORD rop) {
  return Draw(dc, [&] { return Renderer::OnBitBlt(dc, x, y, w, h, src, xSrc, ySrc, rop); }, [&](const RECTL& b) {
    EMRBITBLT rec{};
    rec.rclBounds = b;
    rec.xDest = x, rec.yDest = y, rec.cxDest = w, rec.cyDest = h, rec.dwRop = rop, rec.xSrc = xSrc, rec.ySrc = ySrc;
    Append(BlitRecord(EMR_BITBLT, rec, src));
  });
}

bool EmfRecorder::OnStretchBlt(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc,
                               int wSrc, int hSrc, DWORD rop) {
  return Draw(dc, [&] { return Renderer::OnStretchBlt(dc, x, y, w, h, src, xSrc, ySrc, wSrc, hSrc, rop); },
              [&](const RECTL& b) {
                EMRSTRETCHBLT rec{};
                rec.rclBounds = b;
                rec.xDest = x, rec.yDest = y, rec.cxDest = w, rec.cyDest = h, rec.dwRop = rop;
                rec.xSrc = xSrc, rec.ySrc = ySrc, rec.cxSrc = wSrc, rec.cySrc = hSrc;
                Append(BlitRecord(EMR_STRETCHBLT, rec, src));
              });
}

bool EmfRecorder::OnMaskBlt(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc,
                            const BitmapObject* mask, int xMask, int yMask, DWORD rop) {
  return Draw(dc,
              [&] { return Renderer::OnMaskBlt(dc, x, y, w, h, src, xSrc, ySrc, mask, xMask, yMask, rop); },
              [&](const RECTL& b) {
                EMRMASKBLT rec{};
                rec.rclBounds = b;
                rec.xDest = x, rec.yDest = y, rec.cxDest = w, rec.cyDest = h, rec.dwRop = rop;
                rec.xSrc = xSrc, rec.ySrc = ySrc, rec.xMask = xMask, rec.yMask = yMask;
                Append(BlitRecord(EMR_MASKBLT, rec, src, mask));
              });
}

bool EmfRecorder::OnPlgBlt(DC& dc, const POINT* pts, const BlitSource& src, int xSrc, int ySrc, int w, int h,
                           const BitmapObject* mask, int xMask, int yMask) {
  return Draw(dc, [&] { return Renderer::OnPlgBlt(dc, pts, src, xSrc, ySrc, w, h, mask, xMask, yMask); },
              [&](const RECTL& b) {
                EMRPLGBLT rec{};
                rec.rclBounds = b;
                // Three corners define the target parallelogram, and the fourth follows from them.
                for (int i = 0; i < 3; ++i) rec.aptlDest[i] = pts[i];
                rec.xSrc = xSrc, rec.ySrc = ySrc, rec.cxSrc = w, rec.cySrc = h, rec.xMask = xMask, rec.yMask = yMask;
                Append(BlitRecord(EMR_PLGBLT, rec, src, mask));
              });
}

bool EmfRecorder::OnPatBlt(DC& dc, int x, int y, int w, int h, DWORD rop) {
  return Draw(dc, [&] { return Renderer::OnPatBlt(dc, x, y, w, h, rop); }, [&](const RECTL& b) {
    EMRBITBLT rec{};
    rec.rclBounds = b;
    rec.xDest = x, rec.yDest = y, rec.cxDest = w, rec.cyDest = h, rec.dwRop = rop;
    // A pattern blit has no record type of its own. It is a BITBLT whose source is empty, so all
    // its DIB sizes are 0.
    Append(BlitRecord(EMR_BITBLT, rec, BlitSource{}));
  });
}

bool EmfRecorder::OnAlphaBlend(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc,
                               int wSrc, int hSrc, BLENDFUNCTION blend) {
  return Draw(dc, [&] { return Renderer::OnAlphaBlend(dc, x, y, w, h, src, xSrc, ySrc, wSrc, hSrc, blend); },
              [&](const RECTL& b) {
                EMRALPHABLEND rec{};
                rec.rclBounds = b;
                rec.xDest = x, rec.yDest = y, rec.cxDest = w, rec.cyDest = h;
                // The format keeps the four bytes of the blend function in the field where other
                // blits hold the raster operation, so they are copied bit for bit.
                std::memcpy(&rec.dwRop, &blend, sizeof blend);
                rec.xSrc = xSrc, rec.ySrc = ySrc, rec.cxSrc = wSrc, rec.cySrc = hSrc;
                Append(BlitRecord(EMR_ALPHABLEND, rec, src));
              });
}

bool EmfRecorder::OnTransparentBlt(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xSrc, int ySrc,
                                   int wSrc, int hSrc, UINT transparent) {
  return Draw(dc,
              [&] { return Renderer::OnTransparentBlt(dc, x, y, w, h, src, xSrc, ySrc, wSrc, hSrc, transparent); },
              [&](const RECTL& b) {
                EMRTRANSPARENTBLT rec{};
                rec.rclBounds = b;
                // Here the same field carries the transparent colour, since this blit has no
                // raster operation.
                rec.xDest = x, rec.yDest = y, rec.cxDest = w, rec.cyDest = h, rec.dwRop = transparent;
                rec.xSrc = xSrc, rec.ySrc = ySrc, rec.cxSrc = wSrc, rec.cySrc = hSrc;
                Append(BlitRecord(EMR_TRANSPARENTBLT, rec, src));
              });
}

bool EmfRecorder::OnGradientFill(DC& dc, const TRIVERTEX* vertices, ULONG nVertices, const void* mesh, ULONG nMesh,
                                 ULONG mode) {
  return Draw(dc, [&] { return Renderer::OnGradientFill(dc, vertices, nVertices, mesh, nMesh, mode); },
              [&](const RECTL& b) {
                EmfRecordWriter w(EMR_GRADIENTFILL);
                w.Put(b);
                w.Put(DWORD(nVertices));
                w.Put(DWORD(nMesh));
                w.Put(mode);
                w.Bytes(vertices, std::size_t(nVertices) * sizeof(TRIVERTEX));
                // A mesh entry is three vertex indices for a triangle and two for a rectangle, so
                // the mode decides how many bytes are read from `mesh`: 4 entries are 48 or 32
                // bytes.
                const std::size_t corners = mode == GRADIENT_FILL_TRIANGLE ? 3 : 2;
                w.Bytes(mesh, std::size_t(nMesh) * corners * sizeof(ULONG));
                Append(std::move(w));
              });
}

bool EmfRecorder::OnGdiComment(DC& dc, UINT size, const BYTE* data) {
  Prepare(dc);
  // An EMF+ comment played onto the recording has drawn into the bounds.
  if (!bounds_.Empty()) TakeBounds();
  EmfRecordWriter w(EMR_GDICOMMENT);
  // The size counts the comment's own bytes without the padding Finish adds: 5 bytes of data make
  // a record of 20 bytes that still says 5.
  w.Put(DWORD(size));
  w.Bytes(data, size);
  Append(std::move(w));
  return true;
}

// ---- Finishing ---------------------------------------------------------------

RECTL FrameOfDrawing(const ENHMETAHEADER& header) {
  // The bounds, device size and micrometers in the header must be set before this is called. Empty
  // bounds or a device without a size give a zero frame, and the size test also guards the
  // divisions below.
  const RECTL& b = header.rclBounds;
  if (b.right < b.left || b.bottom < b.top || header.szlDevice.cx <= 0 || header.szlDevice.cy <= 0)
    return RECTL{0, 0, 0, 0};
  // Pixels to 0.01 mm through the reference device's size.
  const double kx = header.szlMicrometers.cx / (10.0 * header.szlDevice.cx);
  // With 508000 micrometers on 1920 pixels a pixel is about 26.46 units of 0.01 mm, so an edge at
  // pixel 100 lands at 2646.
  const double ky = header.szlMicrometers.cy / (10.0 * header.szlDevice.cy);
  return {RoundToLong(b.left * kx), RoundToLong(b.top * ky), RoundToLong(b.right * kx), RoundToLong(b.bottom * ky)};
}

// Size of the header record: the fixed struct, the description behind it, rounded up to a dword.
// The constructor reserves this many bytes at the start of body_, so description_ must be
// initialised before body_, which depends on their order in the class, and must not change
// afterwards.
std::size_t EmfRecorder::HeaderBytes() const {
  return (sizeof(ENHMETAHEADER) + description_.size() * sizeof(char16_t) + 3) / 4 * 4;
}

// Closes pictures still open, writes the end record and builds the header, which the caller then
// puts over the room at the start. It returns the header instead of storing it, because the place
// differs between memory and scratch file.
std::vector<std::uint8_t> EmfRecorder::EndRecords() {
  while (InScope()) CloseScope();
  // The end record repeats its size in its last dword, so that a reader can find its start from
  // the end of the file.
  const EMREOF eof{{EMR_EOF, sizeof(EMREOF)}, 0, 16, sizeof(EMREOF)};
  Put(reinterpret_cast<const std::uint8_t*>(&eof), sizeof eof);
  const std::uint64_t total = spool_ ? spool_->Size() : body_.size();
  // Past what the header can count: a spooled recording fails here, and
  // CloseEnhMetaFile refuses one in memory.
  if (spool_ && total > 0xFFFFFFFFu) spool_->Fail(EFBIG);

  ENHMETAHEADER h{};
  h.iType = EMR_HEADER;
  h.rclBounds = anyBounds_ ? bounds_union_ : kEmptyBounds;
  h.dSignature = ENHMETA_SIGNATURE;
  h.nVersion = 0x10000;
  // One more than the highest index, as slot 0 counts too. The field has 16 bits, so the value is
  // capped.
  h.nHandles = WORD(std::min<DWORD>(highestIndex_ + 1, 0xFFFF));
  if (!description_.empty()) {
    h.nDescription = DWORD(description_.size());
    h.offDescription = sizeof(ENHMETAHEADER);
  }
  h.szlDevice = {reference_.horzRes, reference_.vertRes};
  h.szlMillimeters = {reference_.horzSize, reference_.vertSize};
  h.szlMicrometers = {reference_.horzSizeUm(), reference_.vertSizeUm()};
  // Has to come after the bounds and the device sizes, because FrameOfDrawing reads them from `h`.
  // A frame given by the caller wins.
  h.rclFrame = frame_ ? *frame_ : FrameOfDrawing(h);
  h.nSize = DWORD(HeaderBytes());
  h.nBytes = DWORD(total);
  // records_ counts what went through Append. The header and the end record did not, hence the 2.
  h.nRecords = records_ + 2;
  std::vector<std::uint8_t> header(HeaderBytes(), 0);
  std::memcpy(header.data(), &h, sizeof h);
  std::memcpy(header.data() + sizeof h, description_.data(), description_.size() * sizeof(char16_t));
  return header;
}

std::vector<std::uint8_t> EmfRecorder::Finish() {
  const std::vector<std::uint8_t> header = EndRecords();
  // The records were written behind the header's room: the picture is
  // finished in place, never copied.
  std::memcpy(body_.data(), header.data(), header.size());
  std::vector<std::uint8_t> out = std::move(body_);
  // The vector was moved from, so the header room is set up again and body_ is back in the form
  // Put expects.
  body_.assign(HeaderBytes(), 0);
  return out;
}

std::shared_ptr<ScratchFile> EmfRecorder::FinishSpooled() {
  const std::vector<std::uint8_t> header = EndRecords();
  // The header replaces the zeros that SpoolTo copied to the start of the file. Exchanging the
  // pointer then gives the file to the caller and leaves the recorder without one.
  spool_->WriteAt(0, header.data(), header.size());
  return std::exchange(spool_, nullptr);
}

}  // namespace gdi

// ---- API ---------------------------------------------------------------------

namespace {

// "application\0picture\0\0": up to two strings, each ending at its NUL.
std::u16string DescriptionText(const char* description) {
  if (!description) return {};
  std::string app = description;
  std::u16string out = gdi::SystemToUtf16(app);
  out.push_back(0);
  // The second string starts behind the first one's NUL, so the caller's text must end in two NULs
  // even when there is only one string. "App\0Pic\0\0" gives 9 characters, and "App\0\0" gives 5.
  const char* picture = description + app.size() + 1;
  if (*picture) {
    out += gdi::SystemToUtf16(picture);
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

}  // namespace

namespace gdi {
// The file a recording is written to when it closes; kept beside the DC.
class EmfFileRecorder : public EmfRecorder {
 public:
  using EmfRecorder::EmfRecorder;
  // Empty for a recording that lives only in memory or in a scratch file. CloseEnhMetaFile writes
  // a file only when this is set.
  std::string fileName;
};
}  // namespace gdi

// Builds a DC whose sink is the recorder, so that calls on the DC reach it. The device
// capabilities come from `ref`, or from the screen when it is null, and an unknown `ref` fails.
// The returned handle must go to CloseEnhMetaFile, which is where the picture comes out.
HDC CreateEnhMetaFileA(HDC ref, const char* fileName, const RECT* frame, const char* description) {
  gdi::DeviceCaps caps = gdi::ScreenCaps();
  if (ref) {
    gdi::DC* refDc = gdi::LookupDC(ref);
    if (!refDc) return nullptr;
    caps = refDc->caps;
  }
  // Pixel counts are divisors in the frame and text scale calculations, so a device without a size
  // is refused at the start.
  if (caps.horzRes <= 0 || caps.vertRes <= 0 || caps.horzSize <= 0 || caps.vertSize <= 0) return nullptr;
  // Fail now, as GDI does, when the file cannot be created; an existing
  // file stays as it is until the recording is written over it.
  if (fileName && !gdi::CanCreatePictureFile(fileName)) return nullptr;
  auto recorder = std::make_unique<gdi::EmfFileRecorder>(
      caps, frame ? std::optional<RECTL>(*frame) : std::nullopt, DescriptionText(description));
  if (fileName) recorder->fileName = fileName;
  auto dc = std::make_unique<gdi::DC>();
  dc->objectType = OBJ_ENHMETADC;
  dc->caps = caps;
  dc->sink = std::move(recorder);
  return gdi::RegisterDC(std::move(dc));
}

void gdi::ReserveEnhMetaFileRecording(HDC hdc, std::size_t bytes) {
  gdi::DC* dc = gdi::LookupDC(hdc);
  if (!dc || dc->objectType != OBJ_ENHMETADC) return;
  // Only a hint for the memory to set aside, so a handle of another kind is ignored silently.
  if (auto* recorder = dynamic_cast<gdi::EmfRecorder*>(dc->sink.get())) recorder->Reserve(bytes);
}

bool gdi::SpoolEnhMetaFileRecording(HDC hdc, std::shared_ptr<ScratchFile> spool) {
  gdi::DC* dc = gdi::LookupDC(hdc);
  if (!spool || !dc || dc->objectType != OBJ_ENHMETADC) return false;
  auto* recorder = dynamic_cast<gdi::EmfFileRecorder*>(dc->sink.get());
  // A recording with a file name is refused, since the spooled path in CloseEnhMetaFile returns
  // before the step that writes the named file.
  if (!recorder || !recorder->fileName.empty()) return false;
  recorder->SpoolTo(std::move(spool));
  return true;
}

HENHMETAFILE CloseEnhMetaFile(HDC hdc) {
  gdi::DC* dc = gdi::LookupDC(hdc);
  // The checks come before the DC is unregistered, so a call with the wrong kind of handle fails
  // without destroying anything.
  if (!dc || dc->objectType != OBJ_ENHMETADC) return nullptr;
  auto* recorder = dynamic_cast<gdi::EmfFileRecorder*>(dc->sink.get());
  if (!recorder) return nullptr;
  // The recorder belongs to the DC, and `recorder` is a plain pointer. Holding the DC here keeps
  // both alive until the function returns, though the handle is invalid from this point on, also
  // when a later step fails.
  const std::shared_ptr<gdi::DC> owned = gdi::UnregisterDC(hdc);
  if (recorder->Spooled()) return gdi::RegisterSpooledEnhMetaFile(recorder->FinishSpooled());
  std::vector<std::uint8_t> bytes = recorder->Finish();
  // The header's size field has 32 bits, so a larger picture could not be described by it.
  if (bytes.size() > 0xFFFFFFFFu) return nullptr;
  HENHMETAFILE emf = gdi::RegisterEnhMetaFile(std::move(bytes));
  // Writing the file needs the registered metafile, so the handle exists by now. If writing fails,
  // the handle is deleted again and the caller gets null rather than a picture without its file.
  if (!recorder->fileName.empty() && !gdi::WritePictureFile(recorder->fileName.c_str(), *gdi::LookupEnhMetaFile(emf))) {
    DeleteEnhMetaFile(emf);
    return nullptr;
  }
  return emf;
}

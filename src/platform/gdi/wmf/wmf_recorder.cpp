/*
 * Turns drawing calls on a DC into WMF records. Each On... method handles one call, works out its
 * 16-bit parameters and has WmfWriter lay out the bytes, in memory or piece by piece to a sink.
 * When not converting, coordinates go out in logical units and state calls are recorded as they
 * come. When converting, points are mapped through the DC's transform and SyncForDrawing brings
 * colours, modes, clip, pen and brush up to date just before a drawing record. Between OnBeginPath
 * and OnEndPath figures gather in path_ instead, already in output units. Object slots must be
 * taken and freed in step with the create and delete records, as the numbers in later records rest
 * on that.
 */
#include "platform/gdi/wmf/wmf_recorder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <tuple>

#include "platform/gdi/codepage.h"
#include "platform/gdi/wmf/wmf_dib.h"
#include "platform/gdi/wmf/wmf_store.h"

namespace gdi {
namespace {

constexpr double kPi = std::numbers::pi;
// Everything a 16-bit picture can address: how "no clip" is written.
constexpr RECTL kUnclipped{-32768, -32768, 32767, 32767};
// The polygon and polyline records count their points in a WORD. A longer polyline is split over
// several records, while a longer polygon is cut at this many points.
constexpr std::size_t kMaxPolyPoints = 0xFFFF;

// True for scaling and mirroring, where two opposite corners still describe a box. A quarter turn
// also keeps edges straight but counts as not aligned here, so its shapes go out as polygons.
bool AxisAligned(const Matrix& m) { return std::fabs(m.m12) < 1e-12 && std::fabs(m.m21) < 1e-12; }
// The symbol charset describes a font's glyphs, not the letters of its name, so the face name is
// converted as ANSI text.
BYTE FaceNameCharset(BYTE charset) { return charset == SYMBOL_CHARSET ? ANSI_CHARSET : charset; }

// Appends the value's bytes exactly as they lie in memory, so T must already have the layout of
// the record: right field order, 16-bit sizes and no padding the format does not know.
template <class T>
void Put(std::vector<std::uint8_t>& v, const T& value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  v.insert(v.end(), p, p + sizeof value);
}

// Pixels whose alpha a WMF cannot carry: some partly transparent, not all clear
// (32-bit DIBs without alpha leave the byte at zero).
bool NeedsComposite(const ImageRows& rows) {
  if (!rows.hasAlpha) return false;
  // Both flags must come up. Alphas 0 and 255 in one image set both and give true; all zero sets
  // only anyTranslucent, and all 255 sets only anyVisible, so either gives false. A mix of clear
  // and opaque pixels therefore needs compositing even with nothing in between.
  bool anyVisible = false, anyTranslucent = false;
  // One row is decoded at a time into this buffer. A negative width is taken as zero, as it would
  // otherwise turn into a huge unsigned size.
  std::vector<std::uint32_t> line(std::size_t(std::max(rows.width, 0)));
  for (int y = 0; y < rows.height; ++y) {
    rows.Read(y, line.data());
    for (std::uint32_t p : line) {
      unsigned a = p >> 24;
      anyVisible |= a != 0;
      anyTranslucent |= a != 255;
      if (anyVisible && anyTranslucent) return true;
    }
  }
  return false;
}

// `use` called with the rows of a blit's pixels: read in place where they
// can be, so that a large bitmap is not decoded whole for the record. An
// image whose pixels fall short of its size gives false, never read past.
template <class Use>
bool WithRows(const Image& image, Use&& use) {
  // Each side is widened before the multiplication, since the product of two ints can pass the int
  // range. Negative sides count as zero.
  if (image.pixels.size() < std::size_t(std::max(image.width, 0)) * std::size_t(std::max(image.height, 0)))
    return false;
  return use(PixelRows(image));
}
template <class Use>
bool WithRows(const DibPixels& pixels, Use&& use) {
  // Rows() gives null when the pixels cannot be read in place; only then is the whole image
  // decoded.
  if (const ImageRows* rows = pixels.Rows()) return use(*rows);
  return WithRows(pixels.Decoded(), use);
}
template <class Use>
bool WithRows(const BitmapObject& bitmap, Use&& use) {
  if (bitmap.Deferred()) return use(*bitmap.rows);
  return WithRows(bitmap.image, use);
}

// A packed DIB as a WMF record can carry it: nothing for one WMF readers
// cannot read (they know no alpha mask).
std::optional<Dib> ReadCarriableDib(std::span<const std::uint8_t> packed, UINT usage) {
  std::optional<Dib> read = ReadPackedDib(packed, usage);
  if (read && read->compression == BI_ALPHABITFIELDS) return std::nullopt;
  return read;
}

// Whether a WMF record can carry a call's DIB packed, as it would read there
// (a colour table shorter than its header says runs into the bits), and
// `embedded` when it holds a JPEG or PNG. Read in place when the parts lie
// one after the other, as a record mostly keeps them.
bool CarriesPacked(const DibParts& dib, UINT usage, bool* embedded = nullptr) {
  const auto carries = [&](std::span<const std::uint8_t> packed) {
    const std::optional<Dib> read = ReadCarriableDib(packed, usage);
    if (read && embedded) *embedded = read->Embedded();
    return read.has_value();
  };
  // The spans may be treated as one only when the bits start at the very byte where the header
  // part ends. With no bits the header part is the whole DIB.
  if (dib.bits.empty() || dib.info.data() + dib.info.size() == dib.bits.data())
    return carries({dib.info.data(), dib.info.size() + dib.bits.size()});
  return carries(dib.Packed());
}

// A blit's DIB written as it came, when it needs no compositing; an
// embedded image is drawn from its pixels.
bool PassesThrough(const DibParts& dib, UINT usage, const DibPixels& pixels) {
  // CarriesPacked has to run first, because it fills in embedded. The scan over the pixels comes
  // last as the costliest test. WithRows also gives false when the pixels fall short of the image
  // size, so such a DIB counts as needing no compositing and is written as it came.
  bool embedded = false;
  return CarriesPacked(dib, usage, &embedded) && !embedded &&
         !WithRows(pixels, [](const ImageRows& rows) { return NeedsComposite(rows); });
}

// A DIB's header and bits into the record as one packed DIB, straight from
// where the caller keeps them.
void PutDib(WmfWriter& w, const DibParts& dib) {
  w.Tail(dib.info.size() + dib.bits.size(), [&](const WmfByteOutput& put) {
    put(dib.info.data(), dib.info.size());
    put(dib.bits.data(), dib.bits.size());
  });
}

}  // namespace

SHORT ClampToShort(double v) {
  // NaN fails to equal itself. It has to be caught here, because clamp would let it through and
  // converting it to an integer is undefined.
  if (!(v == v)) return 0;
  // Rounded half away from zero, as lround rounds, without its call: every
  // point of a flattened curve comes through here. Within the 16-bit range
  // the fraction a - whole is exact.
  const double a = std::fabs(std::clamp(v, -32768.0, 32767.0));
  // The sign is set aside and put back at the end, so halves move away from zero: 2.5 gives whole
  // 2 with 0.5 left and becomes 3, and -2.5 becomes -3. 40000 is clamped to 32767 beforehand. For
  // -32768 whole reaches 32768, which a long holds, and negating it fits a SHORT again.
  long whole = long(a);
  if (a - double(whole) >= 0.5) ++whole;
  return SHORT(v < 0 ? -whole : whole);
}

// ---- WmfWriter ------------------------------------------------------------------

WmfWriter::WmfWriter(WmfRecordSink* sink) : sink_(sink) {
  // With a sink the header is never in the buffer, yet its size is counted from the start so that
  // the total in Header covers it. Without one, room is left at the front of the buffer for Finish
  // to fill.
  if (sink_) streamedBytes_ = sizeof(METAHEADER);
  else out_.resize(sizeof(METAHEADER));
}

// Starts a record with six bytes: four for the size, which is not known until End, and two for the
// function. recordStart_ marks where End or Tail must write that size, so one record has to be
// ended before the next begins.
void WmfWriter::Begin(WORD function) {
  recordStart_ = out_.size();
  out_.resize(out_.size() + 6);
  std::memcpy(out_.data() + recordStart_ + 4, &function, 2);
}
void WmfWriter::Word(WORD v) { Put(out_, v); }
// Takes a double so that callers can pass mapped coordinates unrounded; rounding and clamping to
// 16 bits happen here.
void WmfWriter::Short(double v) { Put(out_, ClampToShort(v)); }
void WmfWriter::Dword(DWORD v) { Put(out_, v); }
namespace {
POINTS ClampToShorts(PointF p) { return POINTS{ClampToShort(p.x), ClampToShort(p.y)}; }
}  // namespace

void WmfWriter::Points(std::span<const PointF> points) {
  // The buffer grows once for the lot: long polylines are most of a picture.
  std::size_t at = out_.size();
  // The points are then copied over the new bytes one by one with memcpy, which asks nothing of
  // the alignment of a byte buffer.
  out_.resize(at + points.size() * sizeof(POINTS));
  for (const PointF& p : points) {
    const POINTS xy = ClampToShorts(p);
    std::memcpy(out_.data() + at, &xy, sizeof xy);
    at += sizeof xy;
  }
}
void WmfWriter::Points(std::span<const POINTS> points) { Bytes(points.data(), points.size_bytes()); }
// An empty range skips the copy, as its data pointer may be null and memcpy must not be given one.
void WmfWriter::Bytes(const void* data, std::size_t size) {
  if (size) std::memcpy(Grow(size), data, size);
}
// Adds size bytes and returns where they start. An odd size gets a zero byte after it, since a
// record's length is counted in 16-bit words: 5 bytes of text take 6. The pointer holds only until
// something else is appended, as the buffer may move.
std::uint8_t* WmfWriter::Grow(std::size_t size) {
  const std::size_t at = out_.size();
  out_.resize(at + size + size % 2);
  if (size % 2) out_.back() = 0;
  return out_.data() + at;
}
// Writes the last part of a record, exactly size bytes handed over through the callback, and must
// be followed by End. A callback that gives too little is filled up with zeros, and one that gives
// too much is cut. Knowing the size beforehand lets a streamed record announce its length before
// its data exists: a head of 28 bytes and a tail of 5 make (28 + 5 + 1) / 2 = 17 words.
void WmfWriter::Tail(std::size_t size, const std::function<void(const WmfByteOutput&)>& write) {
  const std::size_t head = out_.size() - recordStart_;
  if (sink_) {
    // The size goes first, with the first piece: the record is its head and `size`.
    piecedWords_ = DWORD((head + size + size % 2) / 2);
    std::memcpy(out_.data() + recordStart_, &piecedWords_, 4);
    // Room for one piece is enough with a sink, so a large bitmap never has to lie in the buffer
    // whole.
    out_.reserve(recordStart_ + std::min(head + size, kPieceBytes));
  } else {
    out_.reserve(out_.size() + size + size % 2);
  }
  tailLeft_ = size;
  write([this](const std::uint8_t* data, std::size_t bytes) { TailPart(data, bytes); });
  static constexpr std::uint8_t kZeros[256] = {};
  while (tailLeft_) TailPart(kZeros, std::min(tailLeft_, sizeof kZeros));
  // By now tailLeft_ is zero and TailPart would drop anything more. Raising it to one for an odd
  // size lets a single zero byte through.
  tailLeft_ = size % 2;  // the pad to the word
  TailPart(kZeros, tailLeft_);
}

// Copies data into the buffer, sending a piece each time it is full. A full buffer is sent only
// when more bytes are waiting, so something always remains for End to send. Were a piece 100
// bytes, a head of 28 with a tail of 200 would go out as 100 and 100, with 28 left for End.
void WmfWriter::TailPart(const std::uint8_t* data, std::size_t size) {
  size = std::min(size, tailLeft_);
  tailLeft_ -= size;
  while (size) {
    if (sink_ && out_.size() - recordStart_ >= kPieceBytes) SendPiece();
    const std::size_t room = sink_ ? recordStart_ + kPieceBytes - out_.size() : size;
    const std::size_t take = std::min(size, room);
    out_.insert(out_.end(), data, data + take);
    data += take;
    size -= take;
  }
}

// The first piece, which holds the record's head, goes through Record and the later ones through
// RecordPiece, so the sink can tell a new record from more of the same. The span points into the
// buffer, which is cut back right after, so it is good only during the call.
void WmfWriter::SendPiece() {
  const std::span<const std::uint8_t> piece = std::span<const std::uint8_t>(out_).subspan(recordStart_);
  if (pieced_) sink_->RecordPiece(piece);
  else sink_->Record(piece);
  pieced_ = true;
  streamedBytes_ += piece.size();
  out_.resize(recordStart_);
}

// Completes the record begun last. In memory its size is filled in and it stays in the buffer;
// with a sink it is handed over and the buffer falls back to where the record began. A record
// already sent in pieces has no head left to fill in, so only its last piece goes out. Both ways
// feed maxRecord_, which the header needs.
void WmfWriter::End() {
  if (pieced_) {  // its size went with the first piece
    SendPiece();
    pieced_ = false;
    maxRecord_ = std::max(maxRecord_, piecedWords_);
    return;
  }
  // The halving is exact because everything put into a record has an even length: words, double
  // words, points, and bytes that Grow or Tail pads.
  DWORD words = DWORD((out_.size() - recordStart_) / 2);
  std::memcpy(out_.data() + recordStart_, &words, 4);
  maxRecord_ = std::max(maxRecord_, words);
  if (!sink_) return;
  sink_->Record(std::span<const std::uint8_t>(out_).subspan(recordStart_));
  streamedBytes_ += out_.size() - recordStart_;
  out_.resize(recordStart_);
}
// The values are given in the order they stand in the record, which is mostly the reverse of the
// API call: a move to (x, y) is passed as {y, x}.
void WmfWriter::Record(WORD function, std::initializer_list<double> shorts) {
  Begin(function);
  for (double v : shorts) Short(v);
  End();
}

// Colours and flags need all 32 bits, which the clamping of Short would ruin.
void WmfWriter::RecordDword(WORD function, DWORD value) {
  Begin(function);
  Dword(value);
  End();
}

// Has to be called after the end record is written, since both the total size and the longest
// record must include it. Sizes are in words, and objectSlots tells a player how large an object
// table it needs.
METAHEADER WmfWriter::Header(WORD objectSlots) const {
  METAHEADER h{};
  h.mtType = 1;  // in memory
  h.mtHeaderSize = sizeof(METAHEADER) / 2;
  h.mtVersion = 0x300;
  h.mtSize = DWORD((sink_ ? streamedBytes_ : out_.size()) / 2);
  h.mtNoObjects = objectSlots;
  h.mtMaxRecord = maxRecord_;
  return h;
}

// The end record goes in first so that the header counts it, then the header is copied over the
// room kept at the front. Afterwards the buffer holds blank header room again, so the writer can
// start another picture. For a streaming writer the result is empty and nothing is written.
std::vector<std::uint8_t> WmfWriter::Finish(WORD objectSlots) {
  if (sink_) return {};  // its records are gone to the sink: FinishStreamed
  Begin(META_EOF);
  End();
  const METAHEADER h = Header(objectSlots);
  std::memcpy(out_.data(), &h, sizeof h);
  std::vector<std::uint8_t> result = std::move(out_);
  out_.assign(sizeof(METAHEADER), 0);
  maxRecord_ = 0;
  return result;
}

// A streamed picture's header is known only at the end, after its records have left. It is
// returned rather than sent, and the caller has to put it in front of them. The counters then
// start afresh.
METAHEADER WmfWriter::FinishStreamed(WORD objectSlots) {
  Begin(META_EOF);
  End();
  const METAHEADER h = Header(objectSlots);
  streamedBytes_ = sizeof(METAHEADER);
  maxRecord_ = 0;
  return h;
}

// ---- Mapping and output helpers ---------------------------------------------------

std::vector<std::uint8_t> WmfRecorder::Finish() { return w_.Finish(WORD(std::min<std::size_t>(peakSlots_, 0xFFFF))); }
// peakSlots_ is one more than the highest slot used, not the number of objects created, so slots
// used again do not enlarge the player's table.
METAHEADER WmfRecorder::FinishStreamed() { return w_.FinishStreamed(WORD(std::min<std::size_t>(peakSlots_, 0xFFFF))); }

// When not converting this is the identity: points stay in logical units, and the map mode, origin
// and extent records written beside them do the mapping on playback. When converting those records
// are left out, so the whole transform has to be in the points.
Matrix WmfRecorder::Mapping(const DC& dc) const { return converting_ ? dc.WorldToDevice().Then(output_) : Matrix{}; }

void WmfRecorder::WritePoints(const std::vector<PointF>& points) { w_.Points(points); }

void WmfRecorder::MoveOutputTo(PointF p) {
  PointF rounded{double(ClampToShort(p.x)), double(ClampToShort(p.y))};
  if (outCurKnown_ && rounded.x == outCur_.x && rounded.y == outCur_.y) return;
  w_.Record(META_MOVETO, {rounded.y, rounded.x});
  outCur_ = rounded;
  outCurKnown_ = true;
}

// Takes coordinates in the DC's own device space, after world and page transform but before
// playbackBase, to output units. Regions passed in by a caller are in this space. When not
// converting, undoing world and page leads back to the logical units of the records.
Matrix WmfRecorder::OwnDeviceToOutput(const DC& dc) const {
  if (converting_) return dc.state.playbackBase.Then(output_);
  Matrix inverse;
  dc.state.world.Then(dc.PageTransform()).Invert(inverse);
  return inverse;
}

// The counterpart for coordinates that have been through the full world-to-device transform, as
// the DC's clip regions are. Mixing up the two shifts or scales regions as soon as playbackBase is
// not the identity.
Matrix WmfRecorder::RealDeviceToOutput(const DC& dc) const {
  if (converting_) return output_;
  Matrix inverse;
  dc.WorldToDevice().Invert(inverse);
  return inverse;
}

// ---- Objects ------------------------------------------------------------------------

int WmfRecorder::AllocSlot() {
  // A WMF player puts each new object into the lowest free entry of its table, and the records
  // never name that entry. The same search here predicts it: with 0, 1 and 2 taken and 1 deleted,
  // the next object gets 1. So each create record needs one AllocSlot, in the same order.
  auto free = std::find(slotUsed_.begin(), slotUsed_.end(), false);
  std::size_t slot = std::size_t(free - slotUsed_.begin());
  if (free == slotUsed_.end()) slotUsed_.push_back(true);
  else *free = true;
  peakSlots_ = std::max(peakSlots_, slot + 1);
  return int(slot);
}

void WmfRecorder::FreeSlot(int slot) {
  if (slot >= 0 && std::size_t(slot) < slotUsed_.size()) slotUsed_[std::size_t(slot)] = false;
}

// The slot is freed together with the record that frees it in the player. Doing one without the
// other would shift the number of every object created later.
void WmfRecorder::WriteDelete(int slot) {
  w_.Record(META_DELETEOBJECT, {double(slot)});
  FreeSlot(slot);
}

void WmfRecorder::WriteCreate(WORD function, const std::vector<std::uint8_t>& params) {
  w_.Begin(function);
  w_.Bytes(params.data(), params.size());
  w_.End();
}

void WmfRecorder::SelectSlot(int slot) { w_.Record(META_SELECTOBJECT, {double(slot)}); }

// The create record of an object; in converting mode pen widths and font
// sizes are taken through the DC's current transform.
std::vector<std::uint8_t> WmfRecorder::CreateRecord(const GdiObject& obj, const DC& dc, WORD& function) const {
  // Returns the parameters without the record's head and sets function. An object type that has no
  // create record sets function to 0, which callers check before writing anything.
  std::vector<std::uint8_t> p;
  Matrix m = Mapping(dc);
  switch (obj.type) {
    case OBJ_PEN:
    case OBJ_EXTPEN: {
      function = META_CREATEPENINDIRECT;
      const PenObject& pen = obj.pen;
      // The type bits of an extended pen are dropped, and the two styles that exist only for
      // extended pens are replaced by plain ones: a user-defined pattern by dashes, alternate
      // pixels by dots.
      DWORD style = pen.style & (PS_STYLE_MASK | PS_ENDCAP_MASK | PS_JOIN_MASK);
      if ((style & PS_STYLE_MASK) == PS_USERSTYLE) style = (style & ~PS_STYLE_MASK) | PS_DASH;
      if ((style & PS_STYLE_MASK) == PS_ALTERNATE) style = (style & ~PS_STYLE_MASK) | PS_DOT;
      bool cosmetic = pen.extended && (pen.style & PS_TYPE_MASK) == PS_COSMETIC;
      // A cosmetic pen is written with width 0, which stays one pixel wide under any scale.
      double width = cosmetic ? 0 : double(pen.width);
      // The record has a single width, so the geometric mean of the two scales is used: scaling by
      // 2 across and 8 down has determinant 16, and a width of 3 becomes 12.
      if (converting_) width *= std::sqrt(std::fabs(m.Determinant()));
      COLORREF color = pen.extended ? pen.brush.lbColor : pen.logpen.lopnColor;
      LOGPEN16 lp{WORD(style), {ClampToShort(width), 0}, color};
      Put(p, lp);
      break;
    }
    case OBJ_BRUSH: {
      const BrushObject& b = obj.brush;
      UINT style = b.logbrush.lbStyle;
      bool pattern = style == BS_PATTERN || style == BS_DIBPATTERN || style == BS_DIBPATTERNPT;
      // A pattern brush without pattern data falls through to the plain brush below and becomes
      // solid.
      if (pattern && (!b.packedDib.empty() || b.pattern)) {
        function = META_DIBCREATEPATTERNBRUSH;
        // The brush's own DIB is kept, with its colour usage, when WMF readers can read it.
        // Otherwise its image is written as a 24-bit DIB, which has no palette indices, so the
        // usage has to change to RGB with it.
        bool own = !b.packedDib.empty() && ReadCarriableDib(b.packedDib, b.usage);
        std::vector<std::uint8_t> dib = own ? b.packedDib : ImageToDib24(*b.pattern);
        Put(p, WORD(BS_DIBPATTERNPT));
        Put(p, WORD(own ? b.usage : DIB_RGB_COLORS));
        p.insert(p.end(), dib.begin(), dib.end());
      } else {
        function = META_CREATEBRUSHINDIRECT;
        if (style != BS_NULL && style != BS_HATCHED) style = BS_SOLID;
        LOGBRUSH16 lb{WORD(style), b.logbrush.lbColor, WORD(b.logbrush.lbHatch)};
        Put(p, lb);
      }
      break;
    }
    case OBJ_FONT: {
      function = META_CREATEFONTINDIRECT;
      const LOGFONTW& f = obj.font.logfont;
      double height = f.lfHeight, width = f.lfWidth, escapement = f.lfEscapement, orientation = f.lfOrientation;
      if (converting_) {
        // The scale is the length of a mapped unit vector and so never negative. The sign of the
        // height survives, and with it the difference between cell height and character height.
        height *= Length(m.MapVector({0, 1}));
        width *= Length(m.MapVector({1, 0}));
        if (dc.state.graphicsMode == GM_ADVANCED) {
          // The baseline's direction after the transform gives the escapement.
          double e = f.lfEscapement * kPi / 1800;
          // y grows downwards while angles run counterclockwise, hence the negated sine here and
          // the negated y below. With escapement 0 and a transform that turns (1, 0) into (0, -1),
          // atan2(1, 0) gives 90 degrees, written as 900 tenths.
          PointF d = m.MapVector({std::cos(e), -std::sin(e)});
          double angle = std::atan2(-d.y, d.x) * 1800 / kPi;
          if (angle < 0) angle += 3600;
          // The orientation turns by as much as the escapement did, so the angle between
          // characters and baseline stays.
          orientation += angle - escapement;
          escapement = angle;
        }
      }
      LOGFONT16 lf{};
      lf.lfHeight = ClampToShort(height);
      // A height of 0 asks for the default size. A tiny font scaled below half a unit would round
      // to that and come out large, so it is held at 1 with its sign.
      if (f.lfHeight && !lf.lfHeight) lf.lfHeight = f.lfHeight < 0 ? -1 : 1;
      lf.lfWidth = ClampToShort(width);
      lf.lfEscapement = ClampToShort(escapement);
      lf.lfOrientation = ClampToShort(orientation);
      lf.lfWeight = ClampToShort(f.lfWeight);
      CopyLogFontBytes(lf, f);
      std::u16string_view face(f.lfFaceName, std::find(f.lfFaceName, f.lfFaceName + LF_FACESIZE, u'\0') - f.lfFaceName);
      std::string name = Utf16ToAnsi(face, FaceNameCharset(f.lfCharSet));
      // The structure starts zeroed and its last byte is never copied over, so a name that is too
      // long is cut but still ends in a zero.
      std::memcpy(lf.lfFaceName, name.data(), std::min<std::size_t>(name.size(), sizeof lf.lfFaceName - 1));
      Put(p, lf);
      break;
    }
    case OBJ_PAL: {
      function = META_CREATEPALETTE;
      std::size_t count = std::min<std::size_t>(obj.palette.entries.size(), 0xFFFF);
      Put(p, WORD(0x300));
      Put(p, WORD(count));
      for (std::size_t i = 0; i < count; ++i) Put(p, obj.palette.entries[i]);
      break;
    }
    default:
      function = 0;
  }
  return p;
}

// Gives the slot of an object, writing its create record the first time it is seen. Without a
// handle nothing is remembered: each call creates a new object, and the caller must delete its
// slot after use. Returns -1 when the type has no create record.
int WmfRecorder::HandleSlot(HGDIOBJ h, const GdiObject& obj, const DC& dc) {
  if (h) {
    auto found = handleSlots_.find(h);
    if (found != handleSlots_.end()) return found->second;
  }
  WORD function;
  std::vector<std::uint8_t> params = CreateRecord(obj, dc, function);
  if (!function) return -1;
  WriteCreate(function, params);
  int slot = AllocSlot();
  if (h) handleSlots_[h] = slot;
  return slot;
}

void WmfRecorder::OnSelectObject(DC& dc, HGDIOBJ h, const GdiObject& obj) {
  if (converting_) return;  // objects are brought in before each drawing call
  // The selected slot is noted per kind so that OnRestoreDC can bring back what was selected at
  // the matching save. Types without an entry here write nothing; palettes arrive through
  // OnSelectPalette.
  int* selected = nullptr;
  switch (obj.type) {
    case OBJ_PEN:
    case OBJ_EXTPEN: selected = &sel_.pen; break;
    case OBJ_BRUSH: selected = &sel_.brush; break;
    case OBJ_FONT: selected = &sel_.font; break;
    default: return;
  }
  int slot = HandleSlot(h, obj, dc);
  if (slot < 0) return;
  SelectSlot(slot);
  *selected = slot;
}

void WmfRecorder::OnObjectDeleted(DC&, HGDIOBJ h) {
  auto found = handleSlots_.find(h);
  if (found == handleSlots_.end()) return;
  int slot = found->second;
  // The entry must go, because a handle value can be given to a new object later, which would then
  // be taken for the deleted one and never be created in the picture.
  handleSlots_.erase(found);
  WriteDelete(slot);
  for (int* s : {&sel_.pen, &sel_.brush, &sel_.font, &sel_.palette})
    if (*s == slot) *s = -1;
}

// Converting: the output holds one pen, brush and font at a time; a new one
// replaces the old when the drawing needs a different one.
void WmfRecorder::Realize(DC& dc, Kind kind, const ObjectRef& ref, const GdiObject* obj) {
  if (!obj) return;
  OutputObject& current = realized_[int(kind)];
  // Same object under the same transform: nothing to compare byte by byte.
  Matrix m = Mapping(dc);
  // Only the scaling and turning parts count, as moving the origin changes neither a pen's width
  // nor a font's size. The graphics mode belongs to the key because CreateRecord turns fonts only
  // in advanced mode.
  std::array<double, 5> key{m.m11, m.m12, m.m21, m.m22, double(dc.state.graphicsMode)};
  if (ref && current.slot >= 0 && current.source == ref && current.key == key) return;
  WORD function;
  std::vector<std::uint8_t> params = CreateRecord(*obj, dc, function);
  if (!function) return;
  // The function is kept at the end of the compared bytes, so a plain brush and a pattern brush
  // never count as equal, whatever their parameters. It is cut off again before writing, as
  // WriteCreate puts it into the record's head.
  params.push_back(std::uint8_t(function));
  params.push_back(std::uint8_t(function >> 8));
  if (current.slot >= 0 && current.record == params) {
    current.source = ref;
    current.key = key;
    return;
  }
  params.resize(params.size() - 2);
  WriteCreate(function, params);
  int slot = AllocSlot();
  SelectSlot(slot);
  // The old object is deleted only after the new one is selected, so the player never has to
  // delete an object in use. For that moment the kind takes two slots, which counts towards the
  // peak.
  if (current.slot >= 0) WriteDelete(current.slot);
  params.push_back(std::uint8_t(function));
  params.push_back(std::uint8_t(function >> 8));
  current = {slot, std::move(params), ref, key};
}

// Must run before a drawing record is begun, since it writes records of its own and these cannot
// nest. Outside converting mode there is nothing to do: each state call was recorded when it came.
void WmfRecorder::SyncForDrawing(DC& dc, bool font) {
  if (!converting_) return;
  // The first drawing starts from the defaults of Attributes, so a setting that still equals its
  // default costs no record.
  if (!synced_) synced_ = Attributes{};
  Attributes& a = *synced_;
  const DcState& s = dc.state;
  if (a.textColor != s.textColor) w_.RecordDword(META_SETTEXTCOLOR, a.textColor = s.textColor);
  if (a.bkColor != s.bkColor) w_.RecordDword(META_SETBKCOLOR, a.bkColor = s.bkColor);
  // Writes a setting only when it changed, and notes the new value in the same step.
  auto sync = [&](int& have, int want, WORD function) {
    if (have != want) w_.Record(function, {double(have = want)});
  };
  sync(a.bkMode, s.bkMode, META_SETBKMODE);
  sync(a.rop2, s.rop2, META_SETROP2);
  sync(a.polyFillMode, s.polyFillMode, META_SETPOLYFILLMODE);
  sync(a.stretchMode, s.stretchMode, META_SETSTRETCHBLTMODE);
  if (a.textAlign != s.textAlign) w_.Record(META_SETTEXTALIGN, {double(a.textAlign = s.textAlign)});
  SyncClip(dc);
  Realize(dc, Kind::kPen, s.pen, s.pen.get());
  Realize(dc, Kind::kBrush, s.brush, s.brush.get());
  // Only text asks for the font, so pictures of plain figures carry no font records.
  if (font) {
    int extra = ClampToShort(s.textCharExtra * Length(Mapping(dc).MapVector({1, 0})));
    sync(a.charExtra, extra, META_SETTEXTCHAREXTRA);
    Realize(dc, Kind::kFont, s.font, s.font.get());
  }
}

// Draws figures filled with a colour and no outline, then puts the DC's own
// pen and brush back (converting mode does that before the next drawing).
void WmfRecorder::FillSolid(DC& dc, const std::vector<Figure>& figures, COLORREF color) {
  SyncForDrawing(dc, false);
  GdiObject pen, brush;
  pen.type = OBJ_PEN;
  pen.pen.style = PS_NULL;
  pen.pen.logpen.lopnStyle = PS_NULL;
  brush.type = OBJ_BRUSH;
  brush.brush.logbrush = {BS_SOLID, color, 0};
  int tempPen = -1, tempBrush = -1;
  if (converting_) {
    Realize(dc, Kind::kPen, nullptr, &pen);
    Realize(dc, Kind::kBrush, nullptr, &brush);
  } else {
    // With no handle given, both objects are temporary. They are deleted once the DC's own pen and
    // brush are selected again, so neither is still in use when its delete record is played.
    tempPen = HandleSlot(nullptr, pen, dc);
    SelectSlot(tempPen);
    tempBrush = HandleSlot(nullptr, brush, dc);
    SelectSlot(tempBrush);
  }
  Emit(dc, figures, true);
  if (!converting_) {
    RestoreAfterStandIn(dc);
    WriteDelete(tempPen);
    WriteDelete(tempBrush);
  }
}

void WmfRecorder::RestoreAfterStandIn(DC& dc) {
  // HandleSlot may write a create record here: the DC's current pen or brush need not have been
  // selected while recording, in which case the picture has not seen it yet.
  for (const ObjectRef& obj : {dc.state.pen, dc.state.brush}) {
    if (!obj) continue;
    int slot = HandleSlot(HandleOf(obj.get()), *obj, dc);
    if (slot >= 0) SelectSlot(slot);
    (obj->type == OBJ_BRUSH ? sel_.brush : sel_.pen) = slot;
  }
}

// ---- Palettes ---------------------------------------------------------------------

void WmfRecorder::OnSelectPalette(DC& dc, HPALETTE h, const GdiObject& obj) {
  // Palettes have a select record of their own, and it is written while converting too.
  int slot = HandleSlot(h, obj, dc);
  if (slot < 0) return;
  w_.Record(META_SELECTPALETTE, {double(slot)});
  sel_.palette = slot;
}
void WmfRecorder::OnRealizePalette(DC&) { w_.Record(META_REALIZEPALETTE, {}); }

void WmfRecorder::OnSetPaletteEntries(DC& dc, HPALETTE h, UINT start, const std::vector<PALETTEENTRY>& entries) {
  // A change to any other palette leaves no trace.
  if (HandleOf(dc.state.palette.get()) != h) return;  // the records change the selected palette only
  w_.Begin(META_SETPALENTRIES);
  w_.Word(WORD(start));
  w_.Word(WORD(std::min<std::size_t>(entries.size(), 0xFFFF)));
  w_.Bytes(entries.data(), std::min<std::size_t>(entries.size(), 0xFFFF) * sizeof(PALETTEENTRY));
  w_.End();
}
void WmfRecorder::OnAnimatePalette(DC& dc, HPALETTE h, UINT start, const std::vector<PALETTEENTRY>& entries) {
  if (HandleOf(dc.state.palette.get()) != h) return;
  w_.Begin(META_ANIMATEPALETTE);
  w_.Word(WORD(start));
  w_.Word(WORD(std::min<std::size_t>(entries.size(), 0xFFFF)));
  w_.Bytes(entries.data(), std::min<std::size_t>(entries.size(), 0xFFFF) * sizeof(PALETTEENTRY));
  w_.End();
}
void WmfRecorder::OnResizePalette(DC& dc, HPALETTE h, UINT count) {
  if (HandleOf(dc.state.palette.get()) == h) w_.Record(META_RESIZEPALETTE, {double(count)});
}

// ---- State --------------------------------------------------------------------------

void WmfRecorder::OnSaveDC(DC&) {
  if (converting_) return;
  w_.Record(META_SAVEDC, {});
  // Mirrors the player's stack of saved states, so the number of entries must follow the save and
  // restore records.
  savedSel_.push_back(sel_);
}

void WmfRecorder::OnRestoreDC(DC&, int level) {
  if (converting_) return;  // the next drawing call brings the output up to date
  w_.Record(META_RESTOREDC, {double(level)});
  // A negative level counts back from the top and a positive one names a save from the bottom.
  // With three saves, -1 keeps two and takes back the selection of the third, while 1 keeps none
  // and takes back that of the first. A level beyond the stack ends at the bottom.
  std::size_t keep = level < 0 ? savedSel_.size() - std::min<std::size_t>(savedSel_.size(), std::size_t(-level))
                               : std::min<std::size_t>(savedSel_.size(), std::size_t(std::max(level - 1, 0)));
  if (keep < savedSel_.size()) {
    sel_ = savedSel_[keep];
    savedSel_.resize(keep);
  }
  // The restore also brings back a saved current position that is not tracked here, so the next
  // line has to write its move.
  outCurKnown_ = false;
}

// In this group of records parameters run backwards, y before x. While converting they are left
// out, as their effect is already in each mapped point.
void WmfRecorder::OnSetMapMode(DC&, int mode) { if (!converting_) w_.Record(META_SETMAPMODE, {double(mode)}); }
void WmfRecorder::OnSetWindowOrgEx(DC&, int x, int y) { if (!converting_) w_.Record(META_SETWINDOWORG, {double(y), double(x)}); }
void WmfRecorder::OnSetWindowExtEx(DC&, int x, int y) { if (!converting_) w_.Record(META_SETWINDOWEXT, {double(y), double(x)}); }
void WmfRecorder::OnSetViewportOrgEx(DC&, int x, int y) { if (!converting_) w_.Record(META_SETVIEWPORTORG, {double(y), double(x)}); }
void WmfRecorder::OnSetViewportExtEx(DC&, int x, int y) { if (!converting_) w_.Record(META_SETVIEWPORTEXT, {double(y), double(x)}); }
void WmfRecorder::OnOffsetWindowOrgEx(DC&, int x, int y) { if (!converting_) w_.Record(META_OFFSETWINDOWORG, {double(y), double(x)}); }
void WmfRecorder::OnOffsetViewportOrgEx(DC&, int x, int y) { if (!converting_) w_.Record(META_OFFSETVIEWPORTORG, {double(y), double(x)}); }
// Last parameter first again: the y denominator and numerator, then those of x.
void WmfRecorder::OnScaleWindowExtEx(DC&, int xn, int xd, int yn, int yd) {
  if (!converting_) w_.Record(META_SCALEWINDOWEXT, {double(yd), double(yn), double(xd), double(xn)});
}
void WmfRecorder::OnScaleViewportExtEx(DC&, int xn, int xd, int yn, int yd) {
  if (!converting_) w_.Record(META_SCALEVIEWPORTEXT, {double(yd), double(yn), double(xd), double(xn)});
}
void WmfRecorder::OnSetTextAlign(DC&, UINT v) { if (!converting_) w_.Record(META_SETTEXTALIGN, {double(WORD(v))}); }
void WmfRecorder::OnSetBkMode(DC&, int v) { if (!converting_) w_.Record(META_SETBKMODE, {double(v)}); }
void WmfRecorder::OnSetROP2(DC&, int v) { if (!converting_) w_.Record(META_SETROP2, {double(v)}); }
void WmfRecorder::OnSetPolyFillMode(DC&, int v) { if (!converting_) w_.Record(META_SETPOLYFILLMODE, {double(v)}); }
void WmfRecorder::OnSetStretchBltMode(DC&, int v) { if (!converting_) w_.Record(META_SETSTRETCHBLTMODE, {double(v)}); }
void WmfRecorder::OnSetTextCharacterExtra(DC&, int v) { if (!converting_) w_.Record(META_SETTEXTCHAREXTRA, {double(v)}); }
void WmfRecorder::OnSetRelAbs(DC&, int v) { if (!converting_) w_.Record(META_SETRELABS, {double(v)}); }
void WmfRecorder::OnSetTextJustification(DC&, int extra, int count) {
  if (!converting_) w_.Record(META_SETTEXTJUSTIFICATION, {double(count), double(extra)});
}
void WmfRecorder::OnSetBkColor(DC&, COLORREF c) {
  if (!converting_) w_.RecordDword(META_SETBKCOLOR, c);
}
void WmfRecorder::OnSetTextColor(DC&, COLORREF c) {
  if (!converting_) w_.RecordDword(META_SETTEXTCOLOR, c);
}
void WmfRecorder::OnSetMapperFlags(DC&, DWORD flags) {
  if (!converting_) w_.RecordDword(META_SETMAPPERFLAGS, flags);
}
void WmfRecorder::OnSetLayout(DC&, DWORD layout) {
  w_.RecordDword(META_SETLAYOUT, layout);
}

void WmfRecorder::OnMoveToEx(DC& dc, int x, int y) {
  PointF p = Out(Mapping(dc), x, y);
  // Inside a path the move belongs to the path alone. The player's current position is left as it
  // was.
  if (inPath_) {
    path_.ExpectMapped(Mapping(dc));
    path_.MoveTo(p);
    return;
  }
  // Forgetting the position makes MoveOutputTo write the record even when the point is the one it
  // already knows, so an explicit move always reaches the picture.
  outCurKnown_ = false;
  MoveOutputTo(p);
}

// ---- Clipping -----------------------------------------------------------------------

std::vector<RECTL> WmfRecorder::MapRects(const std::vector<RECTL>& rects, const Matrix& m) const {
  std::vector<RECTL> out;
  out.reserve(rects.size());
  for (const RECTL& r : rects) {
    PointF a = m.Map({double(r.left), double(r.top)}), b = m.Map({double(r.right), double(r.bottom)});
    // A mirroring transform swaps the corners, so each side is picked by minimum and maximum.
    // Rectangles that round to no width or height are dropped: one from 0.2 to 0.4 becomes 0 to 0.
    RECTL o{ClampToShort(std::min(a.x, b.x)), ClampToShort(std::min(a.y, b.y)), ClampToShort(std::max(a.x, b.x)),
            ClampToShort(std::max(a.y, b.y))};
    if (o.left < o.right && o.top < o.bottom) out.push_back(o);
  }
  return out;
}

// A region object: header, then one scan per band of equal top and bottom.
int WmfRecorder::WriteRegion(const std::vector<RECTL>& input) {
  // Rectangles are sorted so that those sharing top and bottom stand together, from left to right.
  // (0,0,10,5), (20,0,30,5) and (0,5,30,8) make two scans: 4, 0, 5, 0, 10, 20, 30, 4 and then 2,
  // 5, 8, 0, 30, 2. That is 14 words, with at most 2 rectangles in a scan.
  std::vector<RECTL> rects = input;
  std::sort(rects.begin(), rects.end(), [](const RECTL& a, const RECTL& b) {
    return std::tie(a.top, a.bottom, a.left) < std::tie(b.top, b.bottom, b.left);
  });
  RECTL box{0, 0, 0, 0};
  if (!rects.empty()) {
    box = rects.front();
    for (const RECTL& r : rects) {
      box.left = std::min(box.left, r.left);
      box.top = std::min(box.top, r.top);
      box.right = std::max(box.right, r.right);
      box.bottom = std::max(box.bottom, r.bottom);
    }
  }
  std::vector<WORD> scans;
  std::size_t scanCount = 0, maxScan = 0;
  for (std::size_t i = 0; i < rects.size();) {
    std::size_t j = i;
    while (j < rects.size() && rects[j].top == rects[i].top && rects[j].bottom == rects[i].bottom) ++j;
    // A scan's count is in coordinates, two for each rectangle, and must fit a WORD. The limit is
    // even so that no rectangle is split; whatever a band holds beyond it is left out.
    std::size_t coordinates = std::min<std::size_t>(2 * (j - i), 0xFFFE);
    scans.push_back(WORD(coordinates));
    scans.push_back(WORD(rects[i].top));
    scans.push_back(WORD(rects[i].bottom));
    for (std::size_t k = i; k < i + coordinates / 2; ++k) {
      scans.push_back(WORD(rects[k].left));
      scans.push_back(WORD(rects[k].right));
    }
    scans.push_back(WORD(coordinates));
    maxScan = std::max(maxScan, coordinates / 2);
    ++scanCount;
    i = j;
  }
  w_.Begin(META_CREATEREGION);
  w_.Word(0);  // next in chain
  w_.Word(6);  // object type: region
  w_.Dword(0);
  // The size in bytes: 22 for the fields up to and including the box, then two for each scan word,
  // so 14 words give 50. The field has 16 bits and stops at 32767 for larger regions.
  w_.Short(std::min<double>(22 + 2.0 * scans.size(), 32767));
  w_.Word(WORD(std::min<std::size_t>(scanCount, 0xFFFF)));
  w_.Word(WORD(std::min<std::size_t>(maxScan, 0xFFFF)));
  w_.Short(box.left);
  w_.Short(box.top);
  w_.Short(box.right);
  w_.Short(box.bottom);
  w_.Bytes(scans.data(), scans.size() * 2);
  w_.End();
  // A region takes a slot like any other object, so the caller has to delete it.
  return AllocSlot();
}

void WmfRecorder::SelectClipRects(const std::optional<std::vector<RECTL>>& rects) {
  // No value means no clipping, written as a rectangle over all coordinates. An empty list is
  // different: it makes an empty region, which hides everything.
  int slot = WriteRegion(rects ? *rects : std::vector<RECTL>{kUnclipped});
  w_.Record(META_SELECTCLIPREGION, {double(slot)});
  // Selecting a clip region copies it, so the object can go at once and its slot is free for the
  // next one.
  WriteDelete(slot);
}

void WmfRecorder::SyncClip(DC& dc) {
  const Region* clip = dc.EffectiveClip();
  std::optional<std::vector<RECTL>> want;
  if (clip) want = clip->rects();
  // Having no clip and having an empty clip are different states and must not compare equal. Lists
  // that differ only in order count as different too, which costs one extra record and no more.
  auto same = [](const std::optional<std::vector<RECTL>>& a, const std::optional<std::vector<RECTL>>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->size() == b->size() &&
           (a->empty() || std::memcmp(a->data(), b->data(), a->size() * sizeof(RECTL)) == 0);
  };
  if (same(want, syncedClip_)) return;
  // The clip is remembered in device coordinates, before mapping, so it can be compared directly
  // with the DC's next one.
  syncedClip_ = want;
  if (want) SelectClipRects(MapRects(*want, RealDeviceToOutput(dc)));
  else SelectClipRects(std::nullopt);
}

void WmfRecorder::OnExtSelectClipRgn(DC& dc, const Region*, int) {
  if (converting_) return;
  // The records hold one kind of region select; what the DC made of the call is written.
  if (dc.state.clip) SelectClipRects(MapRects(dc.state.clip->rects(), RealDeviceToOutput(dc)));
  else SelectClipRects(std::nullopt);
}

void WmfRecorder::OnIntersectClipRect(DC&, const RECTL& r) {
  if (!converting_) w_.Record(META_INTERSECTCLIPRECT, {double(r.bottom), double(r.right), double(r.top), double(r.left)});
}
void WmfRecorder::OnExcludeClipRect(DC&, const RECTL& r) {
  if (!converting_) w_.Record(META_EXCLUDECLIPRECT, {double(r.bottom), double(r.right), double(r.top), double(r.left)});
}
void WmfRecorder::OnOffsetClipRgn(DC&, int x, int y) {
  if (!converting_) w_.Record(META_OFFSETCLIPRGN, {double(y), double(x)});
}

bool WmfRecorder::OnSelectClipPath(DC& dc, int mode) {
  // The path is held in output units, while the DC's clip is combined in its own device space,
  // hence the inverse. Failing up to that point leaves the path as it was; after DiscardPath it is
  // gone, even when combining fails. The record is written last, because OnExtSelectClipRgn reads
  // the result from dc.state.clip.
  if (path_.Empty()) return false;
  Matrix toOwnDevice;
  if (!OwnDeviceToOutput(dc).Invert(toOwnDevice)) return false;
  Path device = path_.Whole().Flattened();
  device.Transform(toOwnDevice);
  Region rgn = Region::FromPath(device, dc.state.polyFillMode);
  DiscardPath();
  if (CombineClipRegion(dc, &rgn, mode) == ERROR) return false;
  OnExtSelectClipRgn(dc, &rgn, mode);
  return true;
}

// ---- Paths ----------------------------------------------------------------------------

bool WmfRecorder::OnBeginPath(DC&) {
  path_.Clear();
  inPath_ = true;
  widened_ = false;
  return true;
}
bool WmfRecorder::OnEndPath(DC&) {
  inPath_ = false;
  return true;
}
bool WmfRecorder::OnCloseFigure(DC&) {
  if (inPath_ && !path_.Empty()) path_.Close();
  return true;
}
bool WmfRecorder::OnAbortPath(DC&) {
  DiscardPath();
  return true;
}
void WmfRecorder::DiscardPath() {
  path_.Clear();
  inPath_ = false;
}
bool WmfRecorder::OnFlattenPath(DC&) {
  // Replaces the path with its flattened form, so a later OnGetPath reports lines in place of
  // curves.
  path_.Assign(path_.Whole().Flattened());
  return true;
}
// Without the pen's outline geometry the widened path stays the path; filling
// it later strokes it instead, which is what the widening was for.
bool WmfRecorder::OnWidenPath(DC&) {
  widened_ = true;
  return true;
}

namespace {

// Walks the figures of `path` point by point as its flattened form holds
// them (Path::Flattened, with Path's MoveTo, LineTo and Close rules), without
// building it: out.Start(p) opens a figure at p, out.Add(p) adds a point,
// out.Close() closes the figure.
template <class Figures>
void WalkFlattened(const PathPieces& path, Figures& out) {
  bool any = false, closed = false;
  PointF start{}, current{};
  const auto moveTo = [&](PointF p) {
    out.Start(p);
    start = p;
    any = true;
    closed = false;
  };
  const auto lineTo = [&](PointF p) {
    // A line with no figure before it starts one at its own end point. A line after a close starts
    // a new figure at the closed one's first point, since that is where closing leaves the
    // position.
    if (!any) return moveTo(p);
    if (closed) moveTo(start);
    out.Add(p);
  };
  path.Walk([&](const Path& piece, bool continues) {
    const std::vector<PointF>& points = piece.points();
    const std::vector<Path::Verb>& verbs = piece.verbs();
    std::size_t at = 0, vi = 0;
    // A piece that continues the one before opens with a move that only repeats the position. Its
    // verb and its point are both skipped, or one figure would fall into two. The state outside
    // the callback carries over from piece to piece.
    if (continues && !verbs.empty() && verbs[0] == Path::kMove) at = vi = 1;  // the figure goes on
    for (; vi < verbs.size(); ++vi) {
      switch (verbs[vi]) {
        case Path::kMove: moveTo(current = points[at++]); break;
        case Path::kLine: lineTo(current = points[at++]); break;
        case Path::kClose:
          if (any && !closed) out.Close();
          closed = any;
          current = any ? start : PointF{};
          break;
        case Path::kCubic:
          // The curve is replaced by short lines, 0.25 being the tolerance handed to the
          // flattening. Each point passes through lineTo, so the rules for unopened and closed
          // figures hold for curves as well.
          FlattenCubic(current, points[at], points[at + 1], points[at + 2], 0.25, lineTo);
          current = points[at + 2];
          at += 3;
          break;
      }
    }
  });
}

}  // namespace

// Builds the figures as lists of points. Points past limit are dropped while the figure itself
// stays, which bounds the memory when a polygon record could not count them anyway. The limit is
// at least 2, so it can never push a figure under the two points needed to be kept.
std::vector<WmfRecorder::Figure> WmfRecorder::FiguresOf(const PathPieces& path, bool closeAll, std::size_t limit) {
  struct Collect {
    std::vector<Figure>& figures;
    std::size_t limit;
    void Start(PointF p) { figures.push_back({{p}, false}); }
    void Add(PointF p) {
      if (figures.back().points.size() < limit) figures.back().points.push_back(p);
    }
    void Close() { figures.back().closed = true; }
  };
  std::vector<Figure> figures;
  Collect collect{figures, std::max<std::size_t>(limit, 2)};
  WalkFlattened(path, collect);
  std::erase_if(figures, [](const Figure& f) { return f.points.size() < 2; });
  if (closeAll)
    for (Figure& f : figures) f.closed = true;
  return figures;
}

// Figures given point by point become polylines of at most kMaxPolyPoints,
// each starting where the last ended; a closed figure ends at its first
// point. A figure of fewer than `minPoints` points is left out.
class WmfRecorder::PolylineWriter {
 public:
  PolylineWriter(WmfRecorder& recorder, DC& dc, std::size_t minPoints)
      : recorder_(recorder), dc_(dc), minPoints_(minPoints) {}
  void Start(PointF p) {
    // The figure before is written out first, so a walker that only calls Start, Add and Close
    // loses none; just the last figure needs its own Finish.
    Finish();
    chunk_.assign(1, ClampToShorts(p));
    first_ = p;
    closed_ = false;
  }
  void Add(PointF p) {
    // A full chunk is written only when another point arrives, and its last point is kept to begin
    // the next. 100000 points thus become records of 65535 and 34466 points that share one, and no
    // record is left with that repeated point alone.
    if (chunk_.size() == kMaxPolyPoints) {
      Write();
      chunk_.erase(chunk_.begin(), chunk_.end() - 1);
    }
    chunk_.push_back(ClampToShorts(p));
  }
  void Close() { closed_ = true; }
  void Finish() {
    if (chunk_.empty() || chunk_.size() < minPoints_) return;
    // The polyline record does not close itself, so the first point is added again. It goes
    // through Add, as the chunk may be full at this very point.
    if (closed_ && chunk_.size() > 1) Add(first_);
    Write();
    chunk_.clear();
  }

 private:
  void Write() {
    // State is brought up to date once, before the first record, and not at all when every figure
    // is left out. It must happen before Begin because it can write records itself.
    if (!synced_) recorder_.SyncForDrawing(dc_, false);
    synced_ = true;
    recorder_.w_.Begin(META_POLYLINE);
    recorder_.w_.Word(WORD(chunk_.size()));
    recorder_.w_.Points(chunk_);
    recorder_.w_.End();
  }

  WmfRecorder& recorder_;
  DC& dc_;
  std::size_t minPoints_;
  bool synced_ = false;
  // As the record holds them: a long figure's points take a quarter of
  // what they would as doubles.
  std::vector<POINTS> chunk_;
  PointF first_{};
  bool closed_ = false;
};

// Feeds the flattened points straight into the writer, so a long path is never copied into
// figures. Figures of a single point are left out.
void WmfRecorder::StrokeFlattened(DC& dc, const PathPieces& path) {
  PolylineWriter polylines(*this, dc, 2);
  WalkFlattened(path, polylines);
  polylines.Finish();
}

bool WmfRecorder::OnStrokePath(DC& dc) {
  inPath_ = false;
  StrokeFlattened(dc, path_);
  DiscardPath();
  return true;
}

bool WmfRecorder::OnFillPath(DC& dc) {
  // After a widening, filling means drawing the outline, so the original path is stroked with the
  // pen.
  if (widened_) return OnStrokePath(dc);
  auto figures = FiguresOf(path_, true, kMaxPolyPoints);
  // Discarding also leaves path mode. It has to come before Emit, which would otherwise add the
  // figures back to the path and write nothing.
  DiscardPath();
  SyncForDrawing(dc, false);
  GdiObject pen;
  pen.type = OBJ_PEN;
  pen.pen.style = PS_NULL;
  pen.pen.logpen.lopnStyle = PS_NULL;
  if (converting_) {
    Realize(dc, Kind::kPen, nullptr, &pen);
    return Emit(dc, std::move(figures), true);
  }
  // The polygon record outlines with the selected pen, but filling a path draws no outline. A
  // temporary null pen is selected for it and the DC's own is put back before that pen is deleted.
  int tempPen = HandleSlot(nullptr, pen, dc);
  SelectSlot(tempPen);
  bool ok = Emit(dc, std::move(figures), true);
  RestoreAfterStandIn(dc);
  WriteDelete(tempPen);
  return ok;
}

bool WmfRecorder::OnStrokeAndFillPath(DC& dc) {
  // The polygon record does both jobs at once, filling with the DC's brush and outlining with its
  // pen. Open figures are closed for it.
  auto figures = FiguresOf(path_, true, kMaxPolyPoints);
  DiscardPath();
  return Emit(dc, std::move(figures), true);
}

int WmfRecorder::OnGetPath(DC& dc, POINT* points, BYTE* types, int count) {
  // The path is kept in output units, while the caller expects logical ones. A transform that
  // cannot be undone gives -1.
  Matrix toLogical;
  if (!Mapping(dc).Invert(toLogical)) return -1;
  return PathPointsOut(path_.Whole(), toLogical, points, types, count);
}

void WmfRecorder::AddToPath(const std::vector<Figure>& figures) {
  for (const Figure& f : figures) {
    if (f.points.empty()) continue;
    path_.MoveTo(f.points.front());
    for (std::size_t i = 1; i < f.points.size(); ++i) path_.LineTo(f.points[i]);
    if (f.closed) path_.Close();
  }
}

// ---- Geometry -------------------------------------------------------------------------

bool WmfRecorder::Emit(DC& dc, Figure figure, bool fill) {
  std::vector<Figure> figures;
  figures.push_back(std::move(figure));
  return Emit(dc, std::move(figures), fill);
}

// Polylines, or filled polygons; in a path the figures join the path instead.
bool WmfRecorder::Emit(DC& dc, std::vector<Figure> figures, bool fill) {
  if (inPath_) {
    AddToPath(figures);
    return true;
  }
  // Figures without points would give a count of zero. When none remain the call succeeds with no
  // record.
  std::erase_if(figures, [](const Figure& f) { return f.points.empty(); });
  if (figures.empty()) return true;
  if (!fill) {
    // Unlike StrokeFlattened, this lets through a figure of one point.
    PolylineWriter polylines(*this, dc, 1);
    for (const Figure& f : figures) {
      polylines.Start(f.points.front());
      for (std::size_t i = 1; i < f.points.size(); ++i) polylines.Add(f.points[i]);
      if (f.closed) polylines.Close();
      polylines.Finish();
    }
    return true;
  }
  SyncForDrawing(dc, false);
  for (Figure& f : figures)
    if (f.points.size() > kMaxPolyPoints) f.points.resize(kMaxPolyPoints);  // a 16-bit count holds no more
  if (figures.size() == 1) {
    w_.Begin(META_POLYGON);
    w_.Word(WORD(figures[0].points.size()));
    WritePoints(figures[0].points);
    w_.End();
    return true;
  }
  // The record holds all the point counts first and then all the points, so both the figures and
  // their points must be cut to their limits before the first count is written.
  if (figures.size() > kMaxPolyPoints) figures.resize(kMaxPolyPoints);
  w_.Begin(META_POLYPOLYGON);
  w_.Word(WORD(figures.size()));
  for (const Figure& f : figures) w_.Word(WORD(f.points.size()));
  for (const Figure& f : figures) WritePoints(f.points);
  w_.End();
  return true;
}

std::vector<PointF> WmfRecorder::EllipsePoints(const Matrix& m, const RECTL& box, double start, double sweep) const {
  double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  double rx = std::fabs(box.right - box.left) / 2.0, ry = std::fabs(box.bottom - box.top) / 2.0;
  // The number of lines grows with the square root of the larger radius in output units, so big
  // curves stay smooth and small ones stay cheap. A full circle of radius 100 gives 6.283 * 20,
  // rounded up to 126 lines; the result stays between 2 and 720.
  double radius = std::max(Length(m.MapVector({rx, 0})), Length(m.MapVector({0, ry})));
  int steps = int(std::clamp(std::ceil(std::fabs(sweep) * std::max(4.0, std::sqrt(radius) * 2)), 2.0, 720.0));
  std::vector<PointF> points;
  points.reserve(std::size_t(steps) + 1);
  // Both ends are included, so there is one point more than there are lines, and a full turn
  // repeats its first point. y is subtracted because angles run counterclockwise while y grows
  // downwards.
  for (int i = 0; i <= steps; ++i) {
    double t = start + sweep * i / steps;
    points.push_back(m.Map({cx + rx * std::cos(t), cy - ry * std::sin(t)}));
  }
  return points;
}

bool WmfRecorder::OnLineTo(DC& dc, int x, int y) {
  Matrix m = Mapping(dc);
  PointF from = Out(m, dc.state.curPos.x, dc.state.curPos.y), to = Out(m, x, y);
  if (inPath_) {
    path_.ExpectMapped(m);
    // A path that is empty or whose last figure was closed has no open figure, so the line starts
    // one at the DC's current position.
    if (path_.Empty() || path_.LastVerb() == Path::kClose) path_.MoveTo(from);
    path_.LineTo(to);
  } else {
    SyncForDrawing(dc, false);
    // In a run of connected lines the player already stands at from, and this writes nothing.
    MoveOutputTo(from);
    PointF rounded{double(ClampToShort(to.x)), double(ClampToShort(to.y))};
    w_.Record(META_LINETO, {rounded.y, rounded.x});
    // The line left the player at its end. Noting that point as the record holds it saves the move
    // before the next line.
    outCur_ = rounded;
  }
  dc.state.curPos = {x, y};
  return true;
}

bool WmfRecorder::OnPolyline(DC& dc, const POINT* pts, int count) {
  if (count <= 0) return true;
  Matrix m = Mapping(dc);
  Figure f;
  f.points.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) f.points.push_back(Out(m, pts[i].x, pts[i].y));
  return Emit(dc, std::move(f), false);
}

bool WmfRecorder::OnPolylineTo(DC& dc, const POINT* pts, DWORD count) {
  if (!count) return true;
  Matrix m = Mapping(dc);
  if (inPath_) {
    path_.ExpectMapped(m);
    if (path_.Empty() || path_.LastVerb() == Path::kClose) path_.MoveTo(Out(m, dc.state.curPos.x, dc.state.curPos.y));
    for (DWORD i = 0; i < count; ++i) path_.LineTo(Out(m, pts[i].x, pts[i].y));
  } else {
    Figure f{{Out(m, dc.state.curPos.x, dc.state.curPos.y)}, false};
    for (DWORD i = 0; i < count; ++i) f.points.push_back(Out(m, pts[i].x, pts[i].y));
    Emit(dc, std::move(f), false);
  }
  // Only the DC's position moves. A polyline record leaves the player's alone, so outCur_ remains
  // right and a following line writes its own move.
  SetCurrentPosition(dc, pts[count - 1]);
  return true;
}

bool WmfRecorder::OnPolyPolyline(DC& dc, const POINT* pts, const DWORD* counts, DWORD polys) {
  Matrix m = Mapping(dc);
  std::vector<Figure> figures(polys);
  std::size_t at = 0;
  // The points of all the polylines lie one after another, so at runs on across them and is not
  // reset.
  for (DWORD p = 0; p < polys; ++p)
    for (DWORD i = 0; i < counts[p]; ++i, ++at) figures[p].points.push_back(Out(m, pts[at].x, pts[at].y));
  return Emit(dc, std::move(figures), false);
}

bool WmfRecorder::OnPolygon(DC& dc, const POINT* pts, int count) {
  if (count <= 0) return true;
  Matrix m = Mapping(dc);
  Figure f{{}, true};
  // A polygon drawn keeps no more points than its record can count: the
  // rest are not mapped only to be dropped (a path keeps them all).
  const std::size_t kept = inPath_ ? std::size_t(count) : std::min(std::size_t(count), kMaxPolyPoints);
  f.points.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) f.points.push_back(Out(m, pts[i].x, pts[i].y));
  return Emit(dc, std::move(f), true);
}

bool WmfRecorder::OnPolyPolygon(DC& dc, const POINT* pts, const INT* counts, int polys) {
  Matrix m = Mapping(dc);
  std::vector<Figure> figures(std::size_t(std::max(polys, 0)));
  std::size_t at = 0;
  for (int p = 0; p < polys; ++p) {
    figures[std::size_t(p)].closed = true;
    for (INT i = 0; i < counts[p]; ++i, ++at) figures[std::size_t(p)].points.push_back(Out(m, pts[at].x, pts[at].y));
  }
  return Emit(dc, std::move(figures), true);
}

bool WmfRecorder::OnPolyBezier(DC& dc, const POINT* pts, DWORD count) {
  if (count < 1) return true;
  Matrix m = Mapping(dc);
  Path curve;
  curve.MoveTo(Out(m, pts[0].x, pts[0].y));
  // Curves take three points each after the first one, and an incomplete group at the end is
  // ignored: 5 points give one curve and leave the last unused.
  for (DWORD i = 1; i + 2 < count; i += 3)
    curve.CubicTo(Out(m, pts[i].x, pts[i].y), Out(m, pts[i + 1].x, pts[i + 1].y), Out(m, pts[i + 2].x, pts[i + 2].y));
  if (inPath_) {
    path_.ExpectMapped(m);
    path_.Append(curve);
    return true;
  }
  // There is no curve record in a WMF, so the curve is flattened and drawn as a polyline.
  return Emit(dc, FiguresOf(OnePiece(curve), false), false);
}

bool WmfRecorder::OnPolyBezierTo(DC& dc, const POINT* pts, DWORD count) {
  if (count < 3) return true;
  // The current position becomes the first point, which turns the call into the plain form with
  // its start included.
  std::vector<POINT> all{dc.state.curPos};
  all.insert(all.end(), pts, pts + count);
  Matrix m = Mapping(dc);
  if (inPath_) {
    path_.ExpectMapped(m);
    if (path_.Empty() || path_.LastVerb() == Path::kClose) path_.MoveTo(Out(m, all[0].x, all[0].y));
    for (std::size_t i = 1; i + 2 < all.size(); i += 3)
      path_.CubicTo(Out(m, all[i].x, all[i].y), Out(m, all[i + 1].x, all[i + 1].y), Out(m, all[i + 2].x, all[i + 2].y));
  } else {
    OnPolyBezier(dc, all.data(), DWORD(all.size()));
  }
  // The position ends at the last complete curve: of 5 points the last 2 are unused, and index 5 -
  // 1 - 2 = 2 is the end of the only curve.
  SetCurrentPosition(dc, pts[count - 1 - (count % 3)]);
  return true;
}

bool WmfRecorder::OnPolyDraw(DC& dc, const POINT* pts, const BYTE* types, int count) {
  Matrix m = Mapping(dc);
  Path figure;
  POINTL cur = dc.state.curPos;
  // Everything is collected in a local path first, so a bad point type returns false before a
  // record is written or path_ is touched.
  figure.MoveTo(Out(m, cur.x, cur.y));
  for (int i = 0; i < count; ++i) {
    BYTE kind = types[i] & ~PT_CLOSEFIGURE;
    PointF p = Out(m, pts[i].x, pts[i].y);
    if (kind == PT_MOVETO) figure.MoveTo(p);
    else if (kind == PT_LINETO) figure.LineTo(p);
    else if (kind == PT_BEZIERTO && i + 2 < count) {
      // A curve uses this point and the next two. Moving i on to the third makes the current
      // position and the close flag below come from the curve's end point.
      figure.CubicTo(p, Out(m, pts[i + 1].x, pts[i + 1].y), Out(m, pts[i + 2].x, pts[i + 2].y));
      i += 2;
    } else {
      return false;
    }
    cur = pts[i];
    if (types[i] & PT_CLOSEFIGURE) figure.Close();
  }
  if (inPath_) {
    path_.ExpectMapped(m);
    path_.Append(figure);
  } else {
    Emit(dc, FiguresOf(OnePiece(figure), false), false);
  }
  SetCurrentPosition(dc, cur);
  return true;
}

bool WmfRecorder::OnRectangle(DC& dc, const RECTL& r) {
  Matrix m = Mapping(dc);
  // The record has two corners only, which cannot describe a turned rectangle; a path needs the
  // outline in any case.
  if (inPath_ || !AxisAligned(m)) {
    Figure f{{Out(m, r.left, r.top), Out(m, r.right, r.top), Out(m, r.right, r.bottom), Out(m, r.left, r.bottom)}, true};
    return Emit(dc, std::move(f), true);
  }
  SyncForDrawing(dc, false);
  PointF a = Out(m, r.left, r.top), b = Out(m, r.right, r.bottom);
  w_.Record(META_RECTANGLE, {b.y, b.x, a.y, a.x});
  return true;
}

bool WmfRecorder::OnRoundRect(DC& dc, const RECTL& r, int width, int height) {
  Matrix m = Mapping(dc);
  if (inPath_ || !AxisAligned(m)) {
    // Four quarter ellipses joined by the straight sides.
    double rx = std::min(std::fabs(width) / 2.0, std::fabs(r.right - r.left) / 2.0);
    double ry = std::min(std::fabs(height) / 2.0, std::fabs(r.bottom - r.top) / 2.0);
    LONG l = std::min(r.left, r.right), t = std::min(r.top, r.bottom), rr = std::max(r.left, r.right),
         b = std::max(r.top, r.bottom);
    // Points on a quarter ellipse from the angle start, counterclockwise.
    auto corner = [&](double cx, double cy, double start) {
      RECTL box{LONG(std::lround(cx - rx)), LONG(std::lround(cy - ry)), LONG(std::lround(cx + rx)),
                LONG(std::lround(cy + ry))};
      return EllipsePoints(m, box, start, kPi / 2);
    };
    Figure f{{}, true};
    // The corners follow each other counterclockwise from the top right, each ending at the side
    // where the next begins. The straight sides come from joining those points, with the closing
    // line as the last.
    for (auto part : {corner(rr - rx, t + ry, 0), corner(l + rx, t + ry, kPi / 2), corner(l + rx, b - ry, kPi),
                      corner(rr - rx, b - ry, 3 * kPi / 2)})
      f.points.insert(f.points.end(), part.begin(), part.end());
    return Emit(dc, std::move(f), true);
  }
  SyncForDrawing(dc, false);
  PointF a = Out(m, r.left, r.top), b = Out(m, r.right, r.bottom);
  // The corner sizes are lengths, so the scale is taken without its sign; a mirrored axis would
  // otherwise make them negative.
  w_.Record(META_ROUNDRECT, {height * std::fabs(m.m22), width * std::fabs(m.m11), b.y, b.x, a.y, a.x});
  return true;
}

bool WmfRecorder::OnEllipse(DC& dc, const RECTL& r) {
  Matrix m = Mapping(dc);
  if (inPath_ || !AxisAligned(m)) return Emit(dc, {{EllipsePoints(m, r, 0, 2 * kPi), true}}, true);
  SyncForDrawing(dc, false);
  PointF a = Out(m, r.left, r.top), b = Out(m, r.right, r.bottom);
  w_.Record(META_ELLIPSE, {b.y, b.x, a.y, a.x});
  return true;
}

// Arcs run counterclockwise in the output. GDI draws them in the direction
// the DC asks for, in device space (compatible mode) or logical space
// (advanced mode), so a clockwise arc is written with its ends swapped, and
// anything the 16-bit records cannot hold becomes a polygon.
// ArcTo and AngleArc: a line from the current position to the arc's start,
// the arc, and the current position moved to its end.
bool WmfRecorder::DrawArcTo(DC& dc, const Matrix& m, Figure f, POINTL last) {
  // The current position goes in as the first point, which draws the line to the arc's start along
  // with the arc itself.
  f.points.insert(f.points.begin(), Out(m, dc.state.curPos.x, dc.state.curPos.y));
  if (inPath_) {
    if (path_.Empty() || path_.LastVerb() == Path::kClose) path_.MoveTo(f.points.front());
    for (std::size_t i = 1; i < f.points.size(); ++i) path_.LineTo(f.points[i]);
  } else {
    Emit(dc, std::move(f), false);
  }
  SetCurrentPosition(dc, last);
  return true;
}

bool WmfRecorder::ArcFigures(DC& dc, ArcKind kind, const RECTL& box, POINTL start, POINTL end) {
  Matrix m = Mapping(dc);
  bool advanced = dc.state.graphicsMode == GM_ADVANCED;
  bool flipped = dc.WorldToDevice().Determinant() < 0;
  bool clockwise = dc.state.arcDirection == AD_CLOCKWISE;
  // An arc that starts with a line from the current position does not fit the arc record and takes
  // the general way below.
  if (!inPath_ && kind != ArcKind::kArcTo && AxisAligned(m)) {
    // Swapping the ends reverses the direction. In compatible mode a clockwise arc is swapped. In
    // advanced mode under a mirroring transform a clockwise arc already appears counterclockwise,
    // so it is not swapped and the counterclockwise one is.
    if (clockwise != (advanced && flipped)) std::swap(start, end);
    SyncForDrawing(dc, false);
    PointF a = Out(m, box.left, box.top), b = Out(m, box.right, box.bottom);
    PointF s = Out(m, start.x, start.y), e = Out(m, end.x, end.y);
    WORD function = kind == ArcKind::kArc ? META_ARC : kind == ArcKind::kChord ? META_CHORD : META_PIE;
    w_.Record(function, {e.y, e.x, s.y, s.x, b.y, b.x, a.y, a.x});
    return true;
  }
  double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  double rx = std::fabs(box.right - box.left) / 2.0, ry = std::fabs(box.bottom - box.top) / 2.0;
  // A box without width or height draws nothing, and the divisions below need both radii above
  // zero.
  if (rx <= 0 || ry <= 0) return true;
  // Dividing by the radii turns the ellipse into a unit circle, giving the angle EllipsePoints
  // works with. In a box of 0,0 to 200,100 the point (100, 0) gives atan2(1, 0), a quarter turn.
  auto angle = [&](POINTL p) { return std::atan2(-(p.y - cy) / ry, (p.x - cx) / rx); };
  double t0 = angle(start), t1 = angle(end);
  // Here the points are made in logical space, so it is compatible mode that has to allow for
  // mirroring: its direction is meant on the device, and a mirroring transform will reverse
  // whatever is chosen here.
  bool ccw = !clockwise != (!advanced && flipped);
  // Adding two full turns keeps the value positive before the remainder is taken. From 90 degrees
  // to 0 this gives 270 counterclockwise, or -90 clockwise.
  double sweep = ccw ? std::fmod(t1 - t0 + 4 * kPi, 2 * kPi) : -std::fmod(t0 - t1 + 4 * kPi, 2 * kPi);
  // Equal angles mean the whole ellipse, not an empty arc.
  if (sweep == 0) sweep = ccw ? 2 * kPi : -2 * kPi;
  Figure f{EllipsePoints(m, box, t0, sweep), kind == ArcKind::kChord || kind == ArcKind::kPie};
  // With the centre first, closing the polygon draws both straight edges of the slice.
  if (kind == ArcKind::kPie) f.points.insert(f.points.begin(), Out(m, cx, cy));
  if (kind == ArcKind::kArcTo) {
    double te = t0 + sweep;
    return DrawArcTo(dc, m, std::move(f),
                     POINTL{LONG(std::lround(cx + rx * std::cos(te))), LONG(std::lround(cy - ry * std::sin(te)))});
  }
  return Emit(dc, std::move(f), kind != ArcKind::kArc);
}

bool WmfRecorder::OnArc(DC& dc, ArcKind kind, const RECTL& box, POINTL start, POINTL end) {
  return ArcFigures(dc, kind, box, start, end);
}

bool WmfRecorder::OnAngleArc(DC& dc, int x, int y, DWORD radius, FLOAT startAngle, FLOAT sweepAngle) {
  Matrix m = Mapping(dc);
  // Held as a double so that the box is not computed in unsigned arithmetic: x = 5 with radius 10
  // has to give -5.
  double r = radius;
  RECTL box{LONG(x - r), LONG(y - r), LONG(x + r), LONG(y + r)};
  // The sign of the sweep alone decides the direction here; the DC's arc direction plays no part.
  double t0 = startAngle * kPi / 180, sweep = sweepAngle * kPi / 180;
  Figure f{EllipsePoints(m, box, t0, sweep), false};
  double te = t0 + sweep;
  return DrawArcTo(dc, m, std::move(f), POINTL{LONG(std::lround(x + r * std::cos(te))), LONG(std::lround(y - r * std::sin(te)))});
}

bool WmfRecorder::OnSetPixel(DC& dc, int x, int y, COLORREF c) {
  SyncForDrawing(dc, false);
  PointF p = Out(Mapping(dc), x, y);
  w_.Begin(META_SETPIXEL);
  w_.Dword(c);
  w_.Short(p.y);
  w_.Short(p.x);
  w_.End();
  return true;
}

bool WmfRecorder::OnExtFloodFill(DC& dc, int x, int y, COLORREF c, UINT type) {
  SyncForDrawing(dc, false);
  PointF p = Out(Mapping(dc), x, y);
  // Filling up to a border colour has a record of its own without a type word. Every other type is
  // written into the extended record.
  if (type == FLOODFILLBORDER) {
    w_.Begin(META_FLOODFILL);
  } else {
    w_.Begin(META_EXTFLOODFILL);
    w_.Word(WORD(type));
  }
  w_.Dword(c);
  w_.Short(p.y);
  w_.Short(p.x);
  w_.End();
  return true;
}

// ---- Regions drawn --------------------------------------------------------------------

int WmfRecorder::BrushSlotFor(DC& dc, const GdiObject& brush, bool& temporary) {
  // While converting no brush is looked up by handle, so each use creates one. The caller has to
  // delete the slot whenever temporary is set.
  HGDIOBJ h = converting_ ? nullptr : HandleOf(&brush);
  temporary = !h;
  return HandleSlot(h, brush, dc);
}

template <class Draw>
bool WmfRecorder::WithRegion(DC& dc, const Region& rgn, Draw&& draw) {
  // The DC's state goes first, then the region is created, used by the one record that draw
  // writes, and deleted. The slot is valid only inside draw.
  SyncForDrawing(dc, false);
  int slot = WriteRegion(MapRects(rgn.rects(), OwnDeviceToOutput(dc)));
  draw(slot);
  WriteDelete(slot);
  return true;
}

bool WmfRecorder::OnFillRgn(DC& dc, const Region& rgn, const GdiObject& brush) {
  return WithRegion(dc, rgn, [&](int region) {
    bool temporary;
    int b = BrushSlotFor(dc, brush, temporary);
    w_.Record(META_FILLREGION, {double(region), double(b)});
    if (temporary) WriteDelete(b);
  });
}

bool WmfRecorder::OnFrameRgn(DC& dc, const Region& rgn, const GdiObject& brush, int width, int height) {
  Matrix m = Mapping(dc);
  double w = converting_ ? width * Length(m.MapVector({1, 0})) : width;
  double h = converting_ ? height * Length(m.MapVector({0, 1})) : height;
  return WithRegion(dc, rgn, [&](int region) {
    bool temporary;
    int b = BrushSlotFor(dc, brush, temporary);
    w_.Record(META_FRAMEREGION, {double(region), double(b), h, w});
    if (temporary) WriteDelete(b);
  });
}

bool WmfRecorder::OnInvertRgn(DC& dc, const Region& rgn) {
  return WithRegion(dc, rgn, [&](int region) { w_.Record(META_INVERTREGION, {double(region)}); });
}

bool WmfRecorder::OnPaintRgn(DC& dc, const Region& rgn) {
  return WithRegion(dc, rgn, [&](int region) { w_.Record(META_PAINTREGION, {double(region)}); });
}

// ---- Text --------------------------------------------------------------------------------

bool WmfRecorder::WriteText(DC& dc, const TextCall& call) {
  const ObjectRef& font = dc.state.font;
  BYTE charset = font ? font->font.logfont.lfCharSet : BYTE(DEFAULT_CHARSET);
  // Text that came as bytes is kept as it is. Otherwise it is converted in the charset of the
  // selected font, so one character can become more than one byte.
  std::string text = call.ansi ? *call.ansi : Utf16ToAnsi(call.text, charset);
  if (text.size() > 0x7FFF) text.resize(0x7FFF);
  // The records carry only horizontal advances and character codes, so the two options that say
  // otherwise are dropped.
  UINT options = call.options & ~(ETO_PDY | ETO_GLYPH_INDEX);
  // The rectangle is in the record only when one of these flags is set, and a reader relies on
  // them to know it is there. Without a rectangle both must go.
  if (!call.rect) options &= ~(ETO_OPAQUE | ETO_CLIPPED);

  // Advances: the horizontal ones, and only when they still match the characters.
  std::vector<double> dx;
  // With ETO_PDY the advances come in pairs of x and y, and only the first of each pair is taken.
  std::size_t step = (call.options & ETO_PDY) ? 2 : 1;
  // The record needs one advance per byte of text. If three characters become four bytes in a
  // double-byte charset, three advances no longer fit and all are left out; cutting the text short
  // has the same effect.
  if (!call.dx.empty() && call.dx.size() / step == (call.ansi ? text.size() : call.text.size()) &&
      text.size() == call.dx.size() / step) {
    for (std::size_t i = 0; i < text.size(); ++i) dx.push_back(call.dx[i * step]);
  }

  Matrix m = Mapping(dc);
  PointF origin = Out(m, call.x, call.y);
  RECTL rect{};
  if (call.rect && !converting_) rect = *call.rect;
  if (call.rect && converting_) {
    std::vector<RECTL> mapped = MapRects({*call.rect}, m);
    if (!mapped.empty()) rect = mapped.front();
  }
  if (converting_) {
    bool advanced = dc.state.graphicsMode == GM_ADVANCED;
    // Advances run along the baseline, so their scale is measured in its direction. Only advanced
    // mode turns the measuring vector by the font's escapement.
    double e = advanced && font ? font->font.logfont.lfEscapement * kPi / 1800 : 0;
    double scale = Length(m.MapVector({std::cos(e), -std::sin(e)}));
    double sum = 0, written = 0;
    for (double& d : dx) {  // rounded on the running total, so no drift builds up
      // Three advances of 10 at a scale of 1.26 have running totals of 12.6, 25.2 and 37.8. They
      // are written as 13, 12 and 13, in all 38; rounding each alone would give 39.
      sum += d * scale;
      double next = std::round(sum);
      d = next - written;
      written = next;
    }
  }

  SyncForDrawing(dc, true);
  // Such text starts at the current position and ignores the given origin, so the player has to be
  // moved there first.
  if (dc.state.textAlign & TA_UPDATECP) MoveOutputTo(Out(m, dc.state.curPos.x, dc.state.curPos.y));
  // The short record has no room for options, a rectangle or advances, so it serves only plain
  // calls whose text came as bytes.
  if (!converting_ && !call.rect && call.options == 0 && call.dx.empty() && call.ansi) {
    w_.Begin(META_TEXTOUT);
    w_.Word(WORD(text.size()));
    w_.Bytes(text.data(), text.size());
    w_.Short(origin.y);
    w_.Short(origin.x);
    w_.End();
  } else {
    w_.Begin(META_EXTTEXTOUT);
    w_.Short(origin.y);
    w_.Short(origin.x);
    w_.Word(WORD(text.size()));
    w_.Word(WORD(options));
    if (options & (ETO_OPAQUE | ETO_CLIPPED)) {
      w_.Short(rect.left);
      w_.Short(rect.top);
      w_.Short(rect.right);
      w_.Short(rect.bottom);
    }
    w_.Bytes(text.data(), text.size());
    for (double d : dx) w_.Short(d);
    w_.End();
  }
  // Drawing the text moved the player's position by a width this code does not measure, so the
  // next line must write its move.
  if (dc.state.textAlign & TA_UPDATECP) outCurKnown_ = false;
  return true;
}

bool WmfRecorder::OnExtTextOut(DC& dc, const TextCall& call) { return WriteText(dc, call); }

bool WmfRecorder::OnPolyTextOut(DC& dc, const std::vector<TextCall>& calls, bool) {
  for (const TextCall& call : calls) WriteText(dc, call);
  return true;
}

// ---- Raster ---------------------------------------------------------------------------------

// META_STRETCHDIB onto the destination rectangle given in logical units;
// `putDib` writes its DIB into the record.
template <class PutDibInto>
bool WmfRecorder::WriteStretchDib(DC& dc, double x, double y, double w, double h, int xs, int ys, int ws, int hs,
                                  UINT usage, DWORD rop, const Matrix& m, PutDibInto&& putDib) {
  PointF a = m.Map({x, y}), b = m.Map({x + w, y + h});
  if (!AxisAligned(m)) {  // a turned image keeps its place, not its turn
    PointF c = m.Map({x + w, y}), d = m.Map({x, y + h});
    a = {std::min({a.x, b.x, c.x, d.x}), std::min({a.y, b.y, c.y, d.y})};
    b = {std::max({a.x, b.x, c.x, d.x}), std::max({a.y, b.y, c.y, d.y})};
  }
  SyncForDrawing(dc, false);
  w_.Begin(META_STRETCHDIB);
  w_.Dword(rop);
  w_.Word(WORD(usage));
  w_.Short(hs);
  w_.Short(ws);
  w_.Short(ys);
  w_.Short(xs);
  // The size is the difference of the rounded corners, not the rounded size, so neighbouring
  // images meet without a gap: edges at 10.4 and 20.6 give 10 and a width of 11, and an image
  // starting at 20.6 starts at 21. A mirrored axis gives a negative size.
  w_.Short(ClampToShort(b.y) - ClampToShort(a.y));
  w_.Short(ClampToShort(b.x) - ClampToShort(a.x));
  w_.Short(a.y);
  w_.Short(a.x);
  putDib(w_);
  w_.End();
  return true;
}

// An image given top-down, with a source rectangle in its pixels, written as
// a 24-bit DIB read from its rows into the record.
bool WmfRecorder::BlitImage(DC& dc, int x, int y, int w, int h, const ImageRows& image, double xs, double ys,
                            double ws, double hs, DWORD rop) {
  // Tail must be told the exact number of bytes before any are produced. An image that gives none
  // fails here, before a record is begun.
  const std::size_t bytes = Dib24Bytes(image);
  if (bytes == 0) return false;
  // The source row is counted from the other end: in an image 100 high, 20 rows starting at 10
  // from the top start at 70 from the bottom.
  double bottomUpY = image.height - ys - hs;  // the DIB written runs bottom-up
  return WriteStretchDib(dc, x, y, w, h, int(std::lround(xs)), int(std::lround(bottomUpY)), int(std::lround(ws)),
                         int(std::lround(hs)), DIB_RGB_COLORS, rop, Mapping(dc),
                         [&](WmfWriter& out) { out.Tail(bytes, [&](const WmfByteOutput& put) { PutDib24(image, put); }); });
}

bool WmfRecorder::OnStretchDIBits(DC& dc, int x, int y, int w, int h, int xs, int ys, int ws, int hs,
                                  const DibParts& parts, const DibPixels& pixels, UINT usage, DWORD rop) {
  // The DIB goes into the record unchanged, so the source rectangle is passed on as the caller
  // gave it, in the DIB's own row order.
  if (PassesThrough(parts, usage, pixels))
    return WriteStretchDib(dc, x, y, w, h, xs, ys, ws, hs, usage, rop, Mapping(dc),
                           [&](WmfWriter& out) { PutDib(out, parts); });
  return WithRows(pixels, [&](const ImageRows& image) {
    // The rows read here run top-down. The source y of a bottom-up DIB is counted from the bottom
    // and has to be turned round for BlitImage.
    double topDownY = parts.topDown ? ys : image.height - ys - hs;
    return BlitImage(dc, x, y, w, h, image, xs, topDownY, ws, hs, rop);
  });
}

bool WmfRecorder::OnSetDIBitsToDevice(DC& dc, int x, int y, DWORD w, DWORD h, int xs, int ys, UINT startScan,
                                      UINT scanLines, const DibParts& parts, const DibPixels& pixels,
                                      UINT usage) {
  // This record gives its size in device pixels, which a player does not scale. It serves only
  // when not converting; a converted picture needs the stretch below.
  if (!converting_ && CarriesPacked(parts, usage)) {
    SyncForDrawing(dc, false);
    w_.Begin(META_SETDIBTODEV);
    w_.Word(WORD(usage));
    w_.Word(WORD(scanLines));
    w_.Word(WORD(startScan));
    w_.Short(ys);
    w_.Short(xs);
    w_.Short(h);
    w_.Short(w);
    w_.Short(y);
    w_.Short(x);
    PutDib(w_, parts);
    w_.End();
    return true;
  }
  // Device pixels of the DC become a stretch of the same size in its logical units.
  Matrix toLogical;
  if (!dc.state.world.Then(dc.PageTransform()).Invert(toLogical)) return false;
  // At two device pixels to a logical unit, an image 100 pixels wide becomes a stretch 50 units
  // wide.
  PointF size = toLogical.MapVector({double(w), double(h)});
  return WithRows(pixels, [&](const ImageRows& image) {
    // h is unsigned and is made a double first, as the subtraction would otherwise wrap round
    // instead of going below zero.
    double topDownY = parts.topDown ? ys : image.height - ys - double(h);
    return BlitImage(dc, x, y, int(std::lround(size.x)), int(std::lround(size.y)), image, xs, topDownY, w, h,
                     SRCCOPY);
  });
}

bool WmfRecorder::Blit(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xs, int ys, int ws, int hs,
                       DWORD rop) {
  // Without a source bitmap only the brush and the destination take part, which is what the
  // pattern record holds.
  if (!src.bitmap) return OnPatBlt(dc, x, y, w, h, rop);
  // The source rectangle is taken through the source's own transform into bitmap pixels. Minimum
  // and absolute value then give it positive sides whichever way its corners came out.
  PointF a = src.xform.Map({double(xs), double(ys)}), b = src.xform.Map({double(xs) + ws, double(ys) + hs});
  return WithRows(*src.bitmap, [&](const ImageRows& image) {
    return BlitImage(dc, x, y, w, h, image, std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x),
                     std::fabs(b.y - a.y), rop);
  });
}

bool WmfRecorder::OnBitBlt(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xs, int ys, DWORD rop) {
  return Blit(dc, x, y, w, h, src, xs, ys, w, h, rop);
}

bool WmfRecorder::OnStretchBlt(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xs, int ys, int ws,
                               int hs, DWORD rop) {
  return Blit(dc, x, y, w, h, src, xs, ys, ws, hs, rop);
}

// The mask has no place in a WMF: the foreground operation is drawn.
bool WmfRecorder::OnMaskBlt(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xs, int ys,
                            const BitmapObject*, int, int, DWORD rop) {
  // The high byte of the operation code belongs to the background, the part a mask would select,
  // and is cut off.
  return Blit(dc, x, y, w, h, src, xs, ys, w, h, rop & 0x00FFFFFF);
}

// A parallelogram becomes the rectangle around it.
bool WmfRecorder::OnPlgBlt(DC& dc, const POINT* pts, const BlitSource& src, int xs, int ys, int w, int h,
                           const BitmapObject*, int, int) {
  // Three corners are given and the fourth follows from them: (0,0), (10,2) and (3,8) lead to
  // (13,10), so the image goes into the rectangle from 0,0 to 13,10.
  LONG xs4[4] = {pts[0].x, pts[1].x, pts[2].x, pts[1].x + pts[2].x - pts[0].x};
  LONG ys4[4] = {pts[0].y, pts[1].y, pts[2].y, pts[1].y + pts[2].y - pts[0].y};
  LONG l = *std::min_element(xs4, xs4 + 4), t = *std::min_element(ys4, ys4 + 4);
  LONG r = *std::max_element(xs4, xs4 + 4), b = *std::max_element(ys4, ys4 + 4);
  return Blit(dc, l, t, r - l, b - t, src, xs, ys, w, h, SRCCOPY);
}

// A bitmap made opaque for a WMF (which holds no alpha), copied in place of
// the source's own.
bool WmfRecorder::BlitOpaque(DC& dc, int x, int y, int w, int h, const BlitSource& src, Image flat, int xs, int ys,
                             int ws, int hs) {
  flat.hasAlpha = false;
  // The copy keeps the source's transform and swaps only the bitmap. That bitmap lives on this
  // stack frame, which is enough because Blit writes the whole record before it returns.
  BlitSource opaque = src;
  BitmapObject bitmap;
  bitmap.image = std::move(flat);
  opaque.bitmap = &bitmap;
  return Blit(dc, x, y, w, h, opaque, xs, ys, ws, hs, SRCCOPY);
}

// Blending has no place in a WMF: the source is composited over white.
bool WmfRecorder::OnAlphaBlend(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xs, int ys, int ws,
                               int hs, BLENDFUNCTION blend) {
  if (!src.bitmap) return true;
  Image flat = src.bitmap->Pixels();
  bool perPixel = blend.AlphaFormat & AC_SRC_ALPHA;
  unsigned constant = blend.SourceConstantAlpha;
  for (std::uint32_t& p : flat.pixels) {
    // Adding 127 before dividing by 255 rounds to the nearest value. With constant alpha 128 and
    // no pixel alpha, a channel of 100 becomes (12800 + 127) / 255 = 50, and 255 - 128 of white
    // brings it to 177.
    unsigned a = perPixel ? ((p >> 24) * constant + 127) / 255 : constant;
    auto over = [&](unsigned c) {
      // With per-pixel alpha the source colours are premultiplied.
      unsigned scaled = perPixel ? (c * constant + 127) / 255 : (c * a + 127) / 255;
      // The minimum catches premultiplied channels that are larger than their alpha, which would
      // carry over into the next channel.
      return std::min(255u, scaled + 255 - a);
    };
    p = 0xFF000000u | (over((p >> 16) & 0xFF) << 16) | (over((p >> 8) & 0xFF) << 8) | over(p & 0xFF);
  }
  return BlitOpaque(dc, x, y, w, h, src, std::move(flat), xs, ys, ws, hs);
}

// The transparent colour shows white: a WMF bitmap cannot leave holes.
bool WmfRecorder::OnTransparentBlt(DC& dc, int x, int y, int w, int h, const BlitSource& src, int xs, int ys, int ws,
                                   int hs, UINT transparent) {
  if (!src.bitmap) return true;
  Image flat = src.bitmap->Pixels();
  // A COLORREF keeps red in its lowest byte while these pixels keep blue there, so the two change
  // places: red 0x0000FF becomes 0xFF0000. Alpha is masked out of the comparison below.
  std::uint32_t key = ((transparent & 0xFF) << 16) | (transparent & 0xFF00) | ((transparent >> 16) & 0xFF);
  for (std::uint32_t& p : flat.pixels) p = (p & 0xFFFFFF) == key ? 0xFFFFFFFFu : (p | 0xFF000000u);
  return BlitOpaque(dc, x, y, w, h, src, std::move(flat), xs, ys, ws, hs);
}

bool WmfRecorder::OnPatBlt(DC& dc, int x, int y, int w, int h, DWORD rop) {
  Matrix m = Mapping(dc);
  // The sums saturate, as x + w can pass the integer range. The mapped box is needed for a turned
  // transform only.
  std::vector<RECTL> box = MapRects({RECTL{x, y, SaturatingAdd(x, w), SaturatingAdd(y, h)}}, m);
  SyncForDrawing(dc, false);
  double left, top, width, height;
  // An axis-aligned transform keeps the signs of the sizes, so mirrored fills stay mirrored. A box
  // that vanished in rounding has no entry to read, and its size is taken from the corners as
  // well.
  if (AxisAligned(m) || box.empty()) {
    PointF a = Out(m, x, y), b = Out(m, double(x) + w, double(y) + h);
    left = a.x, top = a.y;
    width = ClampToShort(b.x) - ClampToShort(a.x), height = ClampToShort(b.y) - ClampToShort(a.y);
  } else {
    const RECTL& r = box.front();
    left = r.left, top = r.top;
    width = double(r.right) - r.left, height = double(r.bottom) - r.top;
  }
  w_.Begin(META_PATBLT);
  w_.Dword(rop);
  w_.Short(height);
  w_.Short(width);
  w_.Short(top);
  w_.Short(left);
  w_.End();
  return true;
}

// Gradients become bands and small triangles of solid colour.
bool WmfRecorder::OnGradientFill(DC& dc, const TRIVERTEX* v, ULONG nv, const void* mesh, ULONG nMesh, ULONG mode) {
  Matrix m = Mapping(dc);
  // Vertex colours have 16 bits per channel, so 0xFF00 divided by 256 gives the full 255.
  auto colour = [](double r, double g, double b) {
    return RGB(BYTE(std::clamp(r / 256, 0.0, 255.0)), BYTE(std::clamp(g / 256, 0.0, 255.0)),
               BYTE(std::clamp(b / 256, 0.0, 255.0)));
  };
  if (mode == GRADIENT_FILL_RECT_H || mode == GRADIENT_FILL_RECT_V) {
    const auto* rects = static_cast<const GRADIENT_RECT*>(mesh);
    for (ULONG i = 0; i < nMesh; ++i) {
      // An entry naming a vertex that does not exist is skipped, and the rest of the mesh is still
      // drawn.
      if (rects[i].UpperLeft >= nv || rects[i].LowerRight >= nv) continue;
      const TRIVERTEX& a = v[rects[i].UpperLeft];
      const TRIVERTEX& b = v[rects[i].LowerRight];
      bool horizontal = mode == GRADIENT_FILL_RECT_H;
      double extent = horizontal ? Length(m.MapVector({double(b.x - a.x), 0})) : Length(m.MapVector({0, double(b.y - a.y)}));
      // One band for every two output units, between 1 and 64: an extent of 50 gives 25 bands and
      // one of 400 gives 64.
      int bands = int(std::clamp(extent / 2, 1.0, 64.0));
      for (int k = 0; k < bands; ++k) {
        // Each band ends at the fraction where the next begins, so no gap opens between them, and
        // it takes the colour at its middle.
        double f0 = double(k) / bands, f1 = double(k + 1) / bands, fm = (k + 0.5) / bands;
        double x0 = horizontal ? a.x + (b.x - a.x) * f0 : a.x, x1 = horizontal ? a.x + (b.x - a.x) * f1 : b.x;
        double y0 = horizontal ? a.y : a.y + (b.y - a.y) * f0, y1 = horizontal ? b.y : a.y + (b.y - a.y) * f1;
        Figure f{{m.Map({x0, y0}), m.Map({x1, y0}), m.Map({x1, y1}), m.Map({x0, y1})}, true};
        FillSolid(dc, {std::move(f)},
                  colour(a.Red + (b.Red - a.Red) * fm, a.Green + (b.Green - a.Green) * fm, a.Blue + (b.Blue - a.Blue) * fm));
      }
    }
    return true;
  }
  if (mode != GRADIENT_FILL_TRIANGLE) return false;
  const auto* triangles = static_cast<const GRADIENT_TRIANGLE*>(mesh);
  // Each side is cut in eight, which makes 36 triangles pointing one way and 28 filling the spaces
  // between, 64 in all.
  constexpr int kSteps = 8;
  for (ULONG i = 0; i < nMesh; ++i) {
    const GRADIENT_TRIANGLE& t = triangles[i];
    if (t.Vertex1 >= nv || t.Vertex2 >= nv || t.Vertex3 >= nv) continue;
    const TRIVERTEX* c[3] = {&v[t.Vertex1], &v[t.Vertex2], &v[t.Vertex3]};
    // Position and colour are weighted together: (1, 0) is the first vertex, (0, 1) the second and
    // (0, 0) the third.
    auto at = [&](double u, double w) {  // barycentric (u, w, 1 - u - w)
      double s = 1 - u - w;
      return std::array<double, 5>{u * c[0]->x + w * c[1]->x + s * c[2]->x, u * c[0]->y + w * c[1]->y + s * c[2]->y,
                                   u * c[0]->Red + w * c[1]->Red + s * c[2]->Red,
                                   u * c[0]->Green + w * c[1]->Green + s * c[2]->Green,
                                   u * c[0]->Blue + w * c[1]->Blue + s * c[2]->Blue};
    };
    for (int a = 0; a < kSteps; ++a) {
      for (int b = 0; a + b < kSteps; ++b) {
        for (int upper = 0; upper < 2; ++upper) {
          // The upper triangle of a cell reaches to a + b + 2 steps, so it is left out of the
          // cells along the slanted edge, where it would lie outside.
          if (upper && a + b + 1 >= kSteps) continue;
          double n = kSteps;
          std::array<std::array<double, 5>, 3> p =
              upper ? std::array{at((a + 1) / n, b / n), at(a / n, (b + 1) / n), at((a + 1) / n, (b + 1) / n)}
                    : std::array{at(a / n, b / n), at((a + 1) / n, b / n), at(a / n, (b + 1) / n)};
          Figure f{{m.Map({p[0][0], p[0][1]}), m.Map({p[1][0], p[1][1]}), m.Map({p[2][0], p[2][1]})}, true};
          // The flat colour is the mean of the three corners, which is the gradient's value at the
          // small triangle's centre.
          FillSolid(dc, {std::move(f)},
                    colour((p[0][2] + p[1][2] + p[2][2]) / 3, (p[0][3] + p[1][3] + p[2][3]) / 3,
                           (p[0][4] + p[1][4] + p[2][4]) / 3));
        }
      }
    }
  }
  return true;
}

bool WmfRecorder::OnGdiComment(DC&, UINT size, const BYTE* data) {
  // A comment of more than 65531 bytes leaves no record either, though the call still succeeds.
  if (converting_ || size > 0xFFFF - 4) return true;  // the picture's own comments do not survive conversion
  w_.Begin(META_ESCAPE);
  w_.Word(MFCOMMENT);
  w_.Word(WORD(size));
  w_.Bytes(data, size);
  w_.End();
  return true;
}

// ---- Recording DCs ----------------------------------------------------------------------------

HDC CreateWmfRecordingDC(std::unique_ptr<WmfRecorder> recorder, const DeviceCaps& caps) {
  auto dc = std::make_unique<DC>();
  // TakeWmfRecordingDC knows a recording by this type together with the recorder in sink, which
  // the DC owns from here on.
  dc->objectType = OBJ_METADC;
  dc->caps = caps;
  dc->caps.technology = DT_METAFILE;
  dc->sink = std::move(recorder);
  return RegisterDC(std::move(dc));
}

namespace {

// The DC of a WMF recording, streaming or not as asked, out of the handle
// table; none for any other handle.
std::shared_ptr<DC> TakeWmfRecordingDC(HDC hdc, bool streaming) {
  DC* dc = LookupDC(hdc);
  if (!dc || dc->objectType != OBJ_METADC) return nullptr;
  auto* recorder = dynamic_cast<WmfRecorder*>(dc->sink.get());
  // All checks come before the handle is taken out of the table, so a call with the wrong kind of
  // handle leaves that DC registered and usable. The streaming test keeps a streamed recording
  // from ending in Finish, which would return no bytes for it.
  if (!recorder || recorder->Writer().Streaming() != streaming) return nullptr;
  return UnregisterDC(hdc);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> CloseWmfRecordingDC(HDC hdc) {
  // Holding the DC here keeps its recorder alive until the bytes are out, although the handle is
  // no longer registered. The cast below needs no check, as the type was tested on the way.
  const auto owned = TakeWmfRecordingDC(hdc, false);
  if (!owned) return std::nullopt;
  return static_cast<WmfRecorder*>(owned->sink.get())->Finish();
}

std::optional<METAHEADER> CloseStreamingWmfRecordingDC(HDC hdc) {
  const auto owned = TakeWmfRecordingDC(hdc, true);
  if (!owned) return std::nullopt;
  return static_cast<WmfRecorder*>(owned->sink.get())->FinishStreamed();
}

}  // namespace gdi

HDC CreateMetaFileA(const char* fileName) {
  if (fileName) return nullptr;  // recordings live in memory only
  return gdi::CreateWmfRecordingDC(std::make_unique<gdi::WmfRecorder>(), gdi::ScreenCaps());
}

HMETAFILE CloseMetaFile(HDC hdc) {
  // The recording handle is used up by this call. A handle that is not an in-memory WMF recording
  // gives null and is left alone.
  auto bytes = gdi::CloseWmfRecordingDC(hdc);
  return bytes ? gdi::RegisterMetaFile(std::move(*bytes)) : nullptr;
}

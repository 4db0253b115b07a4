// ExtTextOut and PolyTextOut. Text is laid out along a baseline in "text
// space" (logical units along the baseline and upward), then mapped to the
// device: in GM_COMPATIBLE the text stays upright and unmirrored, scaled by
// the transform's sizes and turned only by the escapement; in GM_ADVANCED the
// whole world-to-device transform applies and orientation turns the glyphs.
#include <cmath>
#include <numbers>

#include "platform/gdi/render/renderer.h"

namespace gdi {
namespace {


// Device vectors of one logical unit of text space.
struct TextAxes {
  PointF along;         // spacing given in logical units (dx, extra, justification)
  PointF alongNatural;  // the font's own advances
  PointF up;            // ascent, descent, dy
  PointF glyphX, glyphY;  // the glyph's own axes (orientation)
};

TextAxes MakeAxes(const DC& dc, const LOGFONTW& lf) {
  double esc = lf.lfEscapement * std::numbers::pi / 1800;
  Matrix m = dc.WorldToDevice();
  m.dx = m.dy = 0;
  TextAxes a;
  if (dc.state.graphicsMode == GM_ADVANCED) {
    const double ori = lf.lfOrientation * std::numbers::pi / 1800;
    a.along = a.alongNatural = m.MapVector({std::cos(esc), -std::sin(esc)});
    a.up = m.MapVector({-std::sin(esc), -std::cos(esc)});
    a.glyphX = m.MapVector({std::cos(ori), -std::sin(ori)});
    a.glyphY = m.MapVector({-std::sin(ori), -std::cos(ori)});
    return a;
  }
  // Upright text under a mapping that mirrors the page still turns with the
  // page: the escapement runs clockwise on the device (a chart with its y
  // axis up writes its vertical labels at 270 degrees to read upwards).
  if (m.Determinant() < 0) esc = -esc;
  const double sx = Length(m.MapVector({1, 0})), sy = Length(m.MapVector({0, 1}));
  // Fonts scale with the height; an explicit width follows the x scale.
  const double natural = lf.lfWidth != 0 ? sx : sy;
  const PointF u{std::cos(esc), -std::sin(esc)}, v{-std::sin(esc), -std::cos(esc)};
  a.along = u * sx;
  a.alongNatural = a.glyphX = u * natural;
  a.up = a.glyphY = v * sy;
  return a;
}

Path Parallelogram(PointF origin, PointF along, PointF up) {
  Path p;
  p.MoveTo(origin);
  p.LineTo(origin + along);
  p.LineTo(origin + along + up);
  p.LineTo(origin + up);
  p.Close();
  return p;
}

}  // namespace

bool Renderer::DrawText(DC& dc, const TextCall& call) {
  LOGFONTW lf{};
  if (dc.state.font) lf = dc.state.font->font.logfont;
  const ResolvedFont font = ResolveFont(lf);
  const bool glyphIndices = call.options & ETO_GLYPH_INDEX;
  TextLayout layout;
  if (font.face) layout = LayoutText(font, call.text, glyphIndices);
  const std::size_t n = std::min(layout.glyphs.size(), layout.advances.size());
  const double scale = font.Scale();

  // Symbol fonts hold their characters at U+F0xx; text written for one and
  // drawn with the other still finds its glyphs.
  if (font.face && !glyphIndices) {
    for (std::size_t i = 0; i < n && i < call.text.size(); ++i) {
      if (layout.glyphs[i] != 0) continue;
      char32_t c = call.text[i], alt = 0;
      if (font.face->IsSymbol() && c < 0x100) alt = 0xF000 | c;
      if (!font.face->IsSymbol() && c >= 0xF020 && c <= 0xF0FF) alt = c - 0xF000;
      std::uint32_t g = alt ? font.face->GlyphIndex(alt) : 0;
      if (g) {
        layout.glyphs[i] = g;
        layout.advances[i] = font.face->Advance(g) * scale * font.widthScale;
      }
    }
  }

  const TextAxes axes = MakeAxes(dc, lf);
  const bool pdy = call.options & ETO_PDY;
  const bool spaced = call.dx.size() >= (pdy ? 2 * n : n) && !call.dx.empty();
  // Justification spreads the break extra over the break characters.
  int breaks = 0;
  if (!spaced && dc.state.breakCount > 0 && !glyphIndices)
    for (std::size_t i = 0; i < n && i < call.text.size(); ++i) breaks += call.text[i] == u' ';
  int breakSeen = 0;

  std::vector<PointF> offsets(n);  // device offset of each glyph from the start
  PointF total{0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    offsets[i] = total;
    if (spaced) {
      double dx = pdy ? call.dx[2 * i] : call.dx[i], dy = pdy ? call.dx[2 * i + 1] : 0;
      total = total + (axes.along * dx + axes.up * dy);
    } else {
      double extra = dc.state.textCharExtra;
      if (breaks > 0 && call.text[i] == u' ') {
        int share = dc.state.breakExtra / breaks, rest = dc.state.breakExtra % breaks;
        extra += share + (breakSeen++ < std::abs(rest) ? (rest > 0 ? 1 : -1) : 0);
      }
      total = total + (axes.alongNatural * layout.advances[i] + axes.along * extra);
    }
  }

  const bool updateCp = dc.state.textAlign & TA_UPDATECP;
  const POINTL ref = updateCp ? dc.state.curPos : POINTL{call.x, call.y};
  const PointF origin = dc.ToDevice({double(ref.x), double(ref.y)});
  const UINT horizontal = dc.state.textAlign & (TA_CENTER | TA_RIGHT);
  const UINT vertical = dc.state.textAlign & TA_BASELINE;
  PointF start = origin;
  if (horizontal == TA_RIGHT) start = origin + total * -1;
  if (horizontal == TA_CENTER) start = origin + total * -0.5;
  if (vertical == TA_TOP) start = start + axes.up * -font.ascent;
  if (vertical == TA_BOTTOM) start = start + axes.up * font.descent;

  if (updateCp) {
    PointF next = horizontal == TA_RIGHT ? origin + total * -1 : horizontal == TA_CENTER ? origin : origin + total;
    Matrix inverse;
    if (dc.WorldToDevice().Invert(inverse)) {
      PointF p = inverse.Map(next);
      dc.state.curPos = {LONG(std::lround(p.x)), LONG(std::lround(p.y))};
    }
  }

  Matrix fontToDevice;
  {
    const double slant = font.synthesizeItalic ? 0.21 : 0;  // about 12 degrees
    PointF x = axes.glyphX * (scale * font.widthScale);
    PointF y = axes.glyphY * scale + x * slant;
    fontToDevice = Matrix{x.x, x.y, y.x, y.y, 0, 0};
  }

  if (pathState_ == PathState::kOpen) {
    // Inside a path bracket text adds its outlines.
    if (!font.face) return true;
    for (std::size_t i = 0; i < n; ++i) {
      Path outline = font.face->Outline(layout.glyphs[i]);
      Matrix place = fontToDevice;
      PointF at = start + offsets[i];
      place.dx = at.x, place.dy = at.y;
      outline.Transform(place);
      path_.Append(outline);
    }
    figureBreak_ = true;
    return true;
  }

  const Region* dcClip = dc.EffectiveClip();
  std::optional<Region> rectClip;
  // Writers store an all-zero rectangle with the options set: an empty
  // rectangle neither fills nor clips anything.
  if (call.rect && call.rect->right != call.rect->left && call.rect->bottom != call.rect->top) {
    Path box;
    box.AddRect(*call.rect, dc.WorldToDevice());
    if (call.options & ETO_OPAQUE) FillDeviceRect(dc, box, dc.state.bkColor, dcClip);
    if (call.options & ETO_CLIPPED) {
      Region area = Region::FromPath(box, WINDING);
      rectClip = dcClip ? Region::Combine(*dcClip, area, RGN_AND) : area;
    }
  }
  const Region* clip = rectClip ? &*rectClip : dcClip;

  // Under ETO_OPAQUE and ETO_CLIPPED the text's own background lies inside
  // the rectangle just filled with the same colour: nothing to add.
  const bool backgroundFilled = rectClip && (call.options & ETO_OPAQUE);
  if (dc.state.bkMode == OPAQUE && n > 0 && !backgroundFilled)
    FillDeviceRect(dc, Parallelogram(start + axes.up * -font.descent, total,
                                     axes.up * (font.ascent + font.descent)),
                   dc.state.bkColor, clip);

  if (font.face && n > 0) {
    GlyphRun run;
    run.face = font.face;
    run.fontToDevice = fontToDevice;
    run.glyphs.assign(layout.glyphs.begin(), layout.glyphs.begin() + std::ptrdiff_t(n));
    for (std::size_t i = 0; i < n; ++i) run.origins.push_back(start + offsets[i]);
    if (!glyphIndices) run.text = call.text;
    run.color = dc.state.textColor & 0xFFFFFF;
    run.synthesizeBold = font.synthesizeBold;
    device_.DrawGlyphs(run, clip);

    // Underline and strike-out: bars from the face's metrics, as long as the text.
    auto bar = [&](double centreAboveBaseline, double thickness) {
      thickness = std::max(thickness, 1.0) * scale;
      PointF from = start + axes.up * (centreAboveBaseline * scale - thickness / 2);
      FillDeviceRect(dc, Parallelogram(from, total, axes.up * thickness), dc.state.textColor, clip);
    };
    if (lf.lfUnderline) bar(-font.face->UnderlinePosition(), font.face->UnderlineThickness());
    if (lf.lfStrikeOut) bar(font.face->StrikeoutPosition(), font.face->StrikeoutThickness());
  }
  return true;
}

bool Renderer::OnExtTextOut(DC& dc, const TextCall& call) { return DrawText(dc, call); }

bool Renderer::OnPolyTextOut(DC& dc, const std::vector<TextCall>& calls, bool) {
  bool ok = true;
  for (const TextCall& call : calls) ok = DrawText(dc, call) && ok;
  return ok;
}

}  // namespace gdi

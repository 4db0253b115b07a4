#include "platform/gdi/objects.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/gdi/api_internal.h"
#include "platform/gdi/handles.h"

namespace gdi {
namespace {

struct ObjectTable {
  HandleTable<GdiObject> handles{kTagObject};
};

ObjectTable& Objects() {
  static ObjectTable table;
  return table;
}

ObjectRef MakePen(UINT style, COLORREF color) {
  auto obj = std::make_shared<GdiObject>();
  obj->type = OBJ_PEN;
  obj->pen.logpen = {style, {0, 0}, color};
  obj->pen.style = style;
  obj->pen.brush = {BS_SOLID, color, 0};
  return obj;
}

ObjectRef MakeBrush(UINT style, COLORREF color) {
  auto obj = std::make_shared<GdiObject>();
  obj->type = OBJ_BRUSH;
  obj->brush.logbrush = {style, color, 0};
  return obj;
}

ObjectRef MakeFont(const char* face, LONG height, LONG width, LONG weight, BYTE charset, BYTE pitchAndFamily) {
  auto obj = std::make_shared<GdiObject>();
  obj->type = OBJ_FONT;
  LOGFONTW& lf = obj->font.logfont;
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfWeight = weight;
  lf.lfCharSet = charset;
  lf.lfPitchAndFamily = pitchAndFamily;
  for (int i = 0; face[i] && i < LF_FACESIZE - 1; ++i) lf.lfFaceName[i] = char16_t(face[i]);
  return obj;
}

// The twenty reserved colours of the default palette.
ObjectRef MakeDefaultPalette() {
  static constexpr std::array<std::array<BYTE, 3>, 20> kColours{{
      {0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
      {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
      {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
      {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
  }};
  auto obj = std::make_shared<GdiObject>();
  obj->type = OBJ_PAL;
  for (const auto& c : kColours) obj->palette.entries.push_back({c[0], c[1], c[2], 0});
  return obj;
}

ObjectRef MakeStock(int index) {
  switch (index) {
    case WHITE_BRUSH: return MakeBrush(BS_SOLID, RGB(255, 255, 255));
    case LTGRAY_BRUSH: return MakeBrush(BS_SOLID, RGB(192, 192, 192));
    case GRAY_BRUSH: return MakeBrush(BS_SOLID, RGB(128, 128, 128));
    case DKGRAY_BRUSH: return MakeBrush(BS_SOLID, RGB(64, 64, 64));
    case BLACK_BRUSH: return MakeBrush(BS_SOLID, RGB(0, 0, 0));
    case NULL_BRUSH: return MakeBrush(BS_NULL, 0);
    case WHITE_PEN: return MakePen(PS_SOLID, RGB(255, 255, 255));
    case BLACK_PEN: return MakePen(PS_SOLID, RGB(0, 0, 0));
    case NULL_PEN: return MakePen(PS_NULL, 0);
    case OEM_FIXED_FONT: return MakeFont("Terminal", 12, 8, FW_NORMAL, OEM_CHARSET, FIXED_PITCH | FF_MODERN);
    case ANSI_FIXED_FONT: return MakeFont("Courier", 12, 9, FW_NORMAL, ANSI_CHARSET, FIXED_PITCH | FF_MODERN);
    case ANSI_VAR_FONT:
      return MakeFont("MS Sans Serif", 12, 9, FW_NORMAL, ANSI_CHARSET, VARIABLE_PITCH | FF_SWISS);
    case SYSTEM_FONT: return MakeFont("System", 16, 7, FW_BOLD, ANSI_CHARSET, VARIABLE_PITCH | FF_SWISS);
    case DEVICE_DEFAULT_FONT: return MakeFont("System", 16, 7, FW_BOLD, ANSI_CHARSET, VARIABLE_PITCH | FF_SWISS);
    case DEFAULT_PALETTE: return MakeDefaultPalette();
    case SYSTEM_FIXED_FONT: return MakeFont("Fixedsys", 15, 8, FW_NORMAL, ANSI_CHARSET, FIXED_PITCH | FF_MODERN);
    case DEFAULT_GUI_FONT: return MakeFont("MS Shell Dlg", -11, 0, FW_NORMAL, ANSI_CHARSET, DEFAULT_PITCH);
    case DC_BRUSH: return MakeBrush(BS_SOLID, RGB(255, 255, 255));
    case DC_PEN: return MakePen(PS_SOLID, RGB(0, 0, 0));
    default: return nullptr;
  }
}

constexpr int kStockCount = DC_PEN + 1;

struct StockObjects {
  std::array<ObjectRef, kStockCount> objects;
  std::array<HGDIOBJ, kStockCount> handles{};
  ObjectRef defaultBitmap;
  StockObjects() {
    for (int i = 0; i < kStockCount; ++i) {
      objects[i] = MakeStock(i);
      if (!objects[i]) continue;
      objects[i]->stock = true;
      objects[i]->stockIndex = i;
      handles[i] = RegisterObject(objects[i]);
    }
    defaultBitmap = std::make_shared<GdiObject>();
    defaultBitmap->type = OBJ_BITMAP;
    defaultBitmap->stock = true;
    Image& image = defaultBitmap->bitmap.image;
    image.width = image.height = 1;
    image.pixels = {0xFF000000};
    image.monochrome = true;
    defaultBitmap->bitmap.packedDib = PackImage32(image);
    RegisterObject(defaultBitmap);
  }
};

StockObjects& Stock() {
  static StockObjects stock;
  return stock;
}

}  // namespace

HGDIOBJ RegisterObject(ObjectRef obj) {
  if (!obj) return nullptr;
  GdiObject* raw = obj.get();
  const DWORD token = Objects().handles.Add(std::move(obj));
  if (token == 0) return nullptr;
  raw->handle = token;
  return DwordToHandle<HGDIOBJ>(token);
}

ObjectRef LookupObject(HGDIOBJ h) { return Objects().handles.Get(HandleToDword(h)); }

const GdiObject* PeekObject(HGDIOBJ h) { return Objects().handles.Peek(HandleToDword(h)); }

ObjectRef LookupObject(HGDIOBJ h, DWORD type) {
  ObjectRef obj = LookupObject(h);
  if (!obj) return nullptr;
  if (obj->type == type || (type == OBJ_PEN && obj->type == OBJ_EXTPEN)) return obj;
  return nullptr;
}

HGDIOBJ HandleOf(const GdiObject* obj) { return obj && obj->handle ? DwordToHandle<HGDIOBJ>(obj->handle) : nullptr; }

bool UnregisterObject(HGDIOBJ h) {
  ObjectRef obj = Objects().handles.Remove(HandleToDword(h));
  if (!obj) return false;
  obj->handle = 0;
  return true;
}

void NotifyObjectDeleted(HGDIOBJ h) {
  ForEachLiveDC([](DC& dc, void* handle) { SinkOf(dc).OnObjectDeleted(dc, static_cast<HGDIOBJ>(handle)); }, h);
}

ObjectRef StockObjectRef(int index) {
  if (index < 0 || index >= kStockCount) return nullptr;
  return Stock().objects[index];
}

ObjectRef DefaultBitmapRef() { return Stock().defaultBitmap; }

void SelectStockDefaults(DcState& state) {
  state.pen = StockObjectRef(BLACK_PEN);
  state.brush = StockObjectRef(WHITE_BRUSH);
  state.font = StockObjectRef(SYSTEM_FONT);
  state.palette = StockObjectRef(DEFAULT_PALETTE);
}

std::optional<Dib> ReadUnboundedDib(const void* bmi, const void* bits, UINT usage, int rows) {
  if (!bmi) return std::nullopt;
  const std::span<const std::uint8_t> info(static_cast<const std::uint8_t*>(bmi), kMaxDibBytes);
  std::optional<Dib> dib =
      bits ? ReadDib(info, {static_cast<const std::uint8_t*>(bits), kMaxDibBytes}, usage, rows)
           : ReadPackedDib(info, usage, rows);
  if (!dib || (!dib->Uncompressed() && dib->sizeImage == 0)) return std::nullopt;
  return dib;
}

const Image& BitmapObject::Pixels() const {
  if (Deferred()) {
    const bool monochrome = image.monochrome;
    image = ReadAllRows(*rows);
    image.monochrome = monochrome;
  }
  return image;
}

namespace {

// The header of a 32-bit top-down packed DIB: BitmapObject::packedDib's form.
BITMAPINFOHEADER Header32(int width, int height, std::size_t pixelBytes) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = -height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  header.biSizeImage = DWORD(pixelBytes);
  return header;
}

}  // namespace

std::size_t Packed32Bytes(const ImageRows& rows) {
  return sizeof(BITMAPINFOHEADER) + std::size_t(std::max(rows.width, 0)) * std::size_t(std::max(rows.height, 0)) * 4;
}

void WritePacked32(const ImageRows& rows, std::uint8_t* out) {
  const std::size_t rowBytes = std::size_t(std::max(rows.width, 0)) * 4;
  const BITMAPINFOHEADER header = Header32(rows.width, rows.height, Packed32Bytes(rows) - sizeof header);
  std::memcpy(out, &header, sizeof header);
  // 0xAARRGGBB little-endian is the B, G, R, A byte order of a 32-bit DIB.
  for (int y = 0; y < rows.height; ++y)
    rows.Read(y, reinterpret_cast<std::uint32_t*>(out + sizeof header + std::size_t(y) * rowBytes));
}

void RefreshPackedDib(BitmapObject& bm) {
  // A bitmap read from rows is packed from them, without a decoded copy of it.
  if (bm.Deferred()) {
    bm.packedDib.resize(Packed32Bytes(*bm.rows));
    WritePacked32(*bm.rows, bm.packedDib.data());
    return;
  }
  const Image& image = bm.image;
  const std::size_t pixelBytes = image.pixels.size() * 4;
  if (bm.packedDib.size() == sizeof(BITMAPINFOHEADER) + pixelBytes) {
    if (pixelBytes) std::memcpy(bm.packedDib.data() + sizeof(BITMAPINFOHEADER), image.pixels.data(), pixelBytes);
  } else {
    bm.packedDib = PackImage32(image);
  }
}

std::vector<std::uint8_t> PackImage32(const Image& image) {
  const BITMAPINFOHEADER header = Header32(image.width, image.height, image.pixels.size() * 4);
  std::vector<std::uint8_t> out(sizeof header + image.pixels.size() * 4);
  std::memcpy(out.data(), &header, sizeof header);
  if (!image.pixels.empty()) std::memcpy(out.data() + sizeof header, image.pixels.data(), image.pixels.size() * 4);
  return out;
}

}  // namespace gdi

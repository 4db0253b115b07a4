#include "platform/gdi/objects.h"

#include <array>
#include <cstring>
#include <unordered_map>

#include "platform/gdi/api_internal.h"
#include "platform/gdi/handles.h"

namespace gdi {
namespace {

struct ObjectTable {
  HandleTable<GdiObject> handles{kTagObject};
  std::unordered_map<const GdiObject*, DWORD> tokens;  // live handle of each registered object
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

std::size_t Stride(long long width, int bitCount) { return std::size_t((width * bitCount + 31) / 32 * 4); }

}  // namespace

HGDIOBJ RegisterObject(ObjectRef obj) {
  if (!obj) return nullptr;
  ObjectTable& table = Objects();
  const GdiObject* raw = obj.get();
  const DWORD token = table.handles.Add(std::move(obj));
  if (token == 0) return nullptr;
  table.tokens[raw] = token;
  return DwordToHandle<HGDIOBJ>(token);
}

ObjectRef LookupObject(HGDIOBJ h) { return Objects().handles.Get(HandleToDword(h)); }

ObjectRef LookupObject(HGDIOBJ h, DWORD type) {
  ObjectRef obj = LookupObject(h);
  if (!obj) return nullptr;
  if (obj->type == type || (type == OBJ_PEN && obj->type == OBJ_EXTPEN)) return obj;
  return nullptr;
}

HGDIOBJ HandleOf(const GdiObject* obj) {
  if (!obj) return nullptr;
  const ObjectTable& table = Objects();
  auto it = table.tokens.find(obj);
  return it == table.tokens.end() ? nullptr : DwordToHandle<HGDIOBJ>(it->second);
}

bool UnregisterObject(HGDIOBJ h) {
  ObjectTable& table = Objects();
  ObjectRef obj = table.handles.Remove(HandleToDword(h));
  if (!obj) return false;
  table.tokens.erase(obj.get());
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

std::optional<DibLayout> MeasureDib(const void* data, std::size_t available, UINT usage, int rows) {
  if (!data || available < sizeof(DWORD)) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  DWORD headerSize;
  std::memcpy(&headerSize, bytes, sizeof headerSize);
  long long width, height;
  int bitCount;
  DWORD compression = BI_RGB, sizeImage = 0, colorsUsed = 0;
  if (headerSize == sizeof(BITMAPCOREHEADER)) {
    if (available < sizeof(BITMAPCOREHEADER)) return std::nullopt;
    BITMAPCOREHEADER core;
    std::memcpy(&core, bytes, sizeof core);
    width = core.bcWidth;
    height = core.bcHeight;
    bitCount = core.bcBitCount;
  } else {
    if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > 1024 || available < headerSize) return std::nullopt;
    BITMAPINFOHEADER info;
    std::memcpy(&info, bytes, sizeof info);
    width = info.biWidth;
    height = info.biHeight;
    bitCount = info.biBitCount;
    compression = info.biCompression;
    sizeImage = info.biSizeImage;
    colorsUsed = info.biClrUsed;
  }
  if (width <= 0 || height == 0) return std::nullopt;
  const long long fullRows = height < 0 ? -height : height;
  if (std::size_t(width) * std::size_t(fullRows) > kMaxImagePixels) return std::nullopt;

  DibLayout layout;
  layout.headerSize = headerSize;
  // A 40-byte header with bit fields carries its three masks after it.
  if (headerSize == sizeof(BITMAPINFOHEADER) && (compression == BI_BITFIELDS || compression == 6 /*BI_ALPHABITFIELDS*/))
    layout.headerSize += compression == BI_BITFIELDS ? 12 : 16;
  // Up to 8 bits a pixel indexes a table (full size unless biClrUsed says
  // less); deeper and embedded (bit count 0) images carry an optional one.
  std::size_t colors = colorsUsed;
  if (bitCount >= 1 && bitCount <= 8 && colors == 0) colors = std::size_t(1) << bitCount;
  if (colors > 256 && bitCount <= 8) colors = std::size_t(1) << bitCount;
  if (colors > 65536) return std::nullopt;
  const std::size_t entrySize = headerSize == sizeof(BITMAPCOREHEADER) ? 3 : (usage == DIB_PAL_COLORS ? 2 : 4);
  layout.colorTableSize = colors * entrySize;
  if (layout.InfoSize() > available) return std::nullopt;

  layout.rows = int(rows < 0 ? fullRows : std::min<long long>(rows, fullRows));
  switch (compression) {
    case BI_RGB:
    case BI_BITFIELDS:
    case 6:
      if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32)
        return std::nullopt;
      layout.bitsSize = Stride(width, bitCount) * std::size_t(layout.rows);
      break;
    case BI_RLE8:
    case BI_RLE4:
    case BI_JPEG:
    case BI_PNG:
      layout.bitsSize = sizeImage;
      break;
    default: return std::nullopt;
  }
  if (layout.bitsSize > kMaxDibBytes) return std::nullopt;
  return layout;
}

const Image& BitmapObject::Pixels() const {
  if (Deferred()) {
    const bool monochrome = image.monochrome;
    image = ReadAllRows(*rows);
    image.monochrome = monochrome;
  }
  return image;
}

void RefreshPackedDib(BitmapObject& bm) {
  const Image& image = bm.Pixels();
  const std::size_t pixelBytes = image.pixels.size() * 4;
  if (bm.packedDib.size() == sizeof(BITMAPINFOHEADER) + pixelBytes) {
    if (pixelBytes) std::memcpy(bm.packedDib.data() + sizeof(BITMAPINFOHEADER), image.pixels.data(), pixelBytes);
  } else {
    bm.packedDib = PackImage32(image);
  }
}

std::vector<std::uint8_t> PackImage32(const Image& image) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = image.width;
  header.biHeight = -image.height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  header.biSizeImage = DWORD(image.pixels.size() * 4);
  std::vector<std::uint8_t> out(sizeof header + image.pixels.size() * 4);
  std::memcpy(out.data(), &header, sizeof header);
  // 0xAARRGGBB little-endian is the B, G, R, A byte order of a 32-bit DIB.
  if (!image.pixels.empty()) std::memcpy(out.data() + sizeof header, image.pixels.data(), image.pixels.size() * 4);
  return out;
}

}  // namespace gdi

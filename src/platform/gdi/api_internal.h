// Helpers shared by the DC, object, clip and drawing API files; not a
// contract for other parts of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"

namespace gdi {

// Object table internals (objects.cpp).
ObjectRef StockObjectRef(int index);  // null for an index that names no stock object
ObjectRef DefaultBitmapRef();         // the 1x1 monochrome bitmap of a new memory DC
bool UnregisterObject(HGDIOBJ h);     // frees the handle; the object lives on while referenced
// Pen, brush, font and palette of a fresh DC (BLACK_PEN, WHITE_BRUSH, SYSTEM_FONT, DEFAULT_PALETTE).
void SelectStockDefaults(DcState& state);

// The DC's sink, or a do-nothing sink for a DC that has none.
DcSink& SinkOf(DC& dc);

// Window and viewport extents of the fixed map modes (and of MM_TEXT), from the
// device's size in pixels and millimetres. False for MM_ISOTROPIC/ANISOTROPIC.
bool FixedModeExtents(int mapMode, const DeviceCaps& caps, double& wx, double& wy, double& vx, double& vy);

// The logical-to-device transform of the DC's own device space (world, then
// page), without the playback base: what LPtoDP uses.
Matrix LogicalToOwnDevice(const DC& dc);

// A region mapped through `m`: rectangles stay rectangles under scaling and
// translation; under rotation or shear each becomes a polygon.
Region TransformRegion(const Region& region, const Matrix& m);
// A rectangle given in logical units, as a device region of the DC's own device space.
Region LogicalRectToOwnDevice(const DC& dc, const RECTL& logical);

// A DIB handed to the API by pointer alone (`bits` null: packed), read as
// far as its header says and kMaxDibBytes allows. Compressed bits must state
// their size, since no span bounds them.
std::optional<Dib> ReadUnboundedDib(const void* bmi, const void* bits, UINT usage, int rows = -1);
// A 32-bit top-down packed DIB holding `image`: BitmapObject::packedDib's form.
std::vector<std::uint8_t> PackImage32(const Image& image);
// Brings a bitmap's packed DIB up to date with its image, which is the truth
// (a DIB section's memory may have been written since).
void RefreshPackedDib(BitmapObject& bitmap);

// Bounds on what one call may hand to a sink.
constexpr std::size_t kMaxCallPoints = std::size_t(1) << 24;
constexpr std::size_t kMaxCallChars = std::size_t(1) << 20;

}  // namespace gdi

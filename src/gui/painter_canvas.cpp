#include "gui/painter_canvas.h"

#include "platform/gdi/render/renderer.h"

namespace lorvane::gui {

PainterCanvas::PainterCanvas(QPainter& painter) : device_(painter) {
  dc_ = gdi::CreateDrawingDC(device_);
  canvas_.SetHandle(dc_);
}

PainterCanvas::~PainterCanvas() { DeleteDC(dc_); }

}  // namespace lorvane::gui
